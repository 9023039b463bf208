#pragma once
#include <QString>
#include <QStringList>

// An INI file of "[section]" headers and "key=value" lines, UTF-8, read
// whole at construction and written whole by UpdateFile.
//
// Reading follows the profile-file rules: section and key names match
// without regard to case, blanks (spaces, tabs) around a name or a value
// are dropped, and one pair of double quotes around a value is removed;
// nothing else is special, so backslashes, ";", "#", "=" and "," inside a
// value are plain text. Writing quotes exactly the values that reading
// would otherwise change, so every one-line value reads back unchanged. A
// value is one line: a line break in it is written as a space.
//
// Lines the writer does not touch (other sections and keys, comments) are
// kept as they were.
class TIniFile {
public:
    // A missing or unreadable file, or anything but a regular file (a FIFO
    // must not hold up the start), reads as empty.
    explicit TIniFile(const QString& path);

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Changes the value in memory; UpdateFile writes it.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Replaces the file by the current contents. False when it could not
    // be written.
    bool UpdateFile() const;

    // The value as the writer puts it after "key=".
    static QString EncodeValue(const QString& value);
    // The value of the text after "=" as the reader takes it.
    static QString DecodeValue(const QString& raw);

private:
    struct Entry {
        qsizetype line = -1;        // index in lines_, -1 when absent
        qsizetype sectionEnd = -1;  // where a new key of the section goes
    };
    Entry Find(const QString& section, const QString& key) const;

    QString path_;
    QStringList lines_;
};
