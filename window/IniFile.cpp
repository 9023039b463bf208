/*
 * Holds a settings file as a list of text lines and looks each key up by scanning them, with no
 * parsed copy beside it. The constructor fills the list, ReadString and WriteString both locate
 * their line through Find, and UpdateFile joins the lines again. Edits replace or insert single
 * lines, so the others keep their order and wording. Changes stay in memory until UpdateFile is
 * called.
 */
#include "window/IniFile.h"

#include <QFile>

#include "base/DurableFile.h"
#include "base/FdIo.h"
#include "ui/ListFileFormat.h"

namespace {
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

bool IsComment(const QString& trimmed) {
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// "[name]" with blanks allowed around the name and after the bracket.
bool SectionName(const QString& line, QString* name) {
    const QString trimmed = TrimBlanks(line);
    if (!trimmed.startsWith(QLatin1Char('['))) return false;
    // The name ends at the first closing bracket: in "[ab]" it is found at 3, which leaves the two
    // characters "ab".
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0) return false;
    *name = TrimBlanks(trimmed.mid(1, close - 1));
    return true;
}

bool KeyAndValue(const QString& line, QString* key, QString* raw) {
    const QString trimmed = TrimBlanks(line);
    if (trimmed.isEmpty() || IsComment(trimmed)) return false;
    // Only the first "=" separates: "a=b=c" is key "a" with the raw value "b=c".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return false;
    *key = TrimBlanks(line.left(eq));
    *raw = line.mid(eq + 1);
    return true;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
}  // namespace

TIniFile::TIniFile(const QString& path) : path_(path) {
    std::string bytes;
    if (ReadRegularFile(QFile::encodeName(path_).toStdString(), &bytes) != 0) return;
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    lines_ = SplitFileLines(data);
}

QString TIniFile::EncodeValue(const QString& value) {
    QString v = value;
    // Done before the tests below, because a line break at either end turns into a blank that
    // needs quotes.
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const bool quoted = v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'));
    // A value that already has quotes at both ends gets a second pair, since DecodeValue removes
    // one and would otherwise take the value's own.
    if (quoted || (!v.isEmpty() && (IsBlank(v.front()) || IsBlank(v.back())))) {
        return QLatin1Char('"') + v + QLatin1Char('"');
    }
    return v;
}

QString TIniFile::DecodeValue(const QString& raw) {
    QString v = TrimBlanks(raw);
    // The length test keeps a lone quote, which is both first and last character, from being taken
    // for a pair.
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    return v;
}

TIniFile::Entry TIniFile::Find(const QString& section, const QString& key) const {
    Entry entry;
    bool inSection = false;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        QString name, k, raw;
        if (SectionName(lines_[i], &name)) {
            // Only the first section of a name counts.
            if (inSection) break;
            inSection = SameName(name, section);
            if (inSection) entry.sectionEnd = i + 1;
            continue;
        }
        if (!inSection || !KeyAndValue(lines_[i], &k, &raw)) continue;
        // Moves on only for key lines, so a new key lands right behind the last one, before any
        // blank lines or comments that close the section.
        entry.sectionEnd = i + 1;
        if (SameName(k, key)) {
            entry.line = i;
            return entry;
        }
    }
    return entry;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    const Entry entry = Find(section, key);
    // The default is for a missing key only; a key with nothing after "=" reads as an empty
    // string.
    if (entry.line < 0) return defaultValue;
    QString k, raw;
    KeyAndValue(lines_[entry.line], &k, &raw);
    return DecodeValue(raw);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString line = key + QLatin1Char('=') + EncodeValue(value);
    const Entry entry = Find(section, key);
    if (entry.line >= 0) {
        lines_[entry.line] = line;
    } else if (entry.sectionEnd >= 0) {
        lines_.insert(entry.sectionEnd, line);
    } else {
        // A blank line sets the new section off, unless there are no lines yet or the last one is
        // blank already.
        if (!lines_.isEmpty() && !TrimBlanks(lines_.back()).isEmpty()) lines_ << QString();
        lines_ << QLatin1Char('[') + section + QLatin1Char(']') << line;
    }
}

bool TIniFile::UpdateFile() const {
    QByteArray data;
    for (const QString& line : lines_) {
        data += line.toUtf8();
        data += '\n';
    }
    return ReplaceFileDurably(QFile::encodeName(path_).toStdString(),
                              std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}
