// Real clients of the built program hand their jobs to a stand-in server
// that this test process plays on the real slot.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <thread>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

// The built client runs in a private installation while the test plays the server, and what
// reaches the slot is compared with the arguments given. Where a server is wanted, InProcessServer
// must be up before the client starts; TakeIn then collects the posted jobs and leaves the slot
// free for the next client. A client ends with 1 when its job was taken in and with 2 when it was
// not handed over. The last tests break the exchange halfway, by killing a client or dropping the
// server role while a client holds its claim.
class ClientHandOff : public ::testing::Test {
protected:
    // insert() keeps keys that are already there, so extraEnv can add variables but not replace
    // those of install.Env(). The client's working folder is install.dir(), on which the
    // relative-path cases depend.
    ChildProcess StartClient(const std::vector<std::string>& args,
                             std::map<std::string, std::string> extraEnv = {}) {
        auto env = install.Env();
        env.insert(extraEnv.begin(), extraEnv.end());
        return ChildProcess(install.exe(), args, env, install.dir());
    }

    // gtest builds a new fixture for each test, so every test starts with an installation of its
    // own.
    PrivateInstall install{HOPVANE_EXE};
};

// The expected texts stand in the order url, referer, outFile, outFolder, cookie, comment,
// nameHint; those left off the end are empty.
struct JobCase {
    const char* name;
    std::vector<std::string> args;
    JobTexts expected;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in place of a
// dump of the object's bytes.
void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientHandOffJobs : public ClientHandOff, public ::testing::WithParamInterface<JobCase> {};

TEST_P(ClientHandOffJobs, TextsArriveExactlyAndTheClientEndsWithOne) {
    const JobCase& c = GetParam();
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    // The waits below allow 10 s, but the whole exchange must stay under 3 s, so a slow hand-off
    // fails the bound and not just a hanging one.
    auto t0 = std::chrono::steady_clock::now();
    ChildProcess client = StartClient(c.args);
    // The client ends only once its job has been taken in.
    auto jobs = server.TakeIn(1, 10s);
    ProcessResult r = client.Wait(10s);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_LT(elapsed, 3s);
    EXPECT_TRUE(r.out.empty()) << r.out;
    ASSERT_EQ(jobs.size(), 1u);
    const JobRecord& got = jobs[0];
    JobTexts t = ReadJobTexts(got);
    // "@" in an expected path stands for the client's working folder.
    JobTexts expected = c.expected;
    // "@/sub/dir" becomes install.dir() + "/sub/dir". In "@/../x/y.bin" the ".." stays, because
    // the client puts its folder in front without folding the path.
    for (std::string* path : {&expected.outFile, &expected.outFolder})
        if (path->starts_with("@")) *path = install.dir() + path->substr(1);
    EXPECT_EQ(t.url, expected.url);
    EXPECT_EQ(t.referer, expected.referer);
    EXPECT_EQ(t.outFile, expected.outFile);
    EXPECT_EQ(t.outFolder, expected.outFolder);
    EXPECT_EQ(t.cookie, expected.cookie);
    EXPECT_EQ(t.comment, expected.comment);
    EXPECT_EQ(t.nameHint, expected.nameHint);
    // Comparing the texts alone would miss stray bytes behind their terminators, so each of the
    // seven fields is checked to its end.
    EXPECT_TRUE(ZeroFilledPastText(got.url) && ZeroFilledPastText(got.referer) && ZeroFilledPastText(got.outFile) &&
                ZeroFilledPastText(got.outFolder) && ZeroFilledPastText(got.cookie) &&
                ZeroFilledPastText(got.comment) && ZeroFilledPastText(got.nameHint));
    EXPECT_EQ(got.queueLength, 0);  // clients never write it
    EXPECT_EQ(server.slot().LoadState(), SLOT_FREE);
}

// Nothing is downloaded here; the escape and the query only have to arrive byte for byte.
const std::string kUrl = "http://127.0.0.1:9/files/a%20b.bin?x=1&y=2";

// In AllSevenTexts the "-k" behind "-r" is the referer's value and not an option, while
// "-kname=..." and "-fhint.txt" carry their values attached. The longest texts are 1023 or 4095
// bytes, one less than their fields for the zero. The long folder begins with "/", since a
// relative one would grow past its limit when made absolute.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ClientHandOffJobs,
    ::testing::Values(
        JobCase{"UrlAloneLeavesSixEmptyTexts", {kUrl}, {kUrl}},
        JobCase{"AllSevenTexts",
                {"-r", "-k", "-kname=va lue; b=\"q\"", "-o", "out file.bin", "-d/tmp/dl dir", "-m", "Grüße ✓ $HOME `x`",
                 "-fhint.txt", kUrl},
                {kUrl, "-k", "out file.bin", "/tmp/dl dir", "name=va lue; b=\"q\"", "Grüße ✓ $HOME `x`", "hint.txt"}},
        JobCase{"TextsAsLongAsTheirFieldsAllowArriveWhole",
                {std::string(1023, 'u'), "-k", std::string(4095, 'k'), "-r", std::string(1023, 'r'), "-o",
                 std::string(1023, 'o'), "-d", "/" + std::string(1022, 'd'), "-m", std::string(4095, 'm'), "-f",
                 std::string(4095, 'f')},
                {std::string(1023, 'u'), std::string(1023, 'r'), std::string(1023, 'o'), "/" + std::string(1022, 'd'),
                 std::string(4095, 'k'), std::string(4095, 'm'), std::string(4095, 'f')}},
        // Relative paths mean the caller's folder (the client runs in the
        // private folder); a bare name stays a name.
        JobCase{"RelativeFolderAndPathAreMadeAbsolute",
                {"-d", "sub/dir", "-o", "../x/y.bin", kUrl},
                {kUrl, "", "@/../x/y.bin", "@/sub/dir"}},
        JobCase{"BareOutputNameStaysAName", {"-d", "/abs", "-o", "plain.bin", kUrl}, {kUrl, "", "plain.bin", "/abs"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // a URL is added
    const char* message;            // on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedJob : public ClientHandOff, public ::testing::WithParamInterface<RefusedCase> {
protected:
    std::vector<std::string> Args() const {
        std::vector<std::string> args = GetParam().args;
        // OverlongUrl brings the URL it is testing, so no second one is added.
        if (std::string(GetParam().name) != "OverlongUrl") args.push_back("http://127.0.0.1/x.bin");
        return args;
    }
};

TEST_P(RefusedJob, ClientEndsWithTwoNamingTheOptionAndPostsNothing) {
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    ProcessResult r = StartClient(Args()).Wait(10s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not handed over"), std::string::npos) << r.err;
    // Exactly one line on standard error: one refusal, with no further output around it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The client has already ended, so a job it had posted would be waiting by now and 300 ms is
    // enough to see it.
    EXPECT_TRUE(server.TakeIn(1, 300ms).empty());
    EXPECT_EQ(server.slot().LoadState(), SLOT_FREE);
    // Not even the start of a text was written into the slot, which the state alone would not
    // show.
    EXPECT_EQ(server.slot().view()->url[0], '\0');
}

TEST_P(RefusedJob, FirstProcessRefusesItsOwnJobBeforeAnyWindow) {
    // No server runs: this process would keep the job and open its window.
    ProcessResult r = StartClient(Args()).Wait(10s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // No process of this installation may remain, such as a server started for the refused job.
    EXPECT_TRUE(PidsOfExecutable(install.exe()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedJob,
    ::testing::Values(
        RefusedCase{"OverlongUrl", {"http://127.0.0.1/" + std::string(1007, 'u')}, "the URL is longer than 1023 bytes"},
        RefusedCase{"OverlongReferer", {"-r", std::string(1024, 'r')}, "-r (referer) is longer than 1023 bytes"},
        RefusedCase{"OverlongOutputName", {"-o", std::string(1024, 'o')}, "-o (output file) is longer than 1023 bytes"},
        RefusedCase{"OverlongFolderOnceAbsolute", {"-d", std::string(1020, 'd')},
                    "-d (output folder) is longer than 1023 bytes"},
        RefusedCase{"OverlongCookie", {"-k", std::string(4096, 'k')}, "-k (cookie) is longer than 4095 bytes"},
        RefusedCase{"OverlongComment", {"-m", std::string(5000, 'm')}, "-m (comment) is longer than 4095 bytes"},
        RefusedCase{"OverlongNameHint", {"-f", std::string(4096, 'f')}, "-f (name hint) is longer than 4095 bytes"},
        RefusedCase{"LineFeedInReferer", {"-r", "http://a/\nX-Injected: 1"}, "-r (referer) holds a CR, LF or NUL"},
        RefusedCase{"CarriageReturnInCookie", {"-k", "a=1\r\nX-Injected: 1"}, "-k (cookie) holds a CR, LF or NUL"},
        RefusedCase{"BareCarriageReturnInCookie", {"-k", "a=1\rb=2"}, "-k (cookie) holds a CR, LF or NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientHandOff, TwentyClientsAtOnceEachJobArrivesOnceAndWhole) {
    constexpr int kClients = 20;
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    std::vector<ChildProcess> clients;
    for (int i = 0; i < kClients; ++i) {
        // Every field carries the client's number: a second writer in the
        // slot at the same time would leave a record of mixed numbers.
        std::string id = "c" + std::to_string(i) + "-";
        clients.push_back(StartClient({"-r", id + "ref", "-o", id + "out", "-d", "/" + id + "dir", "-k",
                                       id + std::string(4000, 'k'), "-m", id + "comment", "-f", id + "hint",
                                       "http://127.0.0.1/" + id}));
    }
    // The clients compete for one slot, so each has to wait until the server has taken the job
    // before it.
    auto jobs = server.TakeIn(kClients, 30s);
    // A multiset, so that a job arriving twice is counted twice and not merged.
    std::multiset<std::string> seen;
    for (const JobRecord& j : jobs) {
        JobTexts t = ReadJobTexts(j);
        std::string id = t.url.substr(std::string("http://127.0.0.1/").size());
        EXPECT_EQ(t.referer, id + "ref");
        EXPECT_EQ(t.outFile, id + "out");
        EXPECT_EQ(t.outFolder, "/" + id + "dir");
        EXPECT_EQ(t.cookie, id + std::string(4000, 'k'));
        EXPECT_EQ(t.comment, id + "comment");
        EXPECT_EQ(t.nameHint, id + "hint");
        seen.insert(id);
    }
    for (auto& c : clients) EXPECT_EQ(c.Wait(10s).exitCode, 1);
    // Nothing more comes after every client has ended.
    EXPECT_TRUE(server.TakeIn(1, 200ms).empty());
    // The total and the single counts belong together: 20 jobs with each number seen once leave no
    // room for a lost, doubled or foreign one.
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kClients));
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(seen.count("c" + std::to_string(i) + "-"), 1u) << i;
}

struct DeadServerCase {
    const char* name;
    std::int32_t state;  // as the dead server left the slot
};

void PrintTo(const DeadServerCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientWithoutServer : public ClientHandOff, public ::testing::WithParamInterface<DeadServerCase> {};

TEST_P(ClientWithoutServer, SaysSoEndsWithTwoAndPostsNothing) {
    // The test holds the slot, as a process that outlived the server would.
    auto holder = OpenSlot(install.slotName());
    // created() makes sure that the slot was not there before, so its contents and state are the
    // test's alone.
    ASSERT_TRUE(holder && holder->created());
    WriteJobTexts(*holder->view(), {"http://127.0.0.1/earlier"});
    holder->StoreState(GetParam().state);
    // The slot stays open and keeps its text and state; only the sign of a living server goes
    // away.
    holder->DropServerRole();

    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = StartClient({"-r", "ref", "http://127.0.0.1/new"}).Wait(10s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_NE(r.err.find("not handed over"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no Hopvane server is running"), std::string::npos) << r.err;
    // The client must leave the slot as it found it. Its own job has a referer and the earlier one
    // has none, so a partly written record would show in that field.
    EXPECT_EQ(holder->LoadState(), GetParam().state);
    EXPECT_EQ(ReadJobTexts(*holder->view()).url, "http://127.0.0.1/earlier");
    EXPECT_EQ(holder->view()->referer[0], '\0');
}

// SLOT_FREE is the telling case: the slot looks ready to be claimed, so a client cannot go by the
// state alone and must also find out whether a server lives.
INSTANTIATE_TEST_SUITE_P(States, ClientWithoutServer,
                         ::testing::Values(DeadServerCase{"ServerEndedAfterFreeing", SLOT_FREE},
                                           DeadServerCase{"ServerEndedWithAJobWaiting", SLOT_POSTED},
                                           DeadServerCase{"ServerDiedBeforeShow", SLOT_SERVER_STARTING},
                                           DeadServerCase{"LaunchGaveUp", SLOT_NEW}),
                         [](const auto& info) { return std::string(info.param.name); });

// HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS holds a client between claim and post.
TEST_F(ClientHandOff, ClientKilledBetweenClaimAndPostIsRecoveredAndALiveOneIsNot) {
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    // The pause of 20 s outlasts every wait before the kill, so this client cannot get as far as
    // posting on its own.
    ChildProcess stuck = StartClient({"http://127.0.0.1/stuck"}, {{"HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS", "20000"}});
    // The second client may start only when the claim is visible; otherwise it could win the slot
    // itself.
    ASSERT_TRUE(WaitUntil([&] { return server.slot().LoadState() == SLOT_WRITING; }, 5s));
    ChildProcess waiting = StartClient({"-m", "after", "http://127.0.0.1/waiting"});

    // While the claimer lives, nobody takes its claim away.
    JobRecord r;
    // For 700 ms the server keeps asking for a job, and neither it nor the waiting client may
    // disturb the claim.
    auto until = std::chrono::steady_clock::now() + 700ms;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(server.TakeOne(&r));
        ASSERT_EQ(server.slot().LoadState(), SLOT_WRITING);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(waiting.Running());

    auto t0 = std::chrono::steady_clock::now();
    stuck.Signal(SIGKILL);
    // A process ended by a signal is reported as 128 plus the signal's number, here 137.
    EXPECT_EQ(stuck.Wait(5s).exitCode, 128 + SIGKILL);
    // The killed client never posted, so the one job to arrive is that of the waiting client,
    // which must get the abandoned slot within 3 s.
    auto jobs = server.TakeIn(1, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(ReadJobTexts(jobs[0]).url, "http://127.0.0.1/waiting");
    EXPECT_EQ(ReadJobTexts(jobs[0]).comment, "after");
    EXPECT_EQ(waiting.Wait(5s).exitCode, 1);
    EXPECT_TRUE(server.TakeIn(1, 300ms).empty());
}

TEST_F(ClientHandOff, ClientWhoseServerDiesWhileItWritesTakesTheJobBack) {
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    // 600 ms is long enough for the test to see the claim and drop the server role before the
    // client goes on to post.
    ChildProcess client = StartClient({"http://127.0.0.1/orphan"}, {{"HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS", "600"}});
    ASSERT_TRUE(WaitUntil([&] { return server.slot().LoadState() == SLOT_WRITING; }, 5s));
    server.slot().DropServerRole();  // as the kernel does when a server dies
    ProcessResult r = client.Wait(10s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no Hopvane server is running"), std::string::npos) << r.err;
    // The client has reported failure, so its job must not stay posted where a server could still
    // take it. Any other state passes.
    EXPECT_NE(server.slot().LoadState(), SLOT_POSTED);
}

}  // namespace
