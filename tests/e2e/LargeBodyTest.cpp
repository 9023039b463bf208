// A body far beyond 4 GiB arrives byte-exact; the file is compared with
// the source in pieces, never held in memory whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ServerProcess.h"
#include "http/TestBody.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

namespace {

// Empty when `path` holds exactly `length` bytes of the test body.
std::string CompareInPieces(const std::string& path, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path;
    std::string piece(TestBody::kMaxSpan, '\0');
    std::uint64_t done = 0;
    std::string problem;
    while (problem.empty()) {
        const ssize_t got = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(done));
        if (got < 0) problem = "read failed";
        if (got <= 0) break;
        if (auto bad = TestBody::FirstMismatch(reinterpret_cast<const unsigned char*>(piece.data()),
                                               static_cast<std::uint64_t>(got), done))
            problem = "first wrong byte at " + std::to_string(done + *bad);
        done += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    if (problem.empty() && done != length) problem = "holds " + std::to_string(done) + " bytes";
    return problem;
}

// Bytes free for an unprivileged writer on the file system that holds `dir`.
std::uint64_t FreeBytes(const std::string& dir) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace

TEST(LargeBody, FiveGiBArriveByteExactWithADropOnTheWay) {
    constexpr std::uint64_t kLength = 5ull << 30;
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(kLength);
    route.dropAfter = (4ull << 30) + 12345;  // past the old 32-bit limit, then a resume
    http.SetRoute("/five.iso", route);
    const std::string out = install.dir() + "/out";
    // The body lands once on this disk (its hidden partial file is renamed,
    // never copied); without room for it the download could only fail.
    constexpr std::uint64_t kRoom = kLength + (1ull << 30);
    if (const std::uint64_t free = FreeBytes(install.dir()); free < kRoom)
        GTEST_SKIP() << "needs " << (kRoom >> 20) << " MiB free beside the test's installation, has " << (free >> 20);

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/five.iso")}, install.Env());
    ASSERT_EQ(client.exitCode, 1) << client.err;
    const std::string path = out + "/five.iso";
    // A download that ends leaves its row; one that ended without the file
    // says why there, so the test need not wait out its whole time.
    const std::string rows = install.exe() + ".rows";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(path) || std::filesystem::exists(rows); }, 540s));
    ASSERT_TRUE(std::filesystem::exists(path)) << "the download ended without its file: " << ReadFile(rows);
    EXPECT_EQ(CompareInPieces(path, kLength), "");
    const auto requests = http.Requests("/five.iso");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].range.value_or("-"), "bytes=4294979641-5368709120");
    std::filesystem::remove(path);

    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(15s).exitCode, 0);
}
