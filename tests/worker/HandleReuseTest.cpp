// Downloads one after another, each with a transfer record of its own as
// the download list makes them, reuse the worker loop's easy handles: a
// job costs no handle of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "WorkerFixture.h"

namespace {

std::atomic<int> handlesMade{0};

CURL* CountingEasyInit() {
    ++handlesMade;
    return curl_easy_init();
}

class HandleReuse : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        handlesMade = 0;
        server.SetKeepAlive(true);
        worker->Resume();
    }
    // The header request, then the data request, as the sequencer posts them.
    void RunJob(TTransferRecord& record, const std::string& path, int fd) {
        record.settings.easyInit = &CountingEasyInit;
        record.SetJob(server.Url(path), "", "");
        record.SetOutput(fd);
        for (std::int32_t cmd : {STEP_DOWNLOAD_HEADER, STEP_DOWNLOAD_DATA_FIRST}) {
            worker->Post(record, cmd);
            ASSERT_TRUE(WaitUntil([&] { return record.command.load(std::memory_order_acquire) == STEP_NONE; },
                                  std::chrono::seconds(30)));
        }
    }
};

TEST_F(HandleReuse, ManyJobsWithRecordsOfTheirOwnMakeOneHandle) {
    constexpr int kJobs = 6;
    for (int i = 0; i < kJobs; ++i) {
        const std::string path = "/small" + std::to_string(i);
        TestRoute route = TestRoute::Pattern(10240);
        route.version = static_cast<std::uint64_t>(i);
        server.SetRoute(path, route);
        const int fd = ::open((dir + "/job" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            TTransferRecord record;  // freed after its job, as a finished download's
            RunJob(record, path, fd);
            EXPECT_EQ(record.httpCode.load(), 206);  // the body asked as the range the header request gave
            EXPECT_EQ(record.lastByte.load(), 10240u);
            EXPECT_EQ(record.failed.load(), 0);
        }
        ::close(fd);
    }
    EXPECT_EQ(handlesMade.load(), 1) << "handles made for " << kJobs << " jobs";
    // And the kept connection served them all.
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
