// Only web downloads: a job whose URL names another scheme is refused at
// the first step, before any request, and the queue goes on; a URL without
// a scheme is taken as http://.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/SilentPort.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"

namespace fs = std::filesystem;

namespace {

// Posts URLs of other schemes to a running window and checks that they end as failed without a
// connection, a file or a blocked queue. Refused URLs with a host point at a local port that notes
// connections, and an ordinary HTTP job posted afterwards shows that the queue still moves. A
// second fixture downloads from the test server through URLs with no scheme or an upper-case one.
struct RefusedCase {
    const char* name;
    std::string prefix;  // then the silent port
    std::string path;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedScheme : public ServerForm, public ::testing::WithParamInterface<RefusedCase> {
protected:
    std::string Url() const {
        const RefusedCase& c = GetParam();
        return c.prefix.empty() ? c.path : c.prefix + std::to_string(silent.port()) + c.path;
    }
    SilentPort silent;
    TestHttpServer http;
};

TEST_P(RefusedScheme, IsRefusedAtTheFirstStepWithoutARequestAndTheQueueGoesOn) {
    // Without a real port the last check, that nothing connected, would prove nothing.
    ASSERT_NE(silent.port(), 0);
    http.SetRoute("/next.bin", TestRoute::Pattern(700));
    const std::string url = Url();
    Post({url, "", "", OutDir()});
    const QString refusal = QStringLiteral("ERROR: only http and https URLs can be downloaded: ") + From8Bit(url);
    // Taken in, dispatched and refused within a few passes, ending as failed.
    for (int i = 0; i < 5 && !NewLog().contains(refusal); ++i) Tick();
    EXPECT_TRUE(InOrder(NewLog(), {"download step 1", refusal}));
    EXPECT_EQ(form->progressColumn.speedLine.Caption(), QStringLiteral("failed"));
    // Idle again, so the refused job does not keep its place and the next one can start.
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    Post({http.Url("/next.bin"), "", "", OutDir()});
    ASSERT_GT(RunToIdle(), 0);

    EXPECT_TRUE(InOrder(NewLog(), {refusal, "download step 1", "download step 2", "download step 3",
                                   QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/next.bin")}));
    // Only the second job may reach step 2. A count of 2 would mean that the refused one went past
    // its first step.
    EXPECT_EQ(NewLog().count(QStringLiteral("download step 2")), 1) << "the refused job went on";
    EXPECT_TRUE(BodyIs(OutDir() + "/next.bin", 700));
    std::size_t entries = 0;
    // The entry itself is not used, only counted, and maybe_unused keeps the compiler from warning
    // about it.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(OutDir())) ++entries;
    EXPECT_EQ(entries, 1u) << "something of the refused job reached the download folder";
    // Checked last, after the other job has run, so a late connection would be seen too.
    EXPECT_FALSE(silent.Connected()) << "a connection was opened for the refused job";
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, RefusedScheme,
    ::testing::Values(RefusedCase{"File", "", "file:///etc/hostname"},
                      RefusedCase{"FileUpperCase", "", "FILE:///etc/hostname"},
                      RefusedCase{"Dict", "dict://127.0.0.1:", "/d:word"},
                      RefusedCase{"Ftp", "ftp://127.0.0.1:", "/x.bin"},
                      RefusedCase{"Gopher", "gopher://127.0.0.1:", "/1x.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds a function instead of a URL, because the server's port is not known when the cases are
// listed. Lambdas without captures convert to this pointer.
struct AcceptedCase {
    const char* name;
    std::string (*url)(const std::string& httpUrl);
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedScheme : public ServerForm, public ::testing::WithParamInterface<AcceptedCase> {
protected:
    TestHttpServer http;
};

TEST_P(AcceptedScheme, IsDownloadedAsHttp) {
    http.SetRoute("/file.bin", TestRoute::Pattern(900));
    Download(GetParam().url(http.Url("/file.bin")));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(BodyIs(OutDir() + "/file.bin", 900)) << NewLog().join('\n').toStdString();
    EXPECT_FALSE(NewLog().join('\n').contains(QStringLiteral("ERROR")));
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, AcceptedScheme,
    ::testing::Values(AcceptedCase{"NoScheme", [](const std::string& u) { return u.substr(u.find("://") + 3); }},
                      AcceptedCase{"HttpUpperCase", [](const std::string& u) { return "HTTP" + u.substr(4); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
