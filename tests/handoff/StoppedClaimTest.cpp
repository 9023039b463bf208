// A client stopped (SIGSTOP) while it holds the slot's claim cannot hold
// every other client for good, even while the server beats on: a claim
// that does not move for the stall bound makes a waiting client give up
// with 2, naming the process that holds it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

TEST(StoppedClaim, AWaitingClientGivesUpNamingTheHolderWhileTheServerBeats) {
    PrivateInstall install(HOPVANE_EXE);
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    // A live server's tick: the heartbeat moves all along.
    std::atomic<bool> beating{true};
    std::thread beat([&] {
        while (beating.load()) {
            server.slot().Heartbeat();
            std::this_thread::sleep_for(200ms);
        }
    });

    auto env = install.Env();
    env["HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS"] = "300000";
    // In a session of its own: a stopped process whose process group is
    // orphaned gets SIGHUP and SIGCONT whenever another member ends, and
    // the test runner's group sees many ends.
    ChildProcess holder("/usr/bin/setsid", {install.exe(), "http://127.0.0.1/held.bin"}, env, install.dir());
    ASSERT_TRUE(WaitUntil([&] { return server.slot().LoadState() == SLOT_WRITING; }, 20s));
    holder.Signal(SIGSTOP);

    ChildProcess waiting(install.exe(), {"http://127.0.0.1/waiting.bin"}, install.Env(), install.dir());
    const ProcessResult r = waiting.Wait(120s);
    EXPECT_FALSE(r.timedOut) << "the waiting client never gave up";
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("process " + std::to_string(holder.pid()) + " (hopvane)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("not handed over"), std::string::npos) << r.err;
    // The claim is the stopped client's still: nobody took it away.
    EXPECT_EQ(server.slot().LoadState(), SLOT_WRITING);

    holder.Signal(SIGKILL);
    holder.Wait(10s);
    beating.store(false);
    beat.join();
}

}  // namespace
