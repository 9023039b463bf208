#pragma once
#include <QByteArray>
#include <QStringList>

// The text form of a string list kept in a file: UTF-8, one entry per line,
// every line ended by "\n", so the empty list is the empty file and an
// empty entry is an empty line.
//
// An entry that holds a line break, or that begins with a double quote, is
// written quoted: '"', the entry with "\\", "\"", "\n" and "\r" escaped by a
// backslash, '"'. Every other entry is written as it is, so a list of URLs
// stays a plain file of URLs. Reading undoes exactly what writing did, and
// takes a hand-written file too: it accepts "\r\n" line ends and keeps a
// line that begins with a quote but is not a well-formed quoted entry as
// it stands.
QByteArray EncodeListFile(const QStringList& entries);
QStringList DecodeListFile(const QByteArray& data);

// The lines of a text file's bytes, UTF-8, with "\n" or "\r\n" line ends;
// a last line without its line end counts, an empty file has no line.
QStringList SplitFileLines(const QByteArray& data);
