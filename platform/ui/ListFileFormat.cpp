/*
 * Turns a string list into file bytes and back, keeping entries with line breaks intact although
 * the file has one entry per line. Encoding quotes just the entries that would read back
 * differently; decoding splits the bytes into lines first and then unquotes line by line, which
 * works because a quoted entry has no raw line break left in it.
 */
#include "ui/ListFileFormat.h"

#include <optional>

namespace {
constexpr QChar kQuote = QLatin1Char('"');
constexpr QChar kEscape = QLatin1Char('\\');

// A carriage return counts too: at the end of an entry it would be dropped as part of a "\r\n"
// line end. A leading quote counts because the plain entry "a", quotes included, would otherwise
// read back as a.
bool NeedsQuoting(const QString& entry) {
    return entry.startsWith(kQuote) || entry.contains(QLatin1Char('\n')) || entry.contains(QLatin1Char('\r'));
}

QString Quote(const QString& entry) {
    QString out;
    out.reserve(entry.size() + 2);
    out += kQuote;
    for (QChar c : entry) {
        if (c == kEscape || c == kQuote) {
            out += kEscape;
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else {
            out += c;
        }
    }
    out += kQuote;
    return out;
}

// The entry of a well-formed quoted line, or nothing.
std::optional<QString> Unquote(const QString& line) {
    if (line.size() < 2 || !line.startsWith(kQuote) || !line.endsWith(kQuote)) return std::nullopt;
    QString out;
    const qsizetype end = line.size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        QChar c = line[i];
        // Quote escapes inner quotes, so a bare one here means a hand-written line, which the
        // caller keeps unchanged.
        if (c == kQuote) return std::nullopt;
        if (c != kEscape) {
            out += c;
            continue;
        }
        // In a line such as "ab\" the backslash takes the closing quote, leaving the entry without
        // an end.
        if (++i >= end) return std::nullopt;
        QChar e = line[i];
        if (e == kEscape || e == kQuote)
            out += e;
        else if (e == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (e == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            return std::nullopt;
    }
    return out;
}
}  // namespace

QByteArray EncodeListFile(const QStringList& entries) {
    QByteArray data;
    for (const QString& entry : entries) {
        data += (NeedsQuoting(entry) ? Quote(entry) : entry).toUtf8();
        data += '\n';
    }
    return data;
}

QStringList SplitFileLines(const QByteArray& data) {
    QStringList lines;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0) end = data.size();
        qsizetype length = end - start;
        if (length > 0 && data[end - 1] == '\r') --length;
        lines << QString::fromUtf8(data.constData() + start, length);
        // For "a\n" this moves start to 2, the size, so the final line end adds no empty line;
        // "a\n\n" gives "a" and an empty line.
        start = end + 1;
    }
    return lines;
}

QStringList DecodeListFile(const QByteArray& data) {
    QStringList entries = SplitFileLines(data);
    for (QString& line : entries) {
        if (!line.startsWith(kQuote)) continue;
        if (std::optional<QString> entry = Unquote(line)) line = *entry;
    }
    return entries;
}
