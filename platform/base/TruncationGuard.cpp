#include "base/TruncationGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace {

// One per mapped slot; a process maps one, tests a handful.
constexpr int kMaxViews = 16;

struct GuardedView {
    // The handler reads these from any thread at any moment: a view is
    // published by storing its size last (release) and withdrawn by storing
    // the size 0 first.
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> damaged{false};
};

GuardedView gViews[kMaxViews];
std::mutex gTableLock;  // registrations only; the handler never takes it
struct sigaction gPrevious {};
std::size_t gPageSize = 4096;
std::once_flag gInstalled;

// Hands a SIGBUS that is not ours to whoever had it before; without an
// earlier handler it takes the default action and ends the process.
void PassOn(int sig, siginfo_t* info, void* context) {
    if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction) {
        gPrevious.sa_sigaction(sig, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    // An ignored SIGBUS that some process sent stays ignored; a fault
    // cannot be ignored (the kernel would kill), nor can a default one.
    const bool sent = info->si_code <= 0;
    if (sent && gPrevious.sa_handler == SIG_IGN) return;
    // Back to the default, and the signal raised again: it stays pending
    // while this handler runs and ends the process as soon as it returns,
    // also when nothing would repeat it (a signal sent by kill).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
    raise(SIGBUS);
}

// Only the kernel's report of an access past the end of a mapped object
// (BUS_ADRERR) says anything about a view; a signal sent by a process
// (si_code <= 0) may carry any address at all.
bool ZeroFillTruncatedPage(const siginfo_t* info) {
    if (info->si_code != BUS_ADRERR) return false;
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedView& v : gViews) {
        const std::size_t size = v.size.load(std::memory_order_acquire);
        const std::uintptr_t start = v.start.load(std::memory_order_relaxed);
        if (size == 0 || addr < start || addr >= start + size) continue;
        const std::uintptr_t page = addr & ~(static_cast<std::uintptr_t>(gPageSize) - 1);
        // mmap is a plain system call, safe here; the zero page stands in
        // for the bytes the truncation took away.
        void* p = mmap(reinterpret_cast<void*>(page), gPageSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == MAP_FAILED) return false;
        v.damaged.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void OnSigbus(int sig, siginfo_t* info, void* context) {
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    if (!ZeroFillTruncatedPage(info)) PassOn(sig, info, context);
    errno = savedErrno;
}

void Install() {
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize = static_cast<std::size_t>(page);
    struct sigaction sa {};
    sa.sa_sigaction = OnSigbus;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &gPrevious);
}

}  // namespace

namespace TruncationGuard {

int Register(void* view, std::size_t size) {
    if (!view || size == 0) return -1;
    std::call_once(gInstalled, Install);
    std::lock_guard<std::mutex> lock(gTableLock);
    for (int i = 0; i < kMaxViews; ++i) {
        GuardedView& v = gViews[i];
        if (v.size.load(std::memory_order_relaxed) != 0) continue;
        v.damaged.store(false, std::memory_order_relaxed);
        v.start.store(reinterpret_cast<std::uintptr_t>(view), std::memory_order_relaxed);
        v.size.store(size, std::memory_order_release);
        return i;
    }
    return -1;
}

void Unregister(int handle) {
    if (handle < 0 || handle >= kMaxViews) return;
    std::lock_guard<std::mutex> lock(gTableLock);
    gViews[handle].size.store(0, std::memory_order_release);
}

bool Damaged(int handle) {
    return handle >= 0 && handle < kMaxViews && gViews[handle].damaged.load(std::memory_order_acquire);
}

void ClearDamaged(int handle) {
    if (handle >= 0 && handle < kMaxViews) gViews[handle].damaged.store(false, std::memory_order_release);
}

}  // namespace TruncationGuard
