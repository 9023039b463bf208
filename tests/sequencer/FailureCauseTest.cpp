// A failed download names its cause in words where the user sees it (the
// progress column; the notification takes the same words), while the log
// keeps libcurl's own text. Real worker, real test server.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include <QLabel>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"
#include "worker/UThreadCurl.h"

namespace {

ssize_t FullDisk(int, const void*, std::size_t, off_t) {
    errno = ENOSPC;
    return -1;
}

ssize_t BrokenDisk(int, const void*, std::size_t, off_t) {
    errno = EIO;
    return -1;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

struct CauseCase {
    const char* name;
    // Lays out the server and the worker's settings; returns the URL.
    std::string (*setUp)(TestHttpServer& http, TTransferSettings& settings);
    std::string words;
    // libcurl's result whose text the log keeps; CURLE_OK where the request
    // itself ended well (a body is written after its request when small).
    CURLcode logged;
};

void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureCause : public ServerForm, public ::testing::WithParamInterface<CauseCase> {
protected:
    TestHttpServer http;
};

TEST_P(FailureCause, IsShownInWordsAndTheLogKeepsLibcurlsText) {
    const CauseCase& c = GetParam();
    const std::string url = c.setUp(http, form->Downloads().transferSettings);
    Download(url);
    ASSERT_GT(RunToIdle(), 0) << NewLog().join('\n').toStdString();
    EXPECT_EQ(form->progressColumn.speedLine.Caption(), QStringLiteral("failed"));
    EXPECT_EQ(form->progressColumn.leftLine.Caption(), From8Bit(c.words));
    EXPECT_EQ(form->progressColumn.leftLine.widget()->toolTip(), From8Bit(c.words));
    if (c.logged != CURLE_OK) {
        const QString text = QString::fromUtf8(curl_easy_strerror(c.logged));
        EXPECT_TRUE(NewLog().contains(QStringLiteral("Err: ") + text)) << NewLog().join('\n').toStdString();
        EXPECT_FALSE(form->progressColumn.leftLine.Caption().contains(text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailureCause,
    ::testing::Values(
        CauseCase{"NotFound",
                  [](TestHttpServer& http, TTransferSettings&) {
                      http.SetRoute("/gone.bin", TestRoute::Error(404));
                      return http.Url("/gone.bin");
                  },
                  "HTTP 404 Not Found", CURLE_OK},
        // Every resume is answered from another byte than asked: refused,
        // which libcurl reports as its write error.
        CauseCase{"ResumeWithBytesThatDoNotFit",
                  [](TestHttpServer& http, TTransferSettings&) {
                      TestRoute route = TestRoute::Pattern(30000);
                      route.dropAfter = 10000;
                      route.resumeShift = 100;
                      http.SetRoute("/shifted.bin", route);
                      return http.Url("/shifted.bin");
                  },
                  "the server sent bytes that do not fit", CURLE_WRITE_ERROR},
        CauseCase{"FullDisk",
                  [](TestHttpServer& http, TTransferSettings& settings) {
                      settings.writeAt = &FullDisk;
                      http.SetRoute("/full.bin", TestRoute::Pattern(300000));
                      return http.Url("/full.bin");
                  },
                  "not enough disk space", CURLE_OK},
        CauseCase{"BrokenDisk",
                  [](TestHttpServer& http, TTransferSettings& settings) {
                      settings.writeAt = &BrokenDisk;
                      http.SetRoute("/broken.bin", TestRoute::Pattern(300000));
                      return http.Url("/broken.bin");
                  },
                  std::string("the file could not be written: ") + std::strerror(EIO), CURLE_OK},
        CauseCase{"DropsBeforeEveryBody",
                  [](TestHttpServer& http, TTransferSettings&) {
                      TestRoute route = TestRoute::Pattern(1000);
                      route.dropAfter = 0;
                      route.dropOn = TestRoute::DropOn::EveryGet;
                      http.SetRoute("/dead.bin", route);
                      return http.Url("/dead.bin");
                  },
                  "no progress after 10 tries", CURLE_PARTIAL_FILE},
        CauseCase{"NothingListens",
                  [](TestHttpServer&, TTransferSettings&) {
                      return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.bin";
                  },
                  "the server could not be reached", CURLE_COULDNT_CONNECT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
