/*
 * Runs ParseCommandLine over two tables and compares what it returns with what each row says. The
 * first table holds argument lists that parse, and there the texts, the flags and the information
 * request are checked; the second holds lists with an unknown option, which has to be reported and
 * kept out of the URL. A row also gives the creator flag, because -c and -s set different members
 * depending on it. No process is started, and the rows share nothing but the URL constant.
 */
#include <gtest/gtest.h>

#include "handoff/CommandLine.h"

namespace {

// Rows are filled by position, so a new member belongs at the end: in the middle it would shift
// the values of the longer rows. The defaults let a row stop after the last member it sets.
struct Case {
    const char* name;
    std::vector<std::string> args;
    bool creator;
    JobTexts job;
    bool launchServer = false;
    bool launchIfNoServer = false;
    bool serverRequested = false;
    InfoRequest info = InfoRequest::None;
    bool wait = false;
};

// gtest finds this by the argument's type and prints the row's name where it would otherwise dump
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, ParsesAsDocumented) {
    const Case& c = GetParam();
    CommandLine cl = ParseCommandLine(c.args, c.creator);
    // Texts a row leaves out are compared as empty, so a value that lands in the wrong text fails
    // twice. For {"-o", "-c", U} outFile must be "-c" and url U: the separate value is consumed
    // and does not act as an option.
    EXPECT_EQ(cl.job.url, c.job.url);
    EXPECT_EQ(cl.job.referer, c.job.referer);
    EXPECT_EQ(cl.job.outFile, c.job.outFile);
    EXPECT_EQ(cl.job.outFolder, c.job.outFolder);
    EXPECT_EQ(cl.job.cookie, c.job.cookie);
    EXPECT_EQ(cl.job.comment, c.job.comment);
    EXPECT_EQ(cl.job.nameHint, c.job.nameHint);
    // With creator set, the first -c sets launchServer and a second one launchIfNoServer; without
    // it, -c sets launchIfNoServer at once. --wait counts like -c here. A creator's -s sets
    // serverRequested only after one of them: "-c -s" sets it, "-s -c" does not.
    EXPECT_EQ(cl.launchServer, c.launchServer);
    EXPECT_EQ(cl.launchIfNoServer, c.launchIfNoServer);
    EXPECT_EQ(cl.serverRequested, c.serverRequested);
    EXPECT_EQ(cl.info, c.info);
    EXPECT_EQ(cl.unknownOption, "");
    EXPECT_EQ(cl.wait, c.wait);
}

// Has to stay above the tables: objects of one file are initialised from top to bottom, and the
// rows copy this string while they are built. An argument that is no option replaces the URL, even
// an empty one, so {"first", "second"} gives "second" and {U, ""} gives "". A value option at the
// end without its value empties its text, as in {"-r", "first", U, "-r"}.
const std::string U = "http://127.0.0.1/f.bin";

// JobTexts order: url, referer, outFile, outFolder, cookie, comment, nameHint.
const Case kCases[] = {
    {"Nothing", {}, false, {}},
    {"UrlAlone", {U}, false, {U}},
    {"OutFileAttached", {"-ox.bin", U}, false, {U, "", "x.bin"}},
    {"OutFileSeparate", {"-o", "x.bin", U}, false, {U, "", "x.bin"}},
    {"OutFileSeparateAfterUrl", {U, "-o", "x.bin"}, false, {U, "", "x.bin"}},
    {"EveryValueOption",
     {"-r", "R", "-o", "O", "-d", "D", "-k", "K", "-m", "M", "-f", "F", U},
     false,
     {U, "R", "O", "D", "K", "M", "F"}},
    {"EveryValueOptionAttached",
     {"-rR", "-oO", "-dD", "-kK", "-mM", "-fF", U},
     false,
     {U, "R", "O", "D", "K", "M", "F"}},
    {"LastValueOptionWithoutValueEmptiesItsField", {"-r", "first", U, "-r"}, false, {U}},
    {"TrailingAttachedThenBare", {"-rfirst", U, "-r"}, false, {U}},
    {"SameOptionTwiceSecondWins", {"-m", "one", "-m", "two", U}, false, {U, "", "", "", "", "two"}},
    {"TwoNonOptionsSecondIsUrl", {"first", "second"}, false, {"second"}},
    {"SeparateValueTakenVerbatimEvenIfOption", {"-r", "-k", U}, false, {U, "-k"}},
    {"SeparateValueIsConsumed", {"-o", "-c", U}, true, {U, "", "-c"}},
    {"NameHintAttached", {"-fReport 1", U}, false, {U, "", "", "", "", "", "Report 1"}},
    {"CreatorWithC", {"-c", U}, true, {U}, true},
    {"CreatorWithAttachedC", {"-cxyz", U}, true, {U}, true},
    {"ClientWithCIsIgnoredAsUrl", {U, "-c"}, false, {U}, false, true},
    {"ClientWithS", {"-s"}, false, {}, false, false, true},
    {"CreatorIgnoresS", {"-s"}, true, {}},
    {"SAfterCInCreatorCounts", {"-c", "-s"}, true, {}, true, false, true},
    {"SBeforeCInCreatorIgnored", {"-s", "-c"}, true, {}, true},
    {"SecondCAfterLaunchIsClientC", {"-c", "-c"}, true, {}, true, true},
    {"ValueOptionAtEndAlone", {"-d"}, false, {}},
    {"Utf8ValuesPassThrough", {"-m", "Grüße ✓", U}, false, {U, "", "", "", "", "Grüße ✓"}},
    {"ClientWithAttachedCStillLaunchesIfNeeded", {"-cxyz", U}, false, {U}, false, true},
    {"ClientWithAttachedS", {"-sxyz"}, false, {}, false, false, true},
    {"SeparateValueSwallowsS", {"-r", "-s", U}, false, {U, "-s"}},
    {"SeparateValueSwallowsTheUrl", {"-k", U}, false, {"", "", "", "", U}},
    {"EmptyArgumentAfterUrlEmptiesIt", {U, ""}, false, {""}},
    {"EmptySeparateValueEmptiesField", {"-ofirst", "-o", "", U}, false, {U}},
    {"AttachedDashValue", {"-o-", U}, false, {U, "", "-"}},
    {"ValueTakenWhole", {"-m", "a -r b", U}, false, {U, "", "", "", "", "a -r b"}},
    {"HelpAloneIsNoUrl", {"--help"}, false, {}, false, false, false, InfoRequest::Help},
    {"VersionAloneIsNoUrl", {"--version"}, true, {}, false, false, false, InfoRequest::Version},
    {"HelpAfterUrlKeepsTheUrl", {U, "--help"}, false, {U}, false, false, false, InfoRequest::Help},
    {"LastOfHelpAndVersionWins", {"--help", "--version"}, false, {}, false, false, false, InfoRequest::Version},
    {"HelpAsSeparateValueIsTheValue", {"-o", "--help", U}, false, {U, "", "--help"}},
    {"HelpAttachedToOptionIsTheValue", {"-m--version", U}, false, {U, "", "", "", "", "--version"}},
    {"ShortHelp", {"-h"}, false, {}, false, false, false, InfoRequest::Help},
    {"WaitLaunchesLikeCInCreator", {"--wait", U}, true, {U}, true, false, false, InfoRequest::None, true},
    {"WaitAfterUrlInClient", {U, "--wait"}, false, {U}, false, true, false, InfoRequest::None, true},
    {"WaitThenSInCreatorCounts", {"--wait", "-s"}, true, {}, true, false, true, InfoRequest::None, true},
    {"WaitWithOptions", {"--wait", "-d", "/tmp", U}, false, {U, "", "", "/tmp"}, false, true, false, InfoRequest::None, true},
    {"WaitAsSeparateValueIsTheValue", {"-m", "--wait", U}, false, {U, "", "", "", "", "--wait"}},
    {"ShortHelpAfterUrlKeepsTheUrl", {U, "-h"}, false, {U}, false, false, false, InfoRequest::Help},
    {"ShortHelpAsSeparateValueIsTheValue", {"-r", "-h", U}, false, {U, "-h"}},
    {"DashValueOfAnOptionIsNoUnknownOption", {"-o", "-x", U}, false, {U, "", "-x"}},
    {"EmptyArgumentIsNoOption", {"", U}, false, {U}},
};

// gtest allows only letters, digits and underscores in these names and wants each to be used once
// within the suite.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments that start with a dash but are no option: the first of them is
// named, and none becomes the URL, wherever it stands.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    bool creator;
    std::string unknown;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownOptionTable : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UnknownOptionTable, IsNamedAndNeverTakenAsTheUrl) {
    const RefusedCase& c = GetParam();
    const CommandLine cl = ParseCommandLine(c.args, c.creator);
    EXPECT_EQ(cl.unknownOption, c.unknown);
    // A good URL in the list may be kept or dropped, both pass; what fails is a URL that starts
    // with a dash, such as "-x" from {U, "-x"}.
    EXPECT_TRUE(cl.job.url.empty() || cl.job.url[0] != '-') << cl.job.url;
    // Near misses such as "--HELP", "--helpme", "-hx" and "-help" must not count as a request for
    // help.
    EXPECT_EQ(cl.info, InfoRequest::None);
}

// Options are matched by exact case, and the long ones whole. Values are consumed before an
// argument is judged: in {"-o", "x.bin", "-d", "/tmp", "-q", U} both values are passed over and
// "-q" is the first unknown.
const RefusedCase kRefused[] = {
    {"ShortUnknownBeforeUrl", {"-x", U}, false, "-x"},
    {"ShortUnknownAfterUrl", {U, "-x"}, false, "-x"},
    {"LongUnknown", {"--frobnicate", U}, false, "--frobnicate"},
    {"LongUnknownAfterUrl", {U, "--frobnicate"}, false, "--frobnicate"},
    {"LoneDash", {"-"}, false, "-"},
    {"DoubleDash", {"--", U}, false, "--"},
    {"UpperCaseValueOption", {"-O", "x"}, false, "-O"},
    {"UpperCaseAfterUrl", {U, "-R"}, false, "-R"},
    {"UpperCaseCInCreator", {"-C", U}, true, "-C"},
    {"UpperCaseSAfterUrl", {U, "-S"}, false, "-S"},
    {"UpperCaseHelp", {"--HELP"}, false, "--HELP"},
    {"HelpWithSuffix", {"--helpme"}, false, "--helpme"},
    {"WaitWithValueAttached", {"--wait=1", U}, false, "--wait=1"},
    {"UpperCaseWait", {"--WAIT", U}, false, "--WAIT"},
    {"ShortHelpWithSuffix", {"-hx"}, false, "-hx"},
    {"SingleDashLongHelp", {"-help"}, false, "-help"},
    {"UrlWithLeadingDash", {"-http://127.0.0.1/f.bin"}, false, "-http://127.0.0.1/f.bin"},
    {"BrowserOptionNotFirst", {"-c", "--install-browser-integration"}, true, "--install-browser-integration"},
    {"FirstOfSeveralIsNamed", {"-x", "-y", U}, false, "-x"},
    {"AfterValueOptions", {"-o", "x.bin", "-d", "/tmp", "-q", U}, false, "-q"},
};

INSTANTIATE_TEST_SUITE_P(Table, UnknownOptionTable, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
