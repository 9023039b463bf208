// The job slot in one test process. Every JobSlot object here has its own
// open file description, so to the slot's locks each is a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

TEST(SlotLifetime, FirstOpenerCreatesAZeroFilledSlot) {
    ScopedSlotName name;
    auto slot = OpenSlot(name.name());
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->created());
    EXPECT_TRUE(AllZero(*slot->view()));
    EXPECT_EQ(slot->LoadState(), SLOT_NEW);
}

TEST(SlotLifetime, LaterOpenerFindsTheSlotAsLeftAndIsNoCreator) {
    ScopedSlotName name;
    auto first = OpenSlot(name.name());
    ASSERT_TRUE(first);
    WriteJobTexts(*first->view(), {"http://127.0.0.1/a", "ref"});
    first->StoreState(SLOT_FREE);
    auto second = OpenSlot(name.name());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->created());
    EXPECT_EQ(second->LoadState(), SLOT_FREE);
    EXPECT_EQ(ReadJobTexts(*second->view()).referer, "ref");
}

TEST(SlotLifetime, ObjectLeftByEndedHoldersIsStartedAnew) {
    ScopedSlotName name;
    {
        auto a = OpenSlot(name.name());
        auto b = OpenSlot(name.name());
        ASSERT_TRUE(a && b);
        WriteJobTexts(*a->view(), {"http://127.0.0.1/left", "r", "o", "d", "k", "m", "f"});
        a->view()->queueLength = 7;
        a->StoreState(SLOT_WRITING);
    }
    // The object itself is still there, as POSIX leaves it.
    ASSERT_FALSE(PeekObject(name.path(), 4).empty());
    auto fresh = OpenSlot(name.name());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->created());
    EXPECT_TRUE(AllZero(*fresh->view()));
}

// Forked processes that all open a fresh slot at the same instant and keep
// it while the others open: exactly one may count as creator.
TEST(SlotLifetime, StartersAtTheSameMomentNeverBothCreate) {
    constexpr int kRounds = 20;
    constexpr int kStarters = 4;
    for (int round = 0; round < kRounds; ++round) {
        ScopedSlotName name;
        int fds[2];
        int release[2];  // closed by the parent once every starter has opened
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(pipe(release), 0);
        const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        std::vector<pid_t> children;
        for (int i = 0; i < kStarters; ++i) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(fds[0]);
                close(release[1]);
                while (std::chrono::steady_clock::now() < start) {
                }
                JobSlot slot;
                char verdict = !slot.Open(name.name()) || !slot.view() ? 'e' : slot.created() ? 'c' : 'o';
                if (write(fds[1], &verdict, 1) != 1) _exit(2);
                // Keep the hold until all have opened, however late the
                // machine lets the last one run.
                char none;
                while (read(release[0], &none, 1) > 0) {
                }
                _exit(0);
            }
            children.push_back(pid);
        }
        close(fds[1]);
        close(release[0]);
        std::string verdicts;
        char c;
        while (verdicts.size() < static_cast<std::size_t>(kStarters) && read(fds[0], &c, 1) == 1) verdicts += c;
        close(release[1]);
        close(fds[0]);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
        ASSERT_EQ(verdicts.size(), static_cast<std::size_t>(kStarters)) << "round " << round;
        // And none of them is turned away while another creates the slot.
        EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'e'), 0) << "round " << round << ": " << verdicts;
        EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'c'), 1) << "round " << round << ": " << verdicts;
    }
}

TEST(SlotRoles, OneLiveServerPerSlotAndItsDeathIsSeen) {
    ScopedSlotName name;
    auto creator = OpenSlot(name.name());
    auto other = OpenSlot(name.name());
    auto third = OpenSlot(name.name());
    ASSERT_TRUE(creator && other && third);
    // The creator holds the server role from its first moment.
    EXPECT_TRUE(other->ServerAlive());
    EXPECT_FALSE(other->TakeServerRole());
    creator.reset();
    EXPECT_FALSE(other->ServerAlive());
    EXPECT_TRUE(other->TakeServerRole());
    EXPECT_FALSE(third->TakeServerRole());
    EXPECT_TRUE(third->ServerAlive());
}

struct AbandonCase {
    const char* name;
    std::int32_t state;  // what the dead process left
    bool serverAlive;
    std::int32_t recoveredTo;
};

void PrintTo(const AbandonCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotRecovery : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(SlotRecovery, LiveOwnerIsLeftAloneDeadOneIsRecovered) {
    const AbandonCase& c = GetParam();
    ScopedSlotName name;
    auto server = OpenSlot(name.name());
    ASSERT_TRUE(server);
    server->StoreState(SLOT_FREE);
    auto watcher = OpenSlot(name.name());
    auto owner = OpenSlot(name.name());
    ASSERT_TRUE(watcher && owner);
    if (!c.serverAlive) server->DropServerRole();

    // The owner takes the state the way a client or a launcher does.
    ASSERT_TRUE(owner->TryLockWriter());
    if (c.state == SLOT_WRITING) ASSERT_TRUE(owner->CompareExchangeState(SLOT_FREE, SLOT_WRITING));
    else owner->StoreState(c.state);
    WriteJobTexts(*owner->view(), {"http://127.0.0.1/half"});

    JobRecord copy;
    EXPECT_FALSE(watcher->RecoverAbandoned());
    EXPECT_FALSE(server->Intake(&copy));
    EXPECT_EQ(watcher->LoadState(), c.state);

    owner.reset();  // its locks go as they would with a kill -9
    EXPECT_TRUE(watcher->RecoverAbandoned());
    EXPECT_EQ(watcher->LoadState(), c.recoveredTo);
    // Nothing of the dead owner's half-written job is taken in.
    EXPECT_FALSE(server->Intake(&copy));
}

TEST(SlotRecoveryByServer, IntakeRecoversADeadOwnersStateWithoutAnyClient) {
    for (std::int32_t state : {SLOT_WRITING, SLOT_LAUNCHING}) {
        ScopedSlotName name;
        auto server = OpenSlot(name.name());
        ASSERT_TRUE(server);
        server->StoreState(SLOT_FREE);
        {
            auto owner = OpenSlot(name.name());
            ASSERT_TRUE(owner && owner->TryLockWriter());
            owner->StoreState(state);
        }
        JobRecord copy;
        EXPECT_FALSE(server->Intake(&copy));
        EXPECT_EQ(server->LoadState(), SLOT_FREE) << state;
    }
}

INSTANTIATE_TEST_SUITE_P(States, SlotRecovery,
                         ::testing::Values(AbandonCase{"WritingWithServer", SLOT_WRITING, true, SLOT_FREE},
                                           AbandonCase{"WritingWithoutServer", SLOT_WRITING, false, SLOT_NEW},
                                           AbandonCase{"LaunchingWithServer", SLOT_LAUNCHING, true, SLOT_FREE},
                                           AbandonCase{"LaunchingWithoutServer", SLOT_LAUNCHING, false, SLOT_NEW}),
                         [](const auto& info) { return std::string(info.param.name); });

// Plays a client that has posted its job and waits for the intake: it
// holds the writer lock until it lets go.
void PostAsWaitingClient(JobSlot& client, const std::string& url) {
    ASSERT_TRUE(client.TryLockWriter());
    ASSERT_TRUE(client.CompareExchangeState(SLOT_FREE, SLOT_WRITING));
    WriteJobTexts(*client.view(), {url});
    client.StoreState(SLOT_POSTED);
}

TEST(SlotHandOver, GivesUpWhenTheServerNeverTakesTheJobIn) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    auto first = OpenSlot(name.name());
    auto second = OpenSlot(name.name());
    ASSERT_TRUE(first && second);
    PostAsWaitingClient(*first, "http://127.0.0.1/first");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second->HandOver({"http://127.0.0.1/second"}, 300), JobSlot::HandOff::Stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The first job still waits, untouched.
    EXPECT_EQ(server.slot().LoadState(), SLOT_POSTED);
    EXPECT_EQ(ReadJobTexts(*server.slot().view()).url, "http://127.0.0.1/first");
}

TEST(SlotHandOver, OwnPostThatIsNeverTakenInIsTakenBack) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    auto client = OpenSlot(name.name());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->HandOver({"http://127.0.0.1/hung"}, 300), JobSlot::HandOff::Stalled);
    // The slot is free again, and a server that wakes up finds nothing to take.
    EXPECT_EQ(server.slot().LoadState(), SLOT_FREE);
    JobRecord copy;
    EXPECT_FALSE(server.TakeOne(&copy));
    EXPECT_TRUE(client->TryLockWriter()) << "the writer lock was kept";
}

TEST(SlotHandOver, PostedReportsOnlyAfterTheIntakeOfThisPost) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    auto client = OpenSlot(name.name());
    ASSERT_TRUE(client);
    std::atomic<bool> reported{false};
    std::thread handOver([&] {
        EXPECT_EQ(client->HandOver({"http://127.0.0.1/confirmed"}), JobSlot::HandOff::Posted);
        reported = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return server.slot().LoadState() == SLOT_POSTED; }, std::chrono::seconds(5)));
    // Posted but not taken in: no report yet, however long the server takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(reported);
    JobRecord copy;
    ASSERT_TRUE(server.TakeOne(&copy));
    handOver.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(ReadJobTexts(copy).url, "http://127.0.0.1/confirmed");
}

TEST(SlotHandOver, ALongQueueBehindATickingServerIsNoStall) {
    // Under load a waiting client sees POSTED at nearly every poll; only the
    // server's heartbeat tells it that jobs are being taken in.
    ScopedSlotName name;
    auto server = OpenSlot(name.name());
    auto first = OpenSlot(name.name());
    auto second = OpenSlot(name.name());
    ASSERT_TRUE(server && first && second);
    server->StoreState(SLOT_FREE);
    PostAsWaitingClient(*first, "http://127.0.0.1/first");
    std::atomic<bool> done{false};
    std::thread ticks([&] {
        // Ticks every 250 ms (slower than the client's 100 ms polls, as the
        // real 500 ms tick is); the posted job is taken in only after about
        // 1.5 s, far past the client's 300 ms bound.
        for (int tick = 0; !done && tick < 40; ++tick) {
            server->Heartbeat();
            JobRecord copy;
            if (tick >= 6 && server->Intake(&copy) && ReadJobTexts(copy).url == "http://127.0.0.1/first")
                first->UnlockWriter();  // the first client has seen its intake
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    EXPECT_EQ(second->HandOver({"http://127.0.0.1/second"}, 300), JobSlot::HandOff::Posted);
    done = true;
    ticks.join();
    EXPECT_EQ(ReadJobTexts(*server->view()).url, "http://127.0.0.1/second");
}

TEST(SlotHandOver, NoServerMeansNoPost) {
    ScopedSlotName name;
    auto creator = OpenSlot(name.name());
    ASSERT_TRUE(creator);
    creator->StoreState(SLOT_FREE);
    creator->DropServerRole();
    auto client = OpenSlot(name.name());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->HandOver({"http://127.0.0.1/x"}), JobSlot::HandOff::NoServer);
    EXPECT_EQ(creator->LoadState(), SLOT_FREE);
    EXPECT_EQ(creator->view()->url[0], '\0');
}

}  // namespace
