// Output folders that another user can write, with a real second user
// acting as a real process: files planted under the names a download
// would use, and a partial file swapped before the publish. And a server
// killed right after a publish, which must not fetch the job again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"
#include "storage/PartialFile.h"
#include "storage/ResumeRecord.h"
#include "support/TestUser.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPlanter = "hvplanter";

// Runs `script` with /bin/sh as `user`: their uid, their group, no other.
ProcessResult RunAs(const TestUser& user, const std::string& script) {
    // --clear-groups drops the supplementary groups inherited from the test process, so what the
    // script may do in a folder rests on the planter's own uid and gid.
    return RunProcess("/usr/bin/setpriv",
                      {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups",
                       "--", "/bin/sh", "-c", script},
                      {}, 20s);
}

// lstat gives the owner of a link itself, not of its target. A missing path gives -1, which is no
// user's uid and so matches neither us nor the planter.
uid_t OwnerOf(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Hidden entries of ours (the other user's plants do not count).
std::vector<std::string> OwnHidden(const std::string& folder) {
    std::vector<std::string> names;
    // With `ec`, a folder that cannot be opened gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".hopvane-", 0) == 0 && OwnerOf(e.path().string()) == ::geteuid()) names.push_back(name);
    }
    return names;
}

std::optional<TResumeRecord> RecordIn(const std::string& folder) {
    for (const auto& name : OwnHidden(folder)) {
        // 7 is the length of ".resume". Without the size check, a shorter name would make the
        // position wrap around and substr throw.
        if (name.size() > 7 && name.substr(name.size() - 7) == ".resume")
            return ParseResumeRecord(ReadFile(folder + "/" + name));
    }
    return std::nullopt;
}

// The size of our partial file in `folder`, 0 while there is none.
std::uint64_t PartialSize(const std::string& folder) {
    for (const auto& name : OwnHidden(folder)) {
        std::error_code ec;
        if (name.size() > 5 && name.substr(name.size() - 5) == ".part") return fs::file_size(folder + "/" + name, ec);
    }
    return 0;
}

// Adds 1 for each GET and 0 for other methods, so a request that fetches no body is not taken for
// a download.
std::size_t Gets(const TestHttpServer& http, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : http.Requests(path)) n += r.method == "GET";
    return n;
}

// Goes by executable because the restart tests have no handle on the server that their second
// client run brings up.
void StopServers(const PrivateInstall& install) {
    for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
}

// Gives each test a second user, an HTTP server and a root folder of its own, in which Folder
// makes the shared output folder. Without the second user the tests are skipped.
class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        planter = EnsureTestUser(kPlanter);
        if (!planter.ok) GTEST_SKIP() << planter.why;
        root = MakeTempDir("hopvane-shared");
        // The other user must reach the shared folders inside.
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when `root` is still empty and there is
        // nothing to remove.
        if (!root.empty()) RemoveTree(root);
    }
    std::string Folder(const std::string& name, mode_t mode, gid_t group) {
        const std::string path = root + "/" + name;
        fs::create_directory(path);
        EXPECT_EQ(::chown(path.c_str(), ::geteuid(), group), 0);
        // create_directory is subject to the umask and sets no sticky or setgid bit, so the exact
        // mode has to be set here.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    TestUser planter;
    std::string root;
    TestHttpServer http;
};

TEST_F(SharedFolder, FilesPlantedUnderTheJobsNamesInAStickyFolderNeitherStopNorReadTheDownload) {
    // As in /tmp, anyone may create entries here, but the sticky bit keeps the planter from
    // renaming or removing ours. What is left to them is to take a name first.
    const std::string out = Folder("sticky", 01777, ::getegid());
    constexpr std::uint64_t kLength = 300000;
    http.SetRoute("/p.bin", TestRoute::Pattern(kLength));
    const std::string url = http.Url("/p.bin?token=s3cret");
    // These names follow from the URL and the folder, so the planter can occupy them before the
    // server starts.
    const auto names = TPartialFile::NamesFor(url, out);
    // A partial file of theirs, and an empty record file open to all that
    // they keep a second link to, to read whatever is written into it.
    const ProcessResult planted = RunAs(planter, "cd '" + out + "' && printf evil > '" + names.data + "' && : > '" +
                                                     names.record + ".new' && chmod 666 '" + names.record +
                                                     ".new' && ln '" + names.record + ".new' kept");
    ASSERT_EQ(planted.exitCode, 0) << planted.err;

    PrivateInstall install(HOPVANE_EXE);
    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, url}, install.Env());
    ASSERT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/p.bin", kLength); }, 60s));
    // The planter's files are hidden too, but OwnHidden leaves them out by owner; an empty list
    // means that our own temporaries are gone.
    EXPECT_TRUE(WaitUntil([&] { return OwnHidden(out).empty(); }, 10s));
    EXPECT_EQ(ReadFile(out + "/" + names.data), "evil");
    EXPECT_EQ(OwnerOf(out + "/" + names.data), planter.uid);
    // `kept` is a hard link to the planted record file, so it would show the token from the URL
    // even if the server had since renamed or removed the .new name.
    EXPECT_EQ(ReadFile(out + "/kept").find("s3cret"), std::string::npos) << "the record went into their file";
    StopServers(install);
}

TEST_F(SharedFolder, PartialFileSwappedInAGroupWritableFolderNeverBecomesTheDownload) {
    // Group-writable and without the sticky bit: here the planter, whose group owns the folder,
    // may rename files that belong to us.
    const std::string out = Folder("group", 02775, planter.gid);
    constexpr std::uint64_t kLength = 2u << 20;
    TestRoute route = TestRoute::Pattern(kLength);
    // The body pauses at 1048576 of 2097152 bytes until `release` is set, which leaves time for
    // the swap in mid-download.
    route.holdAfter = kLength / 2;
    route.release = std::make_shared<std::atomic<bool>>(false);
    http.SetRoute("/g.bin", route);

    PrivateInstall install(HOPVANE_EXE);
    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/g.bin")}, install.Env());
    ASSERT_EQ(client.exitCode, 1) << client.err;
    // Waits for the first half to be on disk, so that there is a partial file of ours to move
    // away.
    ASSERT_TRUE(WaitUntil([&] { return PartialSize(out) >= kLength / 2; }, 60s));
    // A member of the folder's group moves our partial file away and puts
    // one of theirs under its name.
    const ProcessResult swapped = RunAs(planter, "cd '" + out +
                                                     "' && for f in .hopvane-*.part; do mv \"$f\" stolen.bin && "
                                                     "printf evil > \"$f\"; done");
    ASSERT_EQ(swapped.exitCode, 0) << swapped.err;
    ASSERT_TRUE(fs::exists(out + "/stolen.bin"));
    // Let go only now, so the rest of the body and the publish come after the swap.
    route.release->store(true);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(out + "/g.bin"); }, 60s));
    // A published plant would be the four bytes "evil"; the message shows the start of the file to
    // tell that from a body cut short.
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/g.bin", kLength); }, 10s))
        << "published: " << ReadFile(out + "/g.bin").substr(0, 16);
    StopServers(install);
}

TEST_F(SharedFolder, ServerKilledMidBodyResumesTheUnguessableFileFromTheJournal) {
    const std::string out = Folder("resume", 01777, ::getegid());
    constexpr std::uint64_t kLength = 3u << 20;
    constexpr std::uint64_t kBeforeKill = 1u << 20;
    TestRoute stalls = TestRoute::Pattern(kLength);
    // Both routes carry the same etag, so the body counts as unchanged after the restart and the
    // bytes already on disk can be kept.
    stalls.etag = "\"one\"";
    stalls.stallAfter = kBeforeKill;
    http.SetRoute("/big.bin", stalls);

    PrivateInstall install(HOPVANE_EXE);
    auto server = std::make_unique<ServerProcess>(install);
    ASSERT_TRUE(server->WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/big.bin")}, install.Env());
    ASSERT_EQ(client.exitCode, 1) << client.err;
    // The record must tell of all 1048576 bytes before the kill; an earlier one would make the
    // resumed range start lower than the one expected below.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto r = RecordIn(out);
            return r && r->bytes == kBeforeKill;
        },
        30s));
    // SIGKILL leaves no chance to tidy up, so the partial file, its record and the journal stay as
    // they are. Wait then makes sure that the process is gone before another starts.
    server->process().Signal(SIGKILL);
    server->process().Wait(15s);
    server.reset();

    TestRoute back = TestRoute::Pattern(kLength);
    back.etag = "\"one\"";
    http.SetRoute("/big.bin", back);
    http.SetRoute("/next.bin", TestRoute::Pattern(1000));
    // No server runs now, so this run has to bring one up. That server takes /next.bin and also
    // finds /big.bin in the journal.
    const ProcessResult launcher =
        RunProcess(install.exe(), {"-c", "-d", out, http.Url("/next.bin")}, install.Env(), 30s);
    ASSERT_EQ(launcher.exitCode, 1) << launcher.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/big.bin", kLength); }, 60s));
    std::vector<RecordedRequest> gets;
    for (const auto& r : http.Requests("/big.bin"))
        if (r.method == "GET") gets.push_back(r);
    // One GET from before the kill and one from after it. ASSERT, because the next line reads
    // gets[1].
    ASSERT_EQ(gets.size(), 2u);
    // Starts at 1 << 20 = 1048576, the first byte not yet on disk, and ends with kLength, 3 << 20
    // = 3145728. A GET without a range gives "-" and fails here, as it would fetch the whole body
    // again.
    EXPECT_EQ(gets[1].range.value_or("-"), "bytes=1048576-3145728");
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/next.bin", 1000); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return OwnHidden(out).empty(); }, 10s));
    StopServers(install);
}

// Not a shared folder, but the same promise: what is published stays the
// job's only copy, also when the server dies before it notes the job done.
TEST(PublishedThenKilled, RestartFinishesTheJobWithoutASecondDownloadOrCopy) {
    TestHttpServer http;
    constexpr std::uint64_t kLength = 500000;
    http.SetRoute("/k.bin", TestRoute::Pattern(kLength));
    http.SetRoute("/next.bin", TestRoute::Pattern(1000));
    PrivateInstall install(HOPVANE_EXE);
    const std::string out = install.dir() + "/out";
    auto env = install.Env();
    // Makes the server kill itself once it has published; the test sends no signal. The path is a
    // marker file: it exists after that first end, and the restarted server, given the same
    // variable, runs on.
    env["HOPVANE_TEST_EXIT_AFTER_PUBLISH"] = install.dir() + "/published-once";

    auto server = std::make_unique<ServerProcess>(install, install.exe(), env);
    ASSERT_TRUE(server->WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/k.bin")}, env);
    ASSERT_EQ(client.exitCode, 1) << client.err;
    const ProcessResult killed = server->process().Wait(60s);
    // A death by signal is reported as 128 plus its number, 137 for SIGKILL.
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
    server.reset();
    ASSERT_TRUE(fs::exists(install.dir() + "/published-once"));
    ASSERT_TRUE(HoldsTestBody(out + "/k.bin", kLength));
    const std::string journal = QueueJournalPath(install.dir() + "/hopvane.ini");
    // With the complete file above, this is the state under test: published, but not yet noted as
    // done.
    ASSERT_EQ(ReadQueueJournal(journal).contents.jobs.size(), 1u) << "the job is still in the journal";

    const ProcessResult launcher = RunProcess(install.exe(), {"-c", "-d", out, http.Url("/next.bin")}, env, 30s);
    ASSERT_EQ(launcher.exitCode, 1) << launcher.err;
    // The second job shows that the restarted server is up and working, so the checks on /k.bin
    // below do not pass merely because nothing ran.
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/next.bin", 1000); }, 60s));
    EXPECT_TRUE(WaitUntil([&] { return OwnHidden(out).empty(); }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return ReadQueueJournal(journal).contents.jobs.empty(); }, 10s));
    // Counts over both servers: the one GET came before the kill, so the restart finished the job
    // from the file already there.
    EXPECT_EQ(Gets(http, "/k.bin"), 1u);
    EXPECT_TRUE(HoldsTestBody(out + "/k.bin", kLength));
    // The name a second copy would get, as k.bin is taken.
    EXPECT_FALSE(fs::exists(out + "/k (1).bin"));
    StopServers(install);
}

}  // namespace
