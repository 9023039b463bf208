// The Add call's options as a job: the command line's fields under their
// names, and the refusals a job from a script must meet before it can
// reach the queue.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bus/BusJob.h"

namespace {

TEST(JobFromBusOptions, EachOptionFillsTheFieldOfItsCommandLineLetter) {
    const std::map<std::string, std::string> options{
        {"file", "x.iso"},      {"folder", "/data/in"},
        {"name", "hint.bin"},   {"referer", "https://example.org/"},
        {"cookie", "a=1; b=2"}, {"comment", "a note"},
        {"checksum", "sha256=" + std::string(64, 'a')},
    };
    JobTexts job;
    EXPECT_EQ(JobFromBusOptions("https://example.org/x", options, &job), "");
    EXPECT_EQ(job.url, "https://example.org/x");
    EXPECT_EQ(job.outFile, "x.iso");
    EXPECT_EQ(job.outFolder, "/data/in");
    EXPECT_EQ(job.nameHint, "hint.bin");
    EXPECT_EQ(job.referer, "https://example.org/");
    EXPECT_EQ(job.cookie, "a=1; b=2");
    EXPECT_EQ(job.comment, "a note");
    EXPECT_EQ(job.checksum, "sha256=" + std::string(64, 'a'));
}

struct OptionCase {
    const char* name;
    std::string url;
    std::map<std::string, std::string> options;
    // A part of the refusal; empty: the job is taken.
    std::string refusal;
};

class BusJobRefusal : public ::testing::TestWithParam<OptionCase> {};

TEST_P(BusJobRefusal, RefusesWhatTheCommandLineRefusesAndWhatHasNoWorkingFolder) {
    const OptionCase& c = GetParam();
    JobTexts job;
    const std::string why = JobFromBusOptions(c.url, c.options, &job);
    if (c.refusal.empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

const std::string kUrl = "http://127.0.0.1/f.bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, BusJobRefusal,
    ::testing::Values(
        OptionCase{"NoOptions", kUrl, {}, ""}, OptionCase{"BareFileName", kUrl, {{"file", "out.bin"}}, ""},
        OptionCase{"AbsoluteFilePath", kUrl, {{"file", "/data/out.bin"}}, ""},
        OptionCase{"EmptyUrl", "", {}, "the URL is empty"},
        // An option this server does not know is never dropped unseen.
        OptionCase{"UnknownOption", kUrl, {{"digest", "sha256=00"}}, "unknown option \"digest\""},
        // The checksum meets the command line's check of --checksum.
        OptionCase{"MalformedChecksum", kUrl, {{"checksum", "sha256=00"}}, "--checksum: "},
        OptionCase{"ChecksumOfAnyKnownKind", kUrl, {{"checksum", std::string(32, 'f')}}, ""},
        OptionCase{"OptionNamedByItsLetter", kUrl, {{"o", "out.bin"}}, "unknown option \"o\""},
        // Relative to what? The server's working folder is not the caller's.
        OptionCase{"RelativeFolder", kUrl, {{"folder", "Downloads"}}, "folder is not an absolute path"},
        OptionCase{"DotFolder", kUrl, {{"folder", "./in"}}, "folder is not an absolute path"},
        OptionCase{"RelativeFilePath", kUrl, {{"file", "sub/out.bin"}}, "file is a relative path"},
        OptionCase{"ParentFilePath", kUrl, {{"file", "../../etc/x"}}, "file is a relative path"},
        // Header texts stay one header line.
        OptionCase{
            "RefererWithLineEnd", kUrl, {{"referer", "https://a/\r\nX-Evil: 1"}}, "-r (referer) holds a CR"},
        OptionCase{"CookieWithLineFeed", kUrl, {{"cookie", "a=1\nHost: b"}}, "-k (cookie) holds a CR"},
        // Texts are never cut to their field.
        OptionCase{
            "UrlTooLong", "http://127.0.0.1/" + std::string(1100, 'a'), {}, "the URL is longer than 1023"},
        OptionCase{
            "CookieTooLong", kUrl, {{"cookie", std::string(4096, 'c')}}, "-k (cookie) is longer than 4095"},
        OptionCase{"NameHintTooLong", kUrl, {{"name", std::string(4096, 'n')}}, "-f (name hint) is longer"},
        OptionCase{"CookieAtItsLimit", kUrl, {{"cookie", std::string(4095, 'c')}}, ""}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

}  // namespace
