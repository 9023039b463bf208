// A resource that changes on the server while its download is under way:
// the bytes of two versions are never joined into one file, and a length
// that changes before anything is kept is simply taken.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WorkerFixture.h"

namespace {

constexpr std::uint64_t kNewVersion = 7;  // TestRoute::version of the changed resource
constexpr const char* kChangedLine = "resource changed on the server, starting again from byte 0";
constexpr const char* kDate1 = "Tue, 01 Dec 2026 10:00:00 GMT";
constexpr const char* kDate2 = "Wed, 02 Dec 2026 11:00:00 GMT";

// "RANGE|IF-RANGE" of every GET of `path`, "-" for a header not sent.
std::vector<std::string> GetsSent(const TestHttpServer& server, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server.Requests(path)) {
        if (r.method == "GET") out.push_back(r.range.value_or("-") + "|" + r.ifRange.value_or("-"));
    }
    return out;
}

// The resource is 5000 bytes when the download starts; its first GET is
// cut after 3000 bytes, and every request after that GET meets the
// changed resource.
struct ChangeCase {
    const char* name;
    std::string etag1, lastModified1;  // before the change
    std::string etag2, lastModified2;  // after it
    std::uint64_t length2;
    bool ignoresIfRange;               // the server after the change
    std::vector<std::string> gets;     // what the worker must send
    bool changedLine;                  // the restart from 0 is logged
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangeBetweenRequests : public WorkerFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeBetweenRequests, StoresOnlyTheNewVersionWhole) {
    const ChangeCase& c = GetParam();
    auto after = std::make_shared<TestRoute>(TestRoute::Pattern(c.length2));
    after->version = kNewVersion;
    after->etag = c.etag2;
    after->lastModified = c.lastModified2;
    after->ignoreIfRange = c.ignoresIfRange;
    TestRoute before = TestRoute::Pattern(5000);
    before.etag = c.etag1;
    before.lastModified = c.lastModified1;
    before.dropAfter = 3000;
    before.changed = after;
    before.changeAfter = 2;  // the HEAD and the first GET
    server.SetRoute("/f", before);

    Download(server.Url("/f"));
    EXPECT_EQ(GetsSent(server, "/f"), c.gets);
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(worker->contentLength.load(), c.length2);
    EXPECT_EQ(worker->lastByte.load(), c.length2);
    EXPECT_EQ(CheckBody(c.length2, kNewVersion), "");
    EXPECT_EQ(Logged(kChangedLine), c.changedLine);
    // What a resume record would name from now on: the version on disk.
    EXPECT_EQ(worker->Validator(), c.lastModified2.empty() || c.etag2.rfind("\"", 0) == 0 ? c.etag2 : c.lastModified2);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ChangeBetweenRequests,
    ::testing::Values(
        ChangeCase{"StrongETagHonoured", "\"v1\"", "", "\"v2\"", "", 5000, false,
                   {"bytes=0-5000|-", "bytes=3000-5000|\"v1\""}, false},
        ChangeCase{"StrongETagIgnoredByTheServer", "\"v1\"", "", "\"v2\"", "", 5000, true,
                   {"bytes=0-5000|-", "bytes=3000-5000|\"v1\"", "bytes=0-5000|-"}, true},
        ChangeCase{"WeakETagIsNeverSent", "W/\"v1\"", "", "W/\"v2\"", "", 5000, false,
                   {"bytes=0-5000|-", "bytes=3000-5000|-", "bytes=0-5000|-"}, true},
        ChangeCase{"WeakETagLeavesItToLastModified", "W/\"v1\"", kDate1, "W/\"v2\"", kDate2, 5000, false,
                   {"bytes=0-5000|-", std::string("bytes=3000-5000|") + kDate1}, false},
        ChangeCase{"ShorterAndIfRangeHonoured", "\"v1\"", "", "\"v2\"", "", 4000, false,
                   {"bytes=0-5000|-", "bytes=3000-5000|\"v1\""}, false},
        ChangeCase{"NewLengthUnderTheSameETag", "\"v1\"", "", "\"v1\"", "", 6000, false,
                   {"bytes=0-5000|-", "bytes=3000-5000|\"v1\"", "bytes=0-6000|-"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

using ChangeWithinRun = WorkerFixture;

TEST_F(ChangeWithinRun, UnchangedResourceIsResumedUnderItsOwnValidator) {
    TestRoute route = TestRoute::Pattern(5000);
    route.etag = "\"v1\"";
    route.dropAfter = 3000;
    server.SetRoute("/same", route);
    EXPECT_EQ(Download(server.Url("/same")), 2);
    EXPECT_EQ(GetsSent(server, "/same"), (std::vector<std::string>{"bytes=0-5000|-", "bytes=3000-5000|\"v1\""}));
    EXPECT_EQ(CheckBody(5000), "");
    EXPECT_FALSE(Logged(kChangedLine));
}

TEST_F(ChangeWithinRun, FirstDataResponseGivesTheValidatorOfTheResumes) {
    // The header request still met the old version; the bytes kept are the GET's.
    auto after = std::make_shared<TestRoute>(TestRoute::Pattern(5000));
    after->version = kNewVersion;
    after->etag = "\"v2\"";
    after->dropAfter = 3000;
    TestRoute before = TestRoute::Pattern(5000);
    before.etag = "\"v1\"";
    before.changed = after;
    server.SetRoute("/g", before);
    EXPECT_EQ(Download(server.Url("/g")), 2);
    EXPECT_EQ(GetsSent(server, "/g"), (std::vector<std::string>{"bytes=0-5000|-", "bytes=3000-5000|\"v2\""}));
    EXPECT_EQ(CheckBody(5000, kNewVersion), "");
}

// The first data request, before any byte is kept, meets another length
// than the header request announced (or none was announced).
struct FirstAnswerCase {
    const char* name;
    TestRoute before;  // answers the first `changeAfter` requests
    int changeAfter;
    std::optional<TestRoute> after;  // answers every later one
    std::vector<std::string> gets;
    std::uint64_t length;  // the download's length in the end; 0: none kept
    std::string line;      // logged on the way
};

void PrintTo(const FirstAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

TestRoute WithETag(TestRoute route, std::string etag) {
    route.etag = std::move(etag);
    return route;
}

TestRoute Unsized(std::uint64_t length, std::optional<std::pair<std::uint64_t, std::uint64_t>> partial) {
    TestRoute route = TestRoute::Pattern(length);
    route.framing = TestRoute::Framing::CloseDelimited;
    route.partialAnswer = partial;
    return route;
}

class FirstAnswer : public WorkerFixture, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(FirstAnswer, IsTakenForWhatItIs) {
    const FirstAnswerCase& c = GetParam();
    TestRoute route = c.before;
    if (c.after) {
        route.changed = std::make_shared<TestRoute>(*c.after);
        route.changeAfter = c.changeAfter;
    }
    server.SetRoute("/a", route);
    Download(server.Url("/a"));
    EXPECT_EQ(GetsSent(server, "/a"), c.gets);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    EXPECT_EQ(worker->contentLength.load(), c.length);
    EXPECT_EQ(worker->lastByte.load(), c.length);
    EXPECT_EQ(StoredSize(), c.length);
    EXPECT_EQ(CheckBody(c.length), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FirstAnswer,
    ::testing::Values(
        FirstAnswerCase{"GrownSinceTheHeaderRequest", WithETag(TestRoute::Pattern(5000), "\"v1\""), 1,
                        WithETag(TestRoute::Pattern(8000), "\"v2\""),
                        {"bytes=0-5000|-", "bytes=5001-8000|\"v2\""}, 8000,
                        "length changed on the server: 8000 bytes"},
        FirstAnswerCase{"ShrunkSinceTheHeaderRequest", WithETag(TestRoute::Pattern(5000), "\"v1\""), 1,
                        WithETag(TestRoute::Pattern(4000), "\"v2\""), {"bytes=0-5000|-"}, 4000,
                        "length changed on the server: 4000 bytes"},
        FirstAnswerCase{"ShrunkAndTheRangeIgnored", WithETag(TestRoute::Pattern(5000), "\"v1\""), 1,
                        [] {
                            TestRoute whole = WithETag(TestRoute::Pattern(4000), "\"v2\"");
                            whole.honourRange = false;
                            return whole;
                        }(),
                        {"bytes=0-5000|-"}, 4000, "length changed on the server: 4000 bytes"},
        // No length announced, so no range asked: a 206 is still checked.
        FirstAnswerCase{"UnaskedPartialFromZeroGivesTheLength", Unsized(1000, std::make_pair(0ull, 499ull)), 2,
                        TestRoute::Pattern(1000), {"-|-", "bytes=500-1000|-"}, 1000,
                        "length from Content-Range: 1000 bytes"},
        FirstAnswerCase{"UnaskedPartialElsewhereIsRefused", Unsized(1000, std::make_pair(500ull, 999ull)), 0,
                        std::nullopt, {"-|-"}, 0, "ERROR: server sent bytes 500-999, asked from 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
