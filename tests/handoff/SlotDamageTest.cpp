// A damaged slot: bytes scribbled over it or the object cut short while
// processes hold it. No holder dies of it, the server repairs it, and a
// client that meets damage nobody repairs gives up within its bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

struct ScribbleCase {
    const char* name;
    bool randomBytes;     // over the whole record, else only the state word
    std::int32_t state;   // the state word afterwards
};

void PrintTo(const ScribbleCase& c, std::ostream* os) {
    *os << c.name;
}

class ScribbledSlot : public ::testing::TestWithParam<ScribbleCase> {
protected:
    void Scribble(JobSlot& slot) {
        if (GetParam().randomBytes) {
            std::mt19937 random(20261220);
            auto* bytes = reinterpret_cast<unsigned char*>(slot.view());
            for (std::size_t i = 0; i < sizeof(JobRecord); ++i) bytes[i] = static_cast<unsigned char>(random());
        }
        std::memcpy(&slot.view()->slotState, &GetParam().state, sizeof(std::int32_t));
    }
};

TEST_P(ScribbledSlot, ServerZeroFillsItFreesItAndSaysWhat) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    auto vandal = OpenSlot(name.name());
    ASSERT_TRUE(vandal);
    Scribble(*vandal);
    const std::string said = server.slot().RepairDamage();
    EXPECT_NE(said.find("unknown state " + std::to_string(GetParam().state)), std::string::npos) << said;
    EXPECT_EQ(vandal->LoadState(), SLOT_FREE);
    JobRecord seen;
    std::memcpy(&seen, vandal->view(), sizeof seen);
    seen.slotState = 0;
    EXPECT_TRUE(AllZero(seen));
    EXPECT_EQ(server.slot().RepairDamage(), "") << "a sound slot is left alone";
}

TEST_P(ScribbledSlot, ClientThatNobodyRepairsForGivesUpWithinItsBound) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    auto client = OpenSlot(name.name());
    ASSERT_TRUE(client);
    Scribble(*client);
    // The server beats, as a live one does, but never repairs.
    std::atomic<bool> done{false};
    std::thread beats([&] {
        while (!done) {
            server.slot().Heartbeat();
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    const JobSlot::HandOff result = client->HandOver({"http://127.0.0.1/x"}, 500);
    const auto waited = std::chrono::steady_clock::now() - t0;
    done = true;
    beats.join();
    EXPECT_EQ(result, JobSlot::HandOff::Damaged);
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(client->LoadState(), GetParam().state) << "a client never repairs";
}

INSTANTIATE_TEST_SUITE_P(Damage, ScribbledSlot,
                         ::testing::Values(ScribbleCase{"RandomBytesOverTheRecord", true, 0x5a17c0de},
                                           ScribbleCase{"StateWordPastTheLast", false, SLOT_LAUNCHING + 1},
                                           ScribbleCase{"NegativeStateWord", false, -7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TruncatedSlot, HoldersSurviveAccessesPastTheEndAndTheServerRestoresIt) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    auto client = OpenSlot(name.name());
    ASSERT_TRUE(client);
    WriteJobTexts(*client->view(), {"http://127.0.0.1/before"});
    ASSERT_EQ(truncate(name.path().c_str(), 8), 0);

    // Checked accesses see the damage and touch nothing.
    EXPECT_EQ(client->LoadState(), JobSlot::kUnusableState);
    EXPECT_FALSE(client->CompareExchangeState(SLOT_FREE, SLOT_WRITING));
    // An access that missed the check (the cut came just after it) reads
    // zeros instead of ending the process.
    volatile const char* pastTheEnd = client->view()->nameHint;
    EXPECT_EQ(pastTheEnd[100], 0);
    client->view()->comment[5] = 'x';

    const std::string said = server.slot().RepairDamage();
    EXPECT_NE(said.find("lost its size"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(name.path()).size(), sizeof(JobRecord));
    // Both views are the shared object again.
    EXPECT_EQ(client->LoadState(), SLOT_FREE);
    server.slot().view()->queueLength = 3;
    EXPECT_EQ(client->view()->queueLength, 3);
    EXPECT_EQ(client->view()->comment[5], 0);

    std::thread intake([&] { server.TakeIn(1, 10s); });
    EXPECT_EQ(client->HandOver({"http://127.0.0.1/after"}), JobSlot::HandOff::Posted);
    intake.join();
}

// HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS holds the client between its claim and
// its writes, so the object can be cut right under the writes.
TEST(TruncatedSlot, ClientWritingIntoACutObjectPostsItsJobWholeAfterTheRepair) {
    PrivateInstall install(HOPVANE_EXE);
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    auto env = install.Env();
    env["HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS"] = "700";
    ChildProcess client(install.exe(), {"-m", "comment", "-k", "c=1", "http://127.0.0.1/cut.bin"}, env, install.dir());
    ASSERT_TRUE(WaitUntil([&] { return server.slot().LoadState() == SLOT_WRITING; }, 10s));
    ASSERT_EQ(truncate(NamedSharedMemory::ObjectPath(install.slotName()).c_str(), 8), 0);
    // Let the client write into the cut object before the server repairs:
    // it holds the writer lock from its claim until its post has failed on
    // the cut object, so the lock coming free means the write is done.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!server.slot().TryLockWriter()) return false;
            server.slot().UnlockWriter();
            return true;
        },
        20s))
        << "the client never finished its write";
    EXPECT_TRUE(client.Running());
    std::vector<JobRecord> jobs;
    const bool arrived = WaitUntil(
        [&] {
            server.slot().RepairDamage();
            JobRecord r;
            if (server.TakeOne(&r)) jobs.push_back(r);
            return !jobs.empty();
        },
        20s);
    ProcessResult r = client.Wait(20s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ASSERT_TRUE(arrived);
    const JobTexts t = ReadJobTexts(jobs[0]);
    EXPECT_EQ(t.url, "http://127.0.0.1/cut.bin");
    EXPECT_EQ(t.comment, "comment");
    EXPECT_EQ(t.cookie, "c=1");
}

}  // namespace
