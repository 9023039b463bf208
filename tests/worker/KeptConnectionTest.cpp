// Kept connections: a download's header and data requests, and the later
// downloads from the same host, go over the connection the server keeps
// open; over HTTPS that is one TLS handshake for all of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TlsRelay.h"
#include "WorkerFixture.h"

namespace {

struct KeptCase {
    const char* name;
    bool https;
    bool serverKeepsAlive;
    int jobs;
    int connections;  // TCP connections the server accepted, also TLS handshakes
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

class Connections : public WorkerFixture, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(Connections, AreOpenedOnlyWhenTheServerClosedTheLastOne) {
    const KeptCase& c = GetParam();
    server.SetKeepAlive(c.serverKeepsAlive);
    std::unique_ptr<TlsRelay> tls;
    if (c.https) {
        tls = std::make_unique<TlsRelay>(server.port());
        ASSERT_NE(tls->port(), 0) << tls->error();
        worker->settings.caFile = tls->certFile();
    }
    for (int job = 0; job < c.jobs; ++job) {
        const std::string path = "/job" + std::to_string(job);
        // Each body longer than the one before: the shared output file then
        // holds only this job's bytes in the range checked.
        const std::uint64_t length = 70000 + static_cast<std::uint64_t>(job) * 1000;
        server.SetRoute(path, TestRoute::Pattern(length));
        EXPECT_EQ(Download(c.https ? tls->Url(path) : server.Url(path)), 1) << path;
        EXPECT_EQ(worker->failed.load(), 0) << path;
        EXPECT_EQ(worker->lastResult.load(), 0) << path;
        EXPECT_EQ(CheckBody(length), "") << path;
        if (::testing::Test::HasFailure()) {
            for (const auto& line : Log()) ADD_FAILURE() << line;
            return;
        }
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(2 * c.jobs));
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, i % 2 == 0 ? "HEAD" : "GET");
    EXPECT_EQ(server.Connections(), c.connections);
    if (tls) {
        EXPECT_EQ(tls->Handshakes(), c.connections);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Connections,
    ::testing::Values(KeptCase{"HttpJobHeaderAndBodyShareOne", false, true, 1, 1},
                      KeptCase{"HttpJobsFromOneHostShareOne", false, true, 2, 1},
                      KeptCase{"HttpManyJobsShareOne", false, true, 20, 1},
                      KeptCase{"HttpsJobDoesOneHandshake", true, true, 1, 1},
                      KeptCase{"HttpsJobsFromOneHostDoOneHandshake", true, true, 3, 1},
                      // The count is real: a server that closes gets a new
                      // connection for every request.
                      KeptCase{"ClosingServerGetsOnePerRequest", false, false, 2, 4},
                      KeptCase{"ClosingHttpsServerGetsOneHandshakePerRequest", true, false, 2, 4}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// A resume after a dropped body is a new request on a new connection; the
// kept one is never used for bytes it did not finish.
using KeptConnection = WorkerFixture;

TEST_F(KeptConnection, DroppedBodyIsResumedOnAFreshConnection) {
    server.SetKeepAlive(true);
    TestRoute route = TestRoute::Pattern(300000);
    route.dropAfter = 100000;
    server.SetRoute("/drop", route);
    EXPECT_EQ(Download(server.Url("/drop")), 2);
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(CheckBody(300000), "");
    // HEAD and the dropped GET on the first connection, the resume on a second.
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Connections(), 2);
}

}  // namespace
