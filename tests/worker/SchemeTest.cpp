// The worker's own line of defence: whatever URL it is given, it speaks
// http or https only, and a URL without a scheme is http:// for its
// origin rules too.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "WorkerFixture.h"
#include "support/SilentPort.h"
#include "worker/Redirects.h"

namespace {

struct OtherSchemeCase {
    const char* name;
    std::string prefix;  // then the silent port, or the whole URL when `path` is empty
    std::string path;
    // Stored in the worker as 1 or 0. Cases exist with both values, so the refusal is shown not to
    // depend on the redirect setting.
    bool followRedirects;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the struct. Without it a failing case would be shown as a dump of bytes.
void PrintTo(const OtherSchemeCase& c, std::ostream* os) {
    *os << c.name;
}

class OtherScheme : public WorkerFixture, public ::testing::WithParamInterface<OtherSchemeCase> {
protected:
    SilentPort silent;
};

TEST_P(OtherScheme, IsRefusedByLibcurlWithoutReadingOrConnecting) {
    const OtherSchemeCase& c = GetParam();
    // With no listening port the last check of this test, that nobody connected, would pass
    // without proving anything.
    ASSERT_NE(silent.port(), 0);
    worker->followRedirects.store(c.followRedirects ? 1 : 0);
    const std::string url = c.path.empty() ? c.prefix : c.prefix + std::to_string(silent.port()) + c.path;
    Load(url);
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(worker->lastResult.load(), CURLE_UNSUPPORTED_PROTOCOL);
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    EXPECT_EQ(worker->lastResult.load(), CURLE_UNSUPPORTED_PROTOCOL);
    // Had the file scheme been served, the text of /etc/hostname would have ended up in the output
    // file.
    EXPECT_EQ(StoredSize(), 0u);
    EXPECT_FALSE(silent.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OtherScheme,
    ::testing::Values(OtherSchemeCase{"File", "file:///etc/hostname", "", false},
                      OtherSchemeCase{"FileFollowingRedirects", "file:///etc/hostname", "", true},
                      OtherSchemeCase{"Dict", "dict://127.0.0.1:", "/d:word", false},
                      OtherSchemeCase{"Gopher", "gopher://127.0.0.1:", "/1x", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct JobUrlCase {
    const char* name;
    std::string (*spell)(const std::string& httpUrl);
};

void PrintTo(const JobUrlCase& c, std::ostream* os) {
    *os << c.name;
}

class JobUrlSpelling : public WorkerFixture, public ::testing::WithParamInterface<JobUrlCase> {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        // The test below needs the worker to follow two redirects, one within the origin and one
        // out of it.
        worker->followRedirects.store(1);
    }
    TestHttpServer other;  // the second origin: same host, another port
};

TEST_P(JobUrlSpelling, CredentialsGoToTheJobsOwnHostAndNoFurther) {
    server.SetRoute("/start", TestRoute::Redirect(302, "/same"));
    // This absolute address differs from the job's only in its port, which is enough to make it
    // another origin. The hop before it, "/same", is relative and stays at home.
    server.SetRoute("/same", TestRoute::Redirect(302, other.Url("/file.bin")));
    other.SetRoute("/file.bin", TestRoute::Pattern(500));
    Download(GetParam().spell(server.Url("/start")), "http://ref.example/", "sid=secret");
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(CheckBody(500), "");
    // Two per address: the header request and the data request each walk the chain from the job's
    // own URL.
    ASSERT_EQ(server.Requests("/start").size(), 2u);
    ASSERT_EQ(server.Requests("/same").size(), 2u);
    for (const RecordedRequest& r : server.Requests()) {
        EXPECT_EQ(r.cookie.value_or(""), "sid=secret") << r.target;
        EXPECT_EQ(r.referer.value_or(""), "http://ref.example/") << r.target;
    }
    // Asserted before the loop, because with no recorded requests the loop would check nothing and
    // the test would still pass.
    ASSERT_EQ(other.Requests("/file.bin").size(), 2u);
    for (const RecordedRequest& r : other.Requests()) {
        EXPECT_FALSE(r.cookie.has_value()) << r.method;
        EXPECT_FALSE(r.referer.has_value()) << r.method;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, JobUrlSpelling,
    ::testing::Values(JobUrlCase{"WithoutScheme", [](const std::string& u) { return u.substr(u.find("://") + 3); }},
                      JobUrlCase{"UpperCaseScheme", [](const std::string& u) { return "HTTP" + u.substr(4); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SchemeCase {
    const char* url;
    const char* scheme;
    bool http;
};

// The scheme as libcurl reads it: a ":" not followed by "/" is a port.
TEST(UrlScheme, IsReadAsLibcurlReadsIt) {
    const SchemeCase cases[] = {
        {"http://h/x", "http", true},
        {"HTTPS://h/x", "https", true},
        {"h/x", "", true},
        {"127.0.0.1:8080/x", "", true},
        {"localhost:8080", "", true},
        {"file:///etc/hostname", "file", false},
        {"File:/etc/hostname", "file", false},
        {"dict://h/d:x", "dict", false},
        {"ftp://h/x", "ftp", false},
        {"gopher://h/1", "gopher", false},
        {"svn+ssh://h/r", "svn+ssh", false},
        {"", "", true},
        {"://h/x", "", true},
    };
    for (const SchemeCase& c : cases) {
        EXPECT_EQ(UrlScheme(c.url), c.scheme) << c.url;
        EXPECT_EQ(IsHttpUrl(c.url), c.http) << c.url;
    }
}

// An origin is scheme, lower-case host and port, without the path. A port that is not written is
// filled in from the scheme: 80 for http, 443 for https.
TEST(UrlOrigin, UrlWithoutASchemeHasTheHttpOrigin) {
    EXPECT_EQ(UrlOrigin("127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(UrlOrigin("Example.COM/x"), "http://example.com:80");
    EXPECT_EQ(UrlOrigin("HTTPS://Example.com/x"), "https://example.com:443");
}

}  // namespace
