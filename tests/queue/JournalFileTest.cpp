// The journal's file on disk: replaced whole or not at all, private to its
// owner, and read without ever blocking the start.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "queue/QueueJournal.h"
#include "support/ProcessRunner.h"

namespace fs = std::filesystem;

namespace {

// Checks WriteQueueJournal and ReadQueueJournal on real files, each test in a temporary folder
// that the fixture makes and removes. The fixture counts the folder's entries, so a temporary file
// left behind shows up as a second one. FileSizeLimit makes a write fail part way, and JournalRead
// puts something other than a journal at the path. Expected bytes come from EncodeQueueJournal, so
// the file must hold exactly the encoded text.
class JournalOnDisk : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir("hopvane-journal"); }
    void TearDown() override { RemoveTree(dir); }

    std::size_t EntriesInDir() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        // The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0600 also
        // rules those out.
        return st.st_mode & 07777;
    }

    std::string dir;
};

// Lowers the largest file this process may write, so that a write fails
// part way as on a full disk; puts everything back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
        rlimit lowered = saved_;
        // Only the soft limit goes down. The hard limit stays, or an unprivileged process could
        // not raise the soft one again in the destructor.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal's handler: in the other order, a write past the
        // lowered limit in between could end the process by SIGXFSZ.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(JournalOnDisk, IsOwnerOnlyWhateverTheUmaskAndLeavesNoTemporaryFile) {
    const std::string path = dir + "/hopvane.queue";
    // With no umask to hide behind, the file's mode is exactly what the writer asked for. The
    // umask belongs to the whole process, so it is put back before any check can leave the test.
    const mode_t before = umask(0);
    const bool written = WriteQueueJournal(path, {{"http://127.0.0.1/a?token=secret"}});
    umask(before);
    EXPECT_TRUE(written);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(JournalOnDisk, AWriteThatFailsPartWayLeavesTheOldJournalWhole) {
    const std::string path = dir + "/hopvane.queue";
    const std::vector<JobTexts> old = {{"http://127.0.0.1/kept.bin"}};
    ASSERT_TRUE(WriteQueueJournal(path, old));
    // Each job carries 5000 bytes of text, about 1,000,000 in all, so the write is sure to run
    // into the 4096 byte limit below.
    const std::vector<JobTexts> many(200,
                                     JobTexts{std::string(1000, 'u'), "", "", "", std::string(4000, 'k')});
    // Starts as true, so that only the call's own result can make the check below pass.
    bool written = true;
    {
        // The limit holds for every file this process writes, the test's own output included, so
        // it ends with this block, before the checks.
        FileSizeLimit limit(4096);
        written = WriteQueueJournal(path, many);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(path), EncodeQueueJournal(old));
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(JournalOnDisk, JobsWrittenAreTheJobsReadBack) {
    const std::string path = dir + "/hopvane.queue";
    // The second job leaves its referer empty, so texts that slipped by one field would show up in
    // outFile.
    const std::vector<JobTexts> jobs = {{"http://127.0.0.1/1", "r"}, {"http://127.0.0.1/2", "", "two.bin"}};
    ASSERT_TRUE(WriteQueueJournal(path, jobs));
    const JournalFile read = ReadQueueJournal(path);
    EXPECT_EQ(read.error, 0);
    EXPECT_FALSE(read.contents.damaged);
    EXPECT_EQ(read.totalBytes, EncodeQueueJournal(jobs).size());
    ASSERT_EQ(read.contents.jobs.size(), 2u);
    EXPECT_EQ(read.contents.jobs[0].referer, "r");
    EXPECT_EQ(read.contents.jobs[1].outFile, "two.bin");
}

// What may lie at the journal's path instead of a journal.
enum class AtPath { Nothing, Fifo, Folder };

struct ReadCase {
    const char* name;
    AtPath at;
    bool error;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalRead : public JournalOnDisk, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(JournalRead, ReturnsAtOnceWithNoJobs) {
    const std::string path = dir + "/hopvane.queue";
    if (GetParam().at == AtPath::Fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (GetParam().at == AtPath::Folder) fs::create_directory(path);
    // A FIFO with no writer would block an ordinary open for good.
    const JournalFile read = ReadQueueJournal(path);
    // A missing file is simply an empty queue, with error 0. A FIFO or a folder is an error, but
    // not damage, since no contents were read.
    EXPECT_EQ(read.error != 0, GetParam().error) << read.error;
    EXPECT_TRUE(read.contents.jobs.empty());
    EXPECT_FALSE(read.contents.damaged);
}

INSTANTIATE_TEST_SUITE_P(Paths, JournalRead,
                         ::testing::Values(ReadCase{"NoFile", AtPath::Nothing, false},
                                           ReadCase{"Fifo", AtPath::Fifo, true},
                                           ReadCase{"Folder", AtPath::Folder, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
