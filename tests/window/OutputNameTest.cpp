// Naming the output file: the text operations, the derivation as a table,
// and the window's use of them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "downloads/OutputName.h"
#include "worker/UThreadCurl.h"

namespace {
const std::string kRule = "====================================";
// These two stand on either side of the length rule: a name of 64 bytes stays, while one of 65
// gives way to a usable comment.
const std::string k64(64, 'n');
const std::string k65(65, 'n');

// Holds std::string and not C strings, since some inputs carry a zero byte or bytes that are not
// UTF-8.
struct TextCase {
    std::string name;
    std::string in;
    std::string out;
};

// Counts repeats, not bytes: 33 times a two-byte character is a text of 66 bytes.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

bool OnlySafeBytes(const std::string& text) {
    for (unsigned char c : text) {
        // The loop reads unsigned char because isalnum is undefined for negative values. The test
        // for c < 0x80 keeps out high bytes that a locale may count as letters.
        if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '_') return false;
    }
    return true;
}
}  // namespace

// Valid text gives one underscore for a whole character, however many bytes it takes: the seven
// bytes of "Grüße" become the five of "Gr__e". Malformed text gives one for each byte instead, so
// an encoded surrogate gives three and a code point beyond the Unicode range gives four.
TEST(SanitizeFileName, EveryCharacterBecomesOneUnderscoreUnlessLetterDigitOrDot) {
    // Some literals are split because a hex escape runs on through every hex digit: "\xFE"
    // followed directly by "b" would be read as a single escape. The zero byte case passes its
    // length, as the text would otherwise end at the zero.
    const std::vector<TextCase> cases = {
        {"plain", "report2014.pdf", "report2014.pdf"},
        {"space", "report 2014.pdf", "report_2014.pdf"},
        {"punctuation", "a-b/c\\d:e?f%g*h\"i<j>k|l", "a_b_c_d_e_f_g_h_i_j_k_l"},
        {"underscore stays", "a_b", "a_b"},
        {"dots stay", "..", ".."},
        {"empty", "", ""},
        {"two-byte characters", "Grüße", "Gr__e"},
        {"three-byte characters", "日本語.txt", "___.txt"},
        {"four-byte character", "\xF0\x9F\x98\x80x", "_x"},
        {"invalid bytes one each",
         "a\xFF\xFE"
         "b",
         "a__b"},
        {"truncated sequence", "x\xE6\x97", "x__"},
        {"overlong form",
         "\xC0\xAF"
         "a",
         "__a"},
        {"surrogate", "\xED\xA0\x80", "___"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "____"},
        {"stray continuation then valid", "\x80日", "__"},
        {"zero byte", std::string("a\0b", 3), "a_b"},
        {"line break and tab", "a\nb\tc\r", "a_b_c_"},
    };
    for (const TextCase& c : cases) {
        const std::string out = SanitizeFileName(c.in);
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_TRUE(OnlySafeBytes(out)) << c.name;
    }
}

TEST(SanitizeFileName, AnyBytesGiveOnlySafeBytesAndNeverAnEmptyName) {
    // The fixed seed gives the same texts on each run, so the round number in a failure message is
    // enough to find the text again.
    std::mt19937 random(20141);
    for (int round = 0; round < 2000; ++round) {
        // The length runs from 1 to 24, never 0, which is what lets the test demand a name that is
        // not empty.
        std::string text(1 + random() % 24, '\0');
        for (char& c : text) c = static_cast<char>(random() % 256);
        const std::string out = SanitizeFileName(text);
        ASSERT_TRUE(OnlySafeBytes(out)) << round;
        ASSERT_FALSE(out.empty()) << round;
        // A character takes at least one byte and gives exactly one, so the name can shrink but
        // not grow.
        ASSERT_LE(out.size(), text.size()) << round;
        // Valid text keeps one character for one character.
        const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // The round trip picks out valid UTF-8: Qt decodes malformed bytes to U+FFFD, which
        // encodes back to other bytes than those that came in.
        if (wide.toUtf8().toStdString() == text) {
            // Counts code points, not UTF-16 units: a four-byte character is two units in a
            // QString but must give one underscore.
            ASSERT_EQ(static_cast<qsizetype>(out.size()), wide.toUcs4().size()) << round;
        }
    }
}

// The result is plain bytes, not checked text: "%FF" gives a byte that is no UTF-8. A malformed
// escape is left as it stands, and a decoded zero cuts off the rest, so "ab%00cd" gives "ab". A
// plus is no space here.
TEST(UnescapeUrl, DecodesPercentEscapesOnly) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"plus stays", "a+b", "a+b"},
        {"space", "a%20b", "a b"},
        {"slash", "a%2Fb", "a/b"},
        {"lower-case hex", "%2f%41", "/A"},
        {"zero byte ends the text", "ab%00cd", "ab"},
        {"zero byte first", "%00x", ""},
        {"invalid escape stays", "%zz%g1", "%zz%g1"},
        {"short escape stays", "x%4", "x%4"},
        {"lone percent", "%", "%"},
        {"multi-byte", "%E6%97%A5", "日"},
        {"byte that is not UTF-8", "%FF", "\xFF"},
        {"whole URL", "http://h/d/a%20b.zip?x=1", "http://h/d/a b.zip?x=1"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(UnescapeUrl(c.in), c.out) << c.name;
}

// One row of the derivation table. The name also becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores only.
struct NameCase {
    std::string name;
    NameSource source;
    std::string out;
    std::vector<std::string> log;  // the "====" line when expected; "UNESCAPE: " is checked always
    std::string unescaped;         // the text after "UNESCAPE: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failure would print the row as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class DeriveFileNameTable : public ::testing::TestWithParam<NameCase> {};

// The UNESCAPE line is added last, so the comparison checks the order too: a row that cuts a query
// must log the cut name first and the decoded URL after it.
TEST_P(DeriveFileNameTable, GivesNameAndLogLines) {
    const NameCase& c = GetParam();
    const DerivedName derived = DeriveFileName(c.source);
    EXPECT_EQ(derived.name, c.out);
    std::vector<std::string> log = c.log;
    log.push_back("UNESCAPE: " + c.unescaped);
    EXPECT_EQ(derived.logLines, log);
}

namespace {
NameSource Url(const std::string& url) {
    return {url, "", std::string(), false};
}
// The default URL ends in a usable name of its own, so a result of "file.bin" would show that the
// header had been passed over.
NameSource Header(const std::string& name, const std::string& url = "http://h/d/file.bin") {
    return {url, name, std::string(), false};
}
// Sets both addresses because they serve different ends: the name comes from lastUrl, while the
// UNESCAPE line still shows the first URL.
NameSource Redirected(const std::string& url, const std::string& lastUrl, const std::string& header = "") {
    NameSource source{url, header, std::string(), false};
    source.lastUrl = lastUrl;
    return source;
}
// Takes the source by value and returns the changed copy, so it can wrap what Url or Header gives.
NameSource WithComment(NameSource source, const QString& comment, bool useComment = false) {
    source.comment = To8Bit(comment);
    source.useComment = useComment;
    return source;
}
}  // namespace

// A checked comment comes first, then the header's name, then the last segment of the URL. A URL
// name is cut at "?", then decoded, then sanitised: "a%20b.zip?x=1" is logged as "a%20b.zip" and
// ends as "a_b.zip". Decoding after the split means that an encoded slash cannot start a new
// segment. The length is taken before sanitising, so 33 two-byte characters count as 66. The
// comment must stay below 128 UTF-16 units, and 64 emoji are just 128. A leading dot becomes an
// underscore last, except in the user's own comment.
INSTANTIATE_TEST_SUITE_P(
    DeriveOutputName, DeriveFileNameTable,
    ::testing::Values(
        NameCase{"ContentDispositionNameIsSanitisedWithoutQueryCut",
                 Header("report 2014.pdf"),
                 "report_2014.pdf",
                 {},
                 "http://h/d/file.bin"},
        NameCase{"ContentDispositionNameIsNotDecoded",
                 Header("a%20b?c.txt"),
                 "a_20b_c.txt",
                 {},
                 "http://h/d/file.bin"},
        NameCase{"CutsQueryAndLogsIt",
                 Url("http://h/d/a%20b.zip?x=1"),
                 "a_b.zip",
                 {kRule + "a%20b.zip"},
                 "http://h/d/a b.zip?x=1"},
        NameCase{"AfterRedirectsTheLastUrlNamesTheFile",
                 Redirected("http://h/get?id=7", "http://mirror/pub/tool-1.2.tar.gz?sig=x"),
                 "tool_1.2.tar.gz",
                 {kRule + "tool-1.2.tar.gz"},
                 "http://h/get?id=7"},
        NameCase{"AfterRedirectsContentDispositionStillWins",
                 Redirected("http://h/get", "http://mirror/blob", "real.iso"),
                 "real.iso",
                 {},
                 "http://h/get"},
        NameCase{"LastSegmentWithoutQuery",
                 Url("http://h/d/file.tar.gz"),
                 "file.tar.gz",
                 {},
                 "http://h/d/file.tar.gz"},
        NameCase{"UrlEndingInSlashGivesOutfile", Url("http://h/d/"), "outfile", {}, "http://h/d/"},
        NameCase{"UrlWithoutSlashGivesOutfile", Url("nothing"), "outfile", {}, "nothing"},
        NameCase{
            "SlashInsideQueryCounts", Url("http://h/get?f=/x/y.zip"), "y.zip", {}, "http://h/get?f=/x/y.zip"},
        NameCase{"QueryOnlySegmentIsKeptAndSanitised", Url("http://h/?x=1"), "_x_1", {}, "http://h/?x=1"},
        NameCase{"EncodedZeroEndsTheName", Url("http://h/ab%00cd.bin"), "ab", {}, "http://h/ab"},
        NameCase{"LongNameGivesWayToComment",
                 WithComment(Url("http://h/" + k65), QStringLiteral("My file")),
                 "My_file",
                 {},
                 "http://h/" + k65},
        NameCase{"LongNameStaysWithEmptyComment", Url("http://h/" + k65), k65, {}, "http://h/" + k65},
        NameCase{"LongNameStaysWithCommentOf128",
                 WithComment(Url("http://h/" + k65), QString(128, QLatin1Char('c'))),
                 k65,
                 {},
                 "http://h/" + k65},
        NameCase{"CommentOf127Replaces",
                 WithComment(Url("http://h/" + k65), QString(127, QLatin1Char('c'))),
                 std::string(127, 'c'),
                 {},
                 "http://h/" + k65},
        NameCase{"NameOfExactly64Stays",
                 WithComment(Url("http://h/" + k64), QStringLiteral("My file")),
                 k64,
                 {},
                 "http://h/" + k64},
        NameCase{"LengthIsCountedInBytes",
                 WithComment(Header(Repeat("é", 33)), QStringLiteral("c")),
                 "c",
                 {},
                 "http://h/d/file.bin"},
        NameCase{"SixtyFourBytesOfTwoByteCharactersStay",
                 WithComment(Header(Repeat("é", 32)), QStringLiteral("c")),
                 std::string(32, '_'),
                 {},
                 "http://h/d/file.bin"},
        NameCase{"CommentLengthIsCountedInUtf16Units",
                 WithComment(Url("http://h/" + k65), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(64)),
                 k65,
                 {},
                 "http://h/" + k65},
        NameCase{"LengthRuleCommentIsNotDecoded",
                 WithComment(Url("http://h/" + k65), QStringLiteral("a%2Fb")),
                 "a_2Fb",
                 {},
                 "http://h/" + k65},
        NameCase{"UseThisDecodesAndSanitisesComment",
                 WithComment(Url("http://h/d/x.zip"), QStringLiteral("a%2Fb c"), true),
                 "a_b_c",
                 {},
                 "http://h/d/x.zip"},
        NameCase{"UseThisOverridesContentDisposition",
                 WithComment(Header("report.pdf"), QStringLiteral("a%2Fb c"), true),
                 "a_b_c",
                 {},
                 "http://h/d/file.bin"},
        NameCase{"UseThisWithEmptyCommentChangesNothing",
                 WithComment(Header("report.pdf"), QString(), true),
                 "report.pdf",
                 {},
                 "http://h/d/file.bin"},
        NameCase{"MultiByteCharactersEachGiveOneUnderscore",
                 Url("http://h/Gr%C3%BC%C3%9Fe%20%E6%97%A5.txt"),
                 "Gr__e__.txt",
                 {},
                 "http://h/Grüße 日.txt"},
        NameCase{"HiddenNameFromHeaderLosesItsDot", Header(".bashrc"), "_bashrc", {}, "http://h/d/file.bin"},
        NameCase{"DotDotFromUrlIsNotTheFolder", Url("http://h/d/.."), "_.", {}, "http://h/d/.."},
        NameCase{
            "EncodedDotDotFromUrl", Url("http://h/d/%2E%2E?x"), "_.", {kRule + "%2E%2E"}, "http://h/d/..?x"},
        NameCase{"TraversalFromHeaderStaysInTheFolder",
                 Header("../../etc/passwd"),
                 "_._.._etc_passwd",
                 {},
                 "http://h/d/file.bin"},
        NameCase{"EncodedTraversalFromUrlStaysInTheFolder",
                 Url("http://h/d/..%2F..%2Fetc%2Fpasswd"),
                 "_._.._etc_passwd",
                 {},
                 "http://h/d/../../etc/passwd"},
        NameCase{"CommentWithDotIsTheUsersOwn",
                 WithComment(Header(".bashrc"), QStringLiteral(".mine"), true),
                 ".mine",
                 {},
                 "http://h/d/file.bin"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

class DeriveOutputNameForm : public FormTest {};

// Changes the address after the job is fixed and before the name is derived. The name and both log
// lines must come from the job's address, not from what the field holds by then.
TEST_F(DeriveOutputNameForm, FillsOutfileAndLogsFromTheJob) {
    form->ComboBox1.SetText(QStringLiteral("http://h/d/a%20b.zip?x=1"));
    form->edOutfile.SetText(QString());
    form->FixCurrentJob();
    form->ComboBox1.SetText(QStringLiteral("http://h/d/typed-later.bin"));
    form->DeriveOutputName();
    EXPECT_EQ(form->edOutfile.Text(), QStringLiteral("a_b.zip"));
    EXPECT_EQ(NewLogLines(), (QStringList{From8Bit(kRule + "a%20b.zip"),
                                          QStringLiteral("UNESCAPE: http://h/d/a b.zip?x=1")}));
}

TEST_F(DeriveOutputNameForm, UsesTheDispositionNameAndTheCheckedComment) {
    form->ComboBox1.SetText(QStringLiteral("http://h/d/file.bin"));
    form->edOutfile.SetText(QString());
    form->FixCurrentJob();
    // The header's name goes into the record after FixCurrentJob and before DeriveOutputName, as
    // it must be there when the name is derived.
    form->Downloads().Current().Record().SetDispositionName("Grüße 2014.pdf");
    form->DeriveOutputName();
    EXPECT_EQ(form->edOutfile.Text(), QStringLiteral("Gr__e_2014.pdf"));
    EXPECT_EQ(form->Downloads().Current().job.name, "Gr__e_2014.pdf");
    // The derived name is stored in the job, yet the job must not count it as given.
    EXPECT_FALSE(form->Downloads().Current().job.nameGiven);

    form->edOutfile.SetText(QString());
    // Tells decoding from mere sanitising: "mine%21" decodes to "mine!" and ends as "mine_",
    // whereas without decoding it would end as "mine_21".
    form->edComment.SetText(QStringLiteral("mine%21"));
    form->CheckBox1.SetChecked(true);
    form->FixCurrentJob();
    form->DeriveOutputName();
    EXPECT_EQ(form->edOutfile.Text(), QStringLiteral("mine_"));
}

// No job is fixed and DeriveOutputName is not called: the click alone must set the field. It goes
// through the real check box, so the handler runs as it does for a user.
TEST_F(DeriveOutputNameForm, CheckingUseThisSetsOutfileAtOnce) {
    form->edOutfile.SetText(QStringLiteral("typed.bin"));
    form->edComment.SetText(QStringLiteral("a%2Fb c"));
    form->CheckBox1.widget()->click();  // checks it
    EXPECT_EQ(form->edOutfile.Text(), QStringLiteral("a_b_c"));

    form->edOutfile.SetText(QStringLiteral("kept.bin"));
    // Unchecking must not touch the field, not even to bring back the "typed.bin" that stood there
    // before the first click.
    form->CheckBox1.widget()->click();  // unchecks it
    EXPECT_EQ(form->edOutfile.Text(), QStringLiteral("kept.bin"));

    form->edComment.SetText(QString());
    // With no comment the click empties the field. DeriveFileName differs here: in the table above
    // an empty comment leaves the header's name in place.
    form->CheckBox1.widget()->click();
    EXPECT_TRUE(form->edOutfile.Text().isEmpty());
}
