// The write callback fed chunks directly, as libcurl would, into a real
// output file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "worker/HeaderCallback.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"
#include "worker/WriteCallback.h"

namespace {

// Writes at most 7 bytes per call, as a file system under pressure may.
ssize_t ShortWrites(int fd, const void* data, std::size_t size, off_t offset) {
    return ::pwrite(fd, data, size < 7 ? size : 7, offset);
}

ssize_t DiskFull(int, const void*, std::size_t, off_t) {
    // errno is set as a real pwrite would set it, because the callback's writeError is expected to
    // hold this value.
    errno = ENOSPC;
    return -1;
}

// Calls the callbacks on the test's own thread, with no server or transfer. The worker is their
// user pointer, and the element size is 1, so a result equal to the chunk's length means the whole
// chunk was taken.
class WriteChunks : public ::testing::Test {
protected:
    void SetUp() override {
        logQueue = std::make_unique<TLogQueue>();
        dir = MakeTempDir("hopvane-write");
        fd = ::open((dir + "/body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        worker.SetJob("http://127.0.0.1/", "", "");
        worker.SetOutput(fd);
    }
    void TearDown() override {
        ::close(fd);
        RemoveTree(dir);
        logQueue.reset();
    }
    // Taken by value, so that data() gives the writable buffer the callback's signature asks for.
    std::size_t Write(std::string data) { return WriteCallback(data.data(), 1, data.size(), &worker); }
    std::size_t Header(std::string line) { return HeaderCallback(line.data(), 1, line.size(), &worker); }
    std::string Stored() const {
        struct stat st{};
        ::fstat(fd, &st);
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        // A failed pread returns -1, which as a size would be huge; max turns it into an empty
        // text.
        text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, text.data(), text.size(), 0))));
        return text;
    }
    std::string dir;
    int fd = -1;
    TThreadCurl worker{true};
};

TEST_F(WriteChunks, AppendsEachChunkAtWriteOffset) {
    EXPECT_EQ(Write("0123456789"), 10u);
    EXPECT_EQ(Write("abcde"), 5u);
    EXPECT_EQ(worker.lastByte.load(), 15u);
    EXPECT_EQ(worker.writeOffset.load(), 15u);
    EXPECT_EQ(worker.status.load(), CURL_RECEIVING);
    EXPECT_EQ(Stored(), "0123456789abcde");
}

TEST_F(WriteChunks, ChunkLandsAtTheOffsetOfAResume) {
    ASSERT_EQ(Write("0123456789"), 10u);
    // A resume moves both counters back but does not cut the file: four bytes from 4 reach 8, and
    // the old "89" stays behind them.
    worker.writeOffset.store(4);
    worker.lastByte.store(4);
    EXPECT_EQ(Write("WXYZ"), 4u);
    EXPECT_EQ(worker.lastByte.load(), 8u);
    EXPECT_EQ(Stored(), "0123WXYZ89");
}

TEST_F(WriteChunks, BodyLongerThanItsLengthIsStoredWhole) {
    Header("Content-Length: 4\r\n");
    EXPECT_EQ(Write("abcdefgh"), 8u);
    EXPECT_EQ(worker.lastByte.load(), 8u);
    EXPECT_EQ(Stored(), "abcdefgh");
}

TEST_F(WriteChunks, ShortWritesAreCarriedOnToTheWholeChunk) {
    // The 31-byte chunk needs five calls, four of 7 bytes and one of 3, each at its own offset.
    worker.settings.writeAt = &ShortWrites;
    const std::string chunk = "a chunk longer than seven bytes";
    EXPECT_EQ(Write(chunk), chunk.size());
    EXPECT_EQ(Stored(), chunk);
}

TEST_F(WriteChunks, FailedWriteKeepsTheCountersAndRecordsTheError) {
    Write("abc");
    worker.settings.writeAt = &DiskFull;
    // Any result other than the chunk's length makes libcurl end the transfer with a write error.
    // The counters stay at the 3 bytes of "abc", so they still match the file.
    EXPECT_EQ(Write("defgh"), 0u);
    EXPECT_EQ(worker.writeError.load(), ENOSPC);
    EXPECT_EQ(worker.lastByte.load(), 3u);
    EXPECT_EQ(worker.writeOffset.load(), 3u);
    EXPECT_EQ(worker.status.load(), CURL_RECEIVING);
    EXPECT_EQ(Stored(), "abc");
}

TEST_F(WriteChunks, WithoutAnOutputNothingIsTakenForStored) {
    worker.SetJob("http://127.0.0.1/", "", "");  // clears the output
    EXPECT_EQ(Write("abc"), 0u);
    EXPECT_EQ(worker.writeError.load(), EBADF);
    EXPECT_EQ(worker.lastByte.load(), 0u);
}

TEST_F(WriteChunks, CountsPastFourGiB) {
    // Starts at 5368709117, already more than 32 bits can hold, so a narrower counter anywhere on
    // the way would show. The file's size is read with fstat, as Stored would need over 5 GiB of
    // memory.
    const std::uint64_t at = (5ull << 30) - 3;
    worker.writeOffset.store(at);
    worker.lastByte.store(at);
    EXPECT_EQ(Write("0123456789"), 10u);
    EXPECT_EQ(worker.lastByte.load(), at + 10);
    EXPECT_EQ(worker.writeOffset.load(), at + 10);
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), at + 10);  // sparse below
}

TEST_F(WriteChunks, SyncReportsAdvanceAfterEnoughBytes) {
    std::vector<std::uint64_t> synced;
    worker.settings.syncEveryBytes = 10;
    // An hour keeps the time limit out of this test, so that only the byte count can bring a
    // report.
    worker.settings.syncEvery = std::chrono::hours(1);
    worker.SetOutput(fd, [&](std::uint64_t bytes, std::uint64_t, const std::string&) { synced.push_back(bytes); });
    Write("01234");
    EXPECT_TRUE(synced.empty());
    Write("56789ab");
    Write("c");
    Write("defghijklmnop");
    // The reports carry running totals. 5 bytes are too few; 12 brings the first report; 13 is
    // only 1 past it; 26 is 14 past it and brings the second.
    EXPECT_EQ(synced, (std::vector<std::uint64_t>{12, 26}));
}

}  // namespace
