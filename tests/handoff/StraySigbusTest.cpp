// The slot's SIGBUS handler takes only the faults of a truncated slot. Any
// other SIGBUS (a fault in another mapping, a signal some process sent)
// ends the process as it would without the handler. Each case runs in a
// child process that holds a slot, so that the death is observed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

// A sanitizer installs its own SIGBUS handler before ours, so a stray
// SIGBUS goes to it (as the earlier handler) and ends in its report.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerHandlesSigbus = true;
#else
constexpr bool kSanitizerHandlesSigbus = false;
#endif

constexpr int kSurvived = 0;
constexpr int kSetUpFailed = 3;

// What a child has to act on: its hold of the slot, and a folder of its own.
struct ChildScene {
    JobSlot& slot;
    std::string slotPath;
    std::string scratch;
};

struct StrayCase {
    const char* name;
    // Runs in the child; returns the child's exit code (kSurvived) when the
    // process lived through it.
    std::function<int(const ChildScene&)> act;
    bool dies;  // of SIGBUS
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

// Maps two pages of a file of ours, cuts the file and reads the second page.
int FaultInAnotherMapping(const ChildScene& scene) {
    const std::string path = scene.scratch + "/other";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const long page = sysconf(_SC_PAGESIZE);
    if (fd < 0 || ftruncate(fd, 2 * page) != 0) return kSetUpFailed;
    void* view = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED || ftruncate(fd, 0) != 0) return kSetUpFailed;
    volatile const char* bytes = static_cast<const char*>(view);
    return bytes[page] == 0 ? kSurvived : kSurvived + 1;
}

int SignalSentByKill(const ChildScene&) {
    kill(getpid(), SIGBUS);
    return kSurvived;
}

// A queued signal whose address field names the slot's own view: only the
// kernel's report of a fault may make the handler touch the view.
int QueuedSignalNamingTheSlot(const ChildScene& scene) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGBUS;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_addr = scene.slot.view()->comment;
    if (syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info) != 0) return kSetUpFailed;
    return kSurvived;
}

// The one SIGBUS the handler is for: an access past the end of the cut
// slot goes on, and errno is what it was before the fault.
int FaultInTheCutSlotKeepsErrno(const ChildScene& scene) {
    if (truncate(scene.slotPath.c_str(), 8) != 0) return kSetUpFailed;
    errno = EDOM;
    volatile char* past = scene.slot.view()->comment;
    past[10] = 'x';
    return errno == EDOM && past[10] == 'x' ? kSurvived : kSurvived + 1;
}

class StraySigbus : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StraySigbus, EndsTheProcessUnlessItIsAFaultInTheSlot) {
    if (GetParam().dies && kSanitizerHandlesSigbus) GTEST_SKIP() << "the sanitizer's SIGBUS handler comes first";
    ScopedSlotName name;
    const std::string scratch = MakeTempDir("hopvane-sigbus");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        auto slot = OpenSlot(name.name());
        if (!slot || !slot->view()) _exit(kSetUpFailed);
        _exit(GetParam().act(ChildScene{*slot, name.path(), scratch}));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    RemoveTree(scratch);
    if (GetParam().dies) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "the SIGBUS was swallowed; exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGBUS);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kSurvived);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StraySigbus,
                         ::testing::Values(StrayCase{"FaultInAnotherMapping", FaultInAnotherMapping, true},
                                           StrayCase{"SignalSentByKill", SignalSentByKill, true},
                                           StrayCase{"QueuedSignalNamingTheSlot", QueuedSignalNamingTheSlot, true},
                                           StrayCase{"FaultInTheCutSlotKeepsErrno", FaultInTheCutSlotKeepsErrno,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
