// The write callback fed chunks directly, as libcurl would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "worker/HeaderCallback.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"
#include "worker/WriteCallback.h"

namespace {

int resizeCalls = 0;
bool refuseResize = false;
void* CountingResize(void* block, std::size_t size) {
    ++resizeCalls;
    return refuseResize ? nullptr : std::realloc(block, size);
}

class WriteChunks : public ::testing::Test {
protected:
    void SetUp() override {
        logQueue = std::make_unique<TLogQueue>();
        worker.settings.resizeBlock = &CountingResize;
        worker.SetJob("http://127.0.0.1/", "", "");
        resizeCalls = 0;
        refuseResize = false;
    }
    void TearDown() override {
        worker.ReleaseBuffer();
        logQueue.reset();
    }
    std::size_t Write(std::string data) {
        return WriteCallback(data.data(), 1, data.size(), &worker);
    }
    std::size_t Header(std::string line) {
        return HeaderCallback(line.data(), 1, line.size(), &worker);
    }
    std::string Stored() const {
        return std::string(reinterpret_cast<const char*>(worker.buffer.load()), worker.lastByte.load());
    }
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        std::string l;
        while (logQueue->TakeFirst(&l)) out.push_back(l);
        return out;
    }
    TThreadCurl worker{true};
};

const char kNoMemory[] = "not enough memory (realloc returned NULL)\n";

TEST_F(WriteChunks, GrowsToExactlyWhatIsNeeded) {
    EXPECT_EQ(Write("0123456789"), 10u);
    EXPECT_EQ(worker.bufferSize.load(), 11u);
    EXPECT_EQ(Write("abcde"), 5u);
    EXPECT_EQ(worker.bufferSize.load(), 16u);
    EXPECT_EQ(worker.lastByte.load(), 15u);
    EXPECT_EQ(worker.writeOffset.load(), 15u);
    EXPECT_EQ(worker.status.load(), CURL_RECEIVING);
    EXPECT_EQ(Stored(), "0123456789abcde");
}

TEST_F(WriteChunks, KnownLengthIsStoredWithoutFurtherResizing) {
    Header("Content-Length: 3000\r\n");
    EXPECT_EQ(resizeCalls, 1);
    unsigned char* block = worker.buffer.load();
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        std::string chunk(100, static_cast<char>('a' + i % 26));
        expected += chunk;
        EXPECT_EQ(Write(chunk), 100u);
    }
    EXPECT_EQ(resizeCalls, 1);
    EXPECT_EQ(worker.buffer.load(), block);
    EXPECT_EQ(Stored(), expected);
}

TEST_F(WriteChunks, BodyLongerThanItsLengthIsStoredWhole) {
    Header("Content-Length: 4\r\n");
    EXPECT_EQ(Write("abcdefgh"), 8u);
    EXPECT_EQ(worker.lastByte.load(), 8u);
    EXPECT_EQ(worker.bufferSize.load(), 9u);
    EXPECT_EQ(Stored(), "abcdefgh");
}

TEST_F(WriteChunks, HeaderTextThenLengthResizesToTheLength) {
    // Header-only request: header lines reach the write callback too.
    Write(std::string(300, 'h'));
    Header("Content-Length: 100\r\n");
    EXPECT_EQ(worker.bufferSize.load(), 101u);
    EXPECT_EQ(Write("tail"), 4u);
    EXPECT_EQ(worker.bufferSize.load(), 305u);
    EXPECT_EQ(worker.lastByte.load(), 304u);
}

TEST_F(WriteChunks, ResizeFailureKeepsBlockAndCounters) {
    Write("abc");
    unsigned char* block = worker.buffer.load();
    Drain();
    refuseResize = true;
    EXPECT_EQ(Write("defgh"), 0u);
    EXPECT_EQ(Drain(), std::vector<std::string>{kNoMemory});
    EXPECT_EQ(worker.buffer.load(), block);
    EXPECT_EQ(worker.bufferSize.load(), 4u);
    EXPECT_EQ(worker.lastByte.load(), 3u);
    EXPECT_EQ(worker.writeOffset.load(), 3u);
    EXPECT_EQ(worker.status.load(), CURL_RECEIVING);
    EXPECT_EQ(Stored(), "abc");
}

TEST_F(WriteChunks, OffsetPastTheCountersTakesTheMemoryPath) {
    // 2^32 - 2 body bytes is the most the 32-bit counters hold.
    worker.writeOffset.store(0xFFFFFFF0u);
    worker.lastByte.store(0xFFFFFFF0u);
    EXPECT_EQ(Write(std::string(15, 'x')), 0u);
    EXPECT_EQ(resizeCalls, 0);
    EXPECT_EQ(Drain(), std::vector<std::string>{kNoMemory});
    EXPECT_EQ(worker.writeOffset.load(), 0xFFFFFFF0u);
    EXPECT_EQ(worker.lastByte.load(), 0xFFFFFFF0u);
    EXPECT_EQ(worker.bufferSize.load(), 1u);
}

}  // namespace
