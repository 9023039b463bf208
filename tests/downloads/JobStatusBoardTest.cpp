// The server's side of "hopvane --wait" on a real status folder and a real
// list: a waiting client is given the first download of its job made after
// its post that no other client was given, even one whose client has read
// its end and gone (two clients of the very same job posted one right
// after the other, before either download was made).
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "DownloadFixture.h"
#include "downloads/DownloadList.h"
#include "downloads/JobStatusBoard.h"
#include "handoff/JobStatus.h"
#include "handoff/StatusFolder.h"
#include "support/ProcessRunner.h"

namespace {

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class JobStatusBoardTest : public DownloadFixture {
protected:
    void TearDown() override {
        RemoveTree(StatusFolder::PathFor(slot));
        DownloadFixture::TearDown();
    }
    // After a scan interval: the board reads the folder again.
    void PassAfterScan(TJobStatusBoard& board, TDownloadList& list) {
        std::this_thread::sleep_for(TJobStatusBoard::kScanInterval + std::chrono::milliseconds(50));
        board.Pass(list, *worker);
    }
    std::optional<JobStatus> StateOf(const StatusFolder& folder, const std::string& stem) {
        const auto text = folder.Read(stem + StatusFolder::kStateSuffix);
        return text ? ParseJobStatus(*text) : std::nullopt;
    }
    const std::string slot = "HOPVANE_TEST_BOARD_" + std::to_string(::getpid());
};

}  // namespace

TEST_F(JobStatusBoardTest, TwoWaitersOfOneJobAreNeverGivenTheSameDownloadEvenOnceOneHasGone) {
    TJobStatusBoard board;
    ASSERT_TRUE(board.Open(slot)) << board.why();
    StatusFolder folder;
    ASSERT_TRUE(folder.Open(slot)) << folder.why();
    const JobTexts job{"http://127.0.0.1:9/same.bin"};
    const WaitRequest request{SteadyNs(), JobKey(job)};
    TDownloadList list;
    list.AddWaiting(job);
    list.AddWaiting(job);
    ASSERT_EQ(list.Rows().size(), 2u);
    // The first one made is told apart by its phase.
    list.Find(list.Rows()[0]->id)->paused = true;

    TUniqueFd firstClient = folder.HoldLock(std::string("b") + StatusFolder::kLockSuffix);
    ASSERT_TRUE(folder.Write(std::string("b") + StatusFolder::kRequestSuffix, FormatWaitRequest(request)));
    PassAfterScan(board, list);
    const auto first = StateOf(folder, "b");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase, JobPhase::Paused);  // the first made
    // That client has what it waited for and goes, its files with it.
    firstClient.reset();
    folder.Remove(std::string("b") + StatusFolder::kRequestSuffix);
    folder.Remove(std::string("b") + StatusFolder::kStateSuffix);
    PassAfterScan(board, list);

    // The other client of the same job, its post as early as the first one's.
    TUniqueFd secondClient = folder.HoldLock(std::string("a") + StatusFolder::kLockSuffix);
    ASSERT_TRUE(folder.Write(std::string("a") + StatusFolder::kRequestSuffix, FormatWaitRequest(request)));
    PassAfterScan(board, list);
    const auto second = StateOf(folder, "a");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->phase, JobPhase::Waiting);  // the other download, not the first again
}
