/*
 * Turns the URI list and the plain text of a drop or paste into one ordered list of links and
 * refused items. HarvestLinks reads the URI list first and splits the plain text into words only
 * when that gave no item. Both readers judge candidates with IsWebLink and collect links through
 * Add, which drops repeats.
 */
#include "window/LinkHarvest.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// Prose wraps a link in these, or ends a sentence right after it.
const QString kOpeners = QStringLiteral("<([{\"'\u201C\u2018\u00AB");
const QString kTrailers = QStringLiteral(">\"'.,;:!?\u201D\u2019\u00BB");

bool HasBlankOrControl(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// A closing bracket ends the word's link only when the link did not open
// it: "(see https://host/a)" loses it, "https://host/Foo_(bar)" keeps it.
bool UnbalancedCloser(const QString& word) {
    static const QString openers = QStringLiteral("([{");
    static const QString closers = QStringLiteral(")]}");
    // The index pairs a closer with its opener; back() needs a non-empty word, which StripProse
    // checks first.
    const qsizetype kind = closers.indexOf(word.back());
    return kind >= 0 && word.count(openers[kind]) < word.count(closers[kind]);
}

QString StripProse(QString word) {
    while (!word.isEmpty() && kOpeners.contains(word.front())) word.remove(0, 1);
    while (!word.isEmpty() && (kTrailers.contains(word.back()) || UnbalancedCloser(word))) word.chop(1);
    return word;
}

void Add(std::vector<LinkItem>* items, const QString& text, bool link) {
    if (link) {
        for (const LinkItem& item : *items)
            if (item.link && item.text == text) return;
    }
    items->push_back({text, link});
}

std::vector<LinkItem> FromUriList(const QString& uriList) {
    std::vector<LinkItem> items;
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]+"));
    for (const QString& line : uriList.split(lineEnd, Qt::SkipEmptyParts)) {
        const QString uri = line.trimmed();
        if (uri.isEmpty() || uri.startsWith(QLatin1Char('#'))) continue;
        // A file: URI stays as a refused item, which is enough to keep the plain text from being
        // read.
        Add(&items, uri, IsWebLink(uri));
    }
    return items;
}

std::vector<LinkItem> FromPlainText(const QString& plainText) {
    std::vector<LinkItem> items;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = plainText.split(blanks, Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const QString candidate = StripProse(word);
        if (IsWebLink(candidate)) Add(&items, candidate, true);
    }
    // One word is meant as a link; say what it was instead.
    if (items.empty() && words.size() == 1) items.push_back({words.front(), false});
    return items;
}

}  // namespace

bool IsWebLink(const QString& text) {
    // Tested on the raw text, because QUrl's tolerant parsing would encode a space instead of
    // rejecting it.
    if (text.isEmpty() || HasBlankOrControl(text)) return false;
    const QUrl url(text);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::vector<LinkItem> HarvestLinks(const QString& uriList, const QString& plainText) {
    std::vector<LinkItem> items = FromUriList(uriList);
    if (!items.empty()) return items;
    return FromPlainText(plainText);
}
