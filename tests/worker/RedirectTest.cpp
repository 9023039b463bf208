// Redirects followed by the worker when the user asks for it: hops logged,
// credentials kept to the job's origin, HTTPS never given up for HTTP, and
// chains that are too long or go round in circles refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TlsRelay.h"
#include "WorkerFixture.h"

namespace {

// Drives the worker through redirecting routes on one or two local HTTP servers, then checks its
// counters, its log, the stored body and the requests the servers recorded. Following is off
// unless asked for, so SetUp switches it on once the base fixture is up; the last test uses the
// base fixture directly to show the default. A download sends a header request and then data
// requests, and each of them walks the redirect chain afresh from the job's URL. Download returns
// the number of data requests, so 0 means the header request already ended the job.
class FollowRedirects : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        worker->followRedirects.store(1);
    }
    // The second origin: same host, another port.
    TestHttpServer other;
};

class FollowedCode : public FollowRedirects, public ::testing::WithParamInterface<int> {};

TEST_P(FollowedCode, ReachesTheTargetLogsTheHopAndDoesNotFail) {
    // The redirect stands for both HEAD and GET, so the status under test is met twice in one
    // download.
    server.SetRoute("/moved", TestRoute::Redirect(GetParam(), server.Url("/target.bin")));
    server.SetRoute("/target.bin", TestRoute::Pattern(3000));
    EXPECT_EQ(Download(server.Url("/moved")), 1);
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(worker->httpCode.load(), 206);  // the target's answer to the range
    EXPECT_EQ(worker->contentLength.load(), 3000u);  // not the redirect's own length
    EXPECT_EQ(CheckBody(3000), "");
    EXPECT_EQ(worker->LastUrl(), server.Url("/target.bin"));
    // One hop per request: the header request and the data request.
    EXPECT_EQ(LinesStartingWith("Redirect: "),
              std::vector<std::string>(2, "Redirect: " + server.Url("/target.bin")));
    EXPECT_TRUE(LinesStartingWith("ERROR").empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, FollowedCode, ::testing::Values(301, 302, 303, 307, 308),
                         [](const auto& info) { return "Status" + std::to_string(info.param); });

TEST_F(FollowRedirects, CookieAndRefererGoOnlyToTheJobsOrigin) {
    // Together the two routes make a chain that stays on the origin for its first hop and leaves
    // it on the second.
    server.SetRoute("/start", TestRoute::Redirect(302, "/same"));  // relative: resolved on the hop's URL
    server.SetRoute("/same", TestRoute::Redirect(302, other.Url("/file.bin")));
    other.SetRoute("/file.bin", TestRoute::Pattern(500));
    Download(server.Url("/start"), "http://ref.example/", "sid=secret");
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(CheckBody(500), "");
    // Two requests are the HEAD and the GET, each having passed through /start first. The loop
    // below therefore covers four requests, and the relative hop must not cost them the cookie or
    // the referer.
    ASSERT_EQ(server.Requests("/same").size(), 2u);
    for (const RecordedRequest& r : server.Requests()) {
        EXPECT_EQ(r.cookie.value_or(""), "sid=secret") << r.target;
        EXPECT_EQ(r.referer.value_or(""), "http://ref.example/") << r.target;
    }
    ASSERT_EQ(other.Requests("/file.bin").size(), 2u);
    // Only the port differs between the two servers, yet that is enough to make this another
    // origin: neither header may arrive, on the HEAD or on the GET.
    for (const RecordedRequest& r : other.Requests()) {
        EXPECT_FALSE(r.cookie.has_value()) << r.method;
        EXPECT_FALSE(r.referer.has_value()) << r.method;
    }
    EXPECT_EQ(worker->LastUrl(), other.Url("/file.bin"));
}

TEST_F(FollowRedirects, ResumeRequestsStartAgainFromTheJobsUrl) {
    server.SetRoute("/short", TestRoute::Redirect(302, other.Url("/body.bin")));
    TestRoute dropped = TestRoute::Pattern(40000);
    // The first GET breaks off after 15000 of 40000 bytes, which forces one resume and so a second
    // data request.
    dropped.dropAfter = 15000;
    other.SetRoute("/body.bin", dropped);
    EXPECT_EQ(Download(server.Url("/short")), 2);
    EXPECT_EQ(CheckBody(40000), "");
    // HEAD, the first GET and the resume each begin at the job's URL.
    EXPECT_EQ(server.Requests("/short").size(), 3u);
    const auto data = other.Requests("/body.bin");
    ASSERT_EQ(data.size(), 3u);
    // Index 2 is the resume, after the HEAD and the dropped GET. It starts at the 15000 bytes
    // already stored, so the range survives the hop to the other server.
    EXPECT_EQ(data[2].range.value_or(""), "bytes=15000-40000");
}

TEST_F(FollowRedirects, TenHopsAreFollowedAnEleventhEndsTheDownload) {
    // Ten redirects, /ten0 to /ten9, lead to the body at /ten10. The HEAD and the GET follow ten
    // hops each and both succeed, so the limit applies to one request and not to the whole
    // download.
    for (int i = 0; i < 10; ++i)
        server.SetRoute("/ten" + std::to_string(i), TestRoute::Redirect(302, "/ten" + std::to_string(i + 1)));
    server.SetRoute("/ten10", TestRoute::Pattern(100));
    Download(server.Url("/ten0"));
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(CheckBody(100), "");

    // One redirect more: /eleven10 is reached by the tenth hop and itself redirects, which would
    // be the eleventh.
    for (int i = 0; i < 11; ++i)
        server.SetRoute("/eleven" + std::to_string(i), TestRoute::Redirect(302, "/eleven" + std::to_string(i + 1)));
    server.SetRoute("/eleven11", TestRoute::Pattern(100));
    EXPECT_EQ(Download(server.Url("/eleven0")), 0);
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_TRUE(Logged("ERROR: too many redirects"));
    // The refused target is never contacted, and the last permitted one is seen once, by the HEAD
    // alone, because no data request follows a failed header request.
    EXPECT_TRUE(server.Requests("/eleven11").empty());
    EXPECT_EQ(server.Requests("/eleven10").size(), 1u);
}

TEST_F(FollowRedirects, ALoopEndsTheDownloadAtOnce) {
    server.SetRoute("/ping", TestRoute::Redirect(302, other.Url("/pong")));
    other.SetRoute("/pong", TestRoute::Redirect(302, server.Url("/ping")));
    EXPECT_EQ(Download(server.Url("/ping")), 0);
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_TRUE(Logged("ERROR: too many redirects"));
    // One request to each server shows that the circle is noticed when /ping comes up a second
    // time, not after ten hops have been used up. The log line is the same as for a chain that is
    // too long.
    EXPECT_EQ(server.Requests("/ping").size(), 1u);
    EXPECT_EQ(other.Requests("/pong").size(), 1u);
}

struct RefusedCase {
    const char* name;
    int status;
    std::string location;  // empty: the answer has no Location
    std::string line;      // the error line, empty for none
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnfollowableRedirect : public FollowRedirects, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UnfollowableRedirect, FailsTheDownloadWithTheRedirectsStatus) {
    // An empty location selects a plain error answer, since a redirect route would carry a
    // Location header.
    TestRoute route = GetParam().location.empty() ? TestRoute::Error(GetParam().status)
                                                  : TestRoute::Redirect(GetParam().status, GetParam().location);
    server.SetRoute("/odd", route);
    EXPECT_EQ(Download(server.Url("/odd")), 0);
    EXPECT_EQ(worker->failed.load(), 1);
    // The redirect's own status stays visible as the result, because no later answer replaces it.
    EXPECT_EQ(worker->httpCode.load(), GetParam().status);
    // The job ends at the HEAD. A refused target is not logged as a hop either, so "Redirect: "
    // lines stand for hops really taken.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(LinesStartingWith("Redirect: ").empty());
    if (!GetParam().line.empty()) {
        EXPECT_TRUE(Logged(GetParam().line));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnfollowableRedirect,
    ::testing::Values(RefusedCase{"WithoutLocation", 302, "", ""},
                      RefusedCase{"ToALocalFile", 302, "file:///etc/passwd",
                                  "ERROR: redirect to a scheme other than HTTP(S) refused"},
                      RefusedCase{"ToFtp", 301, "ftp://127.0.0.1/x", "ERROR: redirect to a scheme other than HTTP(S) refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FollowRedirects, HttpsIsFollowedToHttpsButNeverToPlainHttp) {
    // The relay puts TLS in front of the same plain server, so routes set on `server` are
    // reachable over both schemes.
    TlsRelay tls(server.port());
    ASSERT_NE(tls.port(), 0) << tls.error();
    // The relay's certificate has to be the worker's CA file before the first download, or the
    // handshake would not verify.
    worker->settings.caFile = tls.certFile();
    server.SetRoute("/secure", TestRoute::Redirect(302, tls.Url("/secure.bin")));
    server.SetRoute("/secure.bin", TestRoute::Pattern(700));
    Download(tls.Url("/secure"));
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(CheckBody(700), "");

    // The plain target lives on the second server so that its empty request list proves nothing
    // was sent over HTTP.
    server.SetRoute("/downgrade", TestRoute::Redirect(302, other.Url("/plain.bin")));
    other.SetRoute("/plain.bin", TestRoute::Pattern(700));
    EXPECT_EQ(Download(tls.Url("/downgrade")), 0);
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_TRUE(Logged("ERROR: redirect from HTTPS to HTTP refused"));
    EXPECT_TRUE(other.Requests().empty());
}

TEST_F(WorkerFixture, RedirectIsNotFollowedUnlessAskedFor) {
    TestHttpServer other;
    server.SetRoute("/moved", TestRoute::Redirect(302, other.Url("/target")));
    other.SetRoute("/target", TestRoute::Pattern(100));
    EXPECT_EQ(Download(server.Url("/moved")), 0);
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_EQ(worker->httpCode.load(), 302);
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_TRUE(LinesStartingWith("Redirect: ").empty());
    // LastUrl is filled by a followed hop; without one it stays empty instead of repeating the
    // job's URL.
    EXPECT_EQ(worker->LastUrl(), "");
}

}  // namespace
