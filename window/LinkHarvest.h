#pragma once
#include <QString>
#include <vector>

// What a drop on the window or a paste outside its text fields holds, item
// by item in the order given: links to queue, and what is refused.
struct LinkItem {
    QString text;       // the item as given, trimmed
    bool link = false;  // an http or https URL with a host: queued as a job
};

// The items of a drop or a paste. `uriList` is its text/uri-list part (one
// URI per line, "#" lines are comments); when that names anything it alone
// counts, since the plain text beside it is only its copy. Else each
// whitespace-separated word of `plainText` that is an http or https link,
// without the quotes, brackets and trailing punctuation prose puts around
// it, is a link; a text of one word that is no such link is one refused
// item, a longer text without a link gives no item at all. A link given
// twice is taken once, where it first appears.
std::vector<LinkItem> HarvestLinks(const QString& uriList, const QString& plainText);

// True for an http or https URL with a host and no blank or control
// character in it: what a download from the window can fetch.
bool IsWebLink(const QString& text);
