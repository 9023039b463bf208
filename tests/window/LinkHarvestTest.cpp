// What counts as a link in a drop or a paste: the uri-list's lines, else
// the http and https links in the text, trimmed of the prose around them,
// in order, each once; everything else is refused or not taken at all.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "window/LinkHarvest.h"

namespace {

// One row: the two forms in which a drop or paste may offer its content, and the items expected
// from them.
struct HarvestCase {
    const char* name;
    // Each line is one item, trimmed at both ends; blank lines and lines starting with # are
    // skipped. A line that is not an acceptable link is kept as a refused item in its place, even
    // beside good links.
    QString uriList;
    QString text;
    // Expected items: "+" and a link to queue, "-" and a refused item.
    std::vector<QString> items;
};

// Makes GoogleTest name a failing row by its case name instead of dumping the struct's contents.
void PrintTo(const HarvestCase& c, std::ostream* os) {
    *os << c.name;
}

// Folds the verdict into a one-character prefix, so that a single comparison checks the order, the
// text and whether each item was accepted.
std::vector<QString> Described(const std::vector<LinkItem>& items) {
    std::vector<QString> out;
    for (const LinkItem& item : items) out.push_back((item.link ? "+" : "-") + item.text);
    return out;
}

}  // namespace

class HarvestLinksTable : public ::testing::TestWithParam<HarvestCase> {};

TEST_P(HarvestLinksTable, FindsTheLinksInOrder) {
    const HarvestCase& c = GetParam();
    EXPECT_EQ(Described(HarvestLinks(c.uriList, c.text)), c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, HarvestLinksTable,
    ::testing::Values(
        // ---- text/uri-list ----
        HarvestCase{
            "UriListOfOneLink", "https://host/a.bin\r\n", "https://host/a.bin", {"+https://host/a.bin"}},
        HarvestCase{"UriListKeepsOrderSkipsCommentsAndBlankLines",
                    "# from a page\r\nhttp://host/1\r\n\r\n  http://host/2  \r\n",
                    "",
                    {"+http://host/1", "+http://host/2"}},
        HarvestCase{"UriListRefusesALocalFile",
                    "file:///home/u/a.txt\r\n",
                    "/home/u/a.txt",
                    {"-file:///home/u/a.txt"}},
        HarvestCase{"UriListMixedKeepsEveryItemInOrder",
                    "http://host/1\nfile:///x\nhttps://host/2\n",
                    "",
                    {"+http://host/1", "-file:///x", "+https://host/2"}},
        HarvestCase{
            "UriListAloneCountsBesideItsText", "http://host/1\r\n", "http://host/other", {"+http://host/1"}},
        HarvestCase{
            "UriListOfCommentsOnlyGivesWayToTheText", "# nothing\r\n", "http://host/1", {"+http://host/1"}},
        HarvestCase{"UriListLineWithABlankIsRefused", "http://host/a b\r\n", "", {"-http://host/a b"}},
        HarvestCase{"UriListLineWithAControlCharacterIsRefused",
                    "http://host/a\x01"
                    "b\r\n",
                    "",
                    {"-http://host/a\x01"
                     "b"}},
        HarvestCase{
            "UriListTwiceTheSameLinkOnce", "http://host/1\r\nhttp://host/1\r\n", "", {"+http://host/1"}},
        // ---- plain text ----
        HarvestCase{"TextLinkTrimmed", "", "  https://host/a.bin \n", {"+https://host/a.bin"}},
        HarvestCase{"TextLinesInOrder",
                    "",
                    "http://host/1\nhttp://host/2\n\nhttps://host/3",
                    {"+http://host/1", "+http://host/2", "+https://host/3"}},
        HarvestCase{"ProseAroundLinks",
                    "",
                    "Get it at <https://host/a.zip>, or (see http://host/b.zip).",
                    {"+https://host/a.zip", "+http://host/b.zip"}},
        HarvestCase{"QuotedLink", "", "\"http://host/q?x=1\"", {"+http://host/q?x=1"}},
        HarvestCase{
            "BracketsOfTheLinkStay", "", "https://host/wiki/Foo_(bar)", {"+https://host/wiki/Foo_(bar)"}},
        HarvestCase{"SchemeInCapitals", "", "HTTPS://Host/A.bin", {"+HTTPS://Host/A.bin"}},
        HarvestCase{"PortAndIpv6Host",
                    "",
                    "http://[::1]:8080/x http://127.0.0.1:80/y",
                    {"+http://[::1]:8080/x", "+http://127.0.0.1:80/y"}},
        HarvestCase{"LinkWithNonAsciiPath",
                    "",
                    QString::fromUtf8("https://host/Stra\u00dfe.pdf"),
                    {QString::fromUtf8("+https://host/Stra\u00dfe.pdf")}},
        HarvestCase{"TextTwiceTheSameLinkOnce",
                    "",
                    "http://host/1 http://host/2 http://host/1",
                    {"+http://host/1", "+http://host/2"}},
        HarvestCase{"OtherWordsBesideALinkAreNotTaken",
                    "",
                    "ftp://host/a javascript:x http://host/1",
                    {"+http://host/1"}},
        // ---- refused or not taken ----
        HarvestCase{"JavascriptWordRefused", "", "javascript:alert(1)", {"-javascript:alert(1)"}},
        HarvestCase{"DataWordRefused", "", "data:text/html,<b>x</b>", {"-data:text/html,<b>x</b>"}},
        HarvestCase{"FtpWordRefused", "", "ftp://host/a.bin", {"-ftp://host/a.bin"}},
        HarvestCase{"LinkWithoutAHostRefused", "", "http:///path", {"-http:///path"}},
        HarvestCase{"SchemeAloneRefused", "", "https://", {"-https://"}},
        HarvestCase{"PortOutOfRangeRefused", "", "http://host:99999/a", {"-http://host:99999/a"}},
        HarvestCase{"NoSchemeRefused", "", "example.com/a.zip", {"-example.com/a.zip"}},
        HarvestCase{"LocalPathRefused", "", "/etc/passwd", {"-/etc/passwd"}},
        HarvestCase{"WordsWithoutALinkGiveNothing", "", "just some words", {}},
        HarvestCase{"NothingAtAll", "", "", {}}, HarvestCase{"OnlyBlanks", "", " \n\t ", {}}),
    [](const auto& info) { return std::string(info.param.name); });
