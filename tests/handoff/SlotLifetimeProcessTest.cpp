// The slot's life follows the processes that hold it, kill -9 included.
#include <gtest/gtest.h>
#include <signal.h>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

bool AllZeroBytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(SlotLifetimeProcesses, AfterKillingEveryHolderTheNextStartFindsAZeroFilledSlotAndServes) {
    PrivateInstall install(HOPVANE_EXE);
    auto run = [&](const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        auto env = install.Env();
        env.insert(extra.begin(), extra.end());
        return ChildProcess(install.exe(), args, env, install.dir());
    };
    const std::string path = NamedSharedMemory::ObjectPath(install.slotName());
    auto held = [&] { return SlotHasHolder(path); };

    {
        ChildProcess server = run({});
        ASSERT_TRUE(WaitUntil(held, 10s));
        auto watcher = OpenSlot(install.slotName());
        ASSERT_TRUE(watcher);
        ASSERT_FALSE(watcher->created());
        ASSERT_TRUE(WaitUntil([&] { return watcher->LoadState() == SLOT_FREE; }, 10s));

        // One job handed over, then a client frozen between claim and post.
        EXPECT_EQ(run({"-r", "old-ref", "-k", "old-cookie", "http://127.0.0.1/old"}).Wait(10s).exitCode, 1);
        JobRecord copy;
        WaitUntil([&] { return watcher->Intake(&copy) || watcher->LoadState() == SLOT_FREE; }, 5s);
        ChildProcess stuck = run({"http://127.0.0.1/stuck"}, {{"HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS", "20000"}});
        ASSERT_TRUE(WaitUntil([&] { return watcher->LoadState() == SLOT_WRITING; }, 5s));
        ASSERT_NE(watcher->view()->referer[0], '\0');

        server.Signal(SIGKILL);
        stuck.Signal(SIGKILL);
        EXPECT_EQ(server.Wait(5s).exitCode, 128 + SIGKILL);
        EXPECT_EQ(stuck.Wait(5s).exitCode, 128 + SIGKILL);
    }  // and the watcher lets go
    ASSERT_TRUE(WaitUntil([&] { return !held(); }, 3s)) << "a holder outlived its kill";

    {
        auto fresh = OpenSlot(install.slotName());
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->created());
        EXPECT_TRUE(AllZeroBytes(fresh->view(), sizeof(JobRecord)));
    }
    ASSERT_TRUE(WaitUntil([&] { return !held(); }, 3s));

    // A real first start is the creator again: its window takes the slot
    // from SLOT_NEW to SLOT_FREE, and a client hands over to it.
    ChildProcess server = run({});
    ASSERT_TRUE(WaitUntil(held, 10s));
    auto watcher = OpenSlot(install.slotName());
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->created());
    ASSERT_TRUE(WaitUntil([&] { return watcher->LoadState() == SLOT_FREE; }, 10s));
    EXPECT_EQ(run({"http://127.0.0.1/new"}).Wait(10s).exitCode, 1);
    const JobRecord& r = *watcher->view();
    EXPECT_EQ(ReadJobTexts(r).url, "http://127.0.0.1/new");
    // Nothing of the killed processes' jobs is left in the fresh slot.
    EXPECT_TRUE(AllZeroBytes(r.referer, offsetof(JobRecord, slotState) - offsetof(JobRecord, referer)));
    server.Signal(SIGKILL);
    server.Wait(5s);
}

// Two first starts at once, each with a URL: one creates the slot and
// serves its own job, the other finds it and hands its job over. Were both
// creators, both would go on serving and neither would end with 1.
TEST(SlotLifetimeProcesses, TwoFirstStartsAtOnceMakeOneServerAndOneClient) {
    for (int round = 0; round < 3; ++round) {
        PrivateInstall install(HOPVANE_EXE);
        std::vector<ChildProcess> starts;
        for (const char* url : {"http://127.0.0.1/a", "http://127.0.0.1/b"})
            starts.emplace_back(install.exe(), std::vector<std::string>{url}, install.Env(), install.dir());
        int ended = -1;
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (int i = 0; i < 2; ++i)
                    if (!starts[static_cast<std::size_t>(i)].Running()) ended = i;
                return ended >= 0;
            },
            10s));
        const std::size_t client = static_cast<std::size_t>(ended), server = 1 - client;
        EXPECT_EQ(starts[client].Wait(1s).exitCode, 1) << "round " << round;
        EXPECT_TRUE(starts[server].Running()) << "round " << round;
        auto watcher = OpenSlot(install.slotName());
        ASSERT_TRUE(watcher);
        EXPECT_FALSE(watcher->created());
        EXPECT_EQ(ReadJobTexts(*watcher->view()).url, client == 0 ? "http://127.0.0.1/a" : "http://127.0.0.1/b");
        starts[server].Signal(SIGKILL);
        starts[server].Wait(5s);
    }
}

}  // namespace
