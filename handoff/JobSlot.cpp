#include "handoff/JobSlot.h"

#include <atomic>
#include <cstdlib>

#include "base/Sleep.h"
#include "handoff/SlotWake.h"

namespace {
constexpr unsigned kPollMs = 100;

// Other processes see the word only if its atomics need no lock of ours.
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);

std::atomic_ref<std::int32_t> StateWord(JobRecord* r) {
    return std::atomic_ref<std::int32_t>(r->slotState);
}

// HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS: a testing aid. When set, a client
// pauses that long between its claim and its first text write, so that a
// test can kill it there. Read only when set; unset in normal use.
void PauseAfterClaimForTests() {
    const char* ms = std::getenv("HOPVANE_TEST_PAUSE_AFTER_CLAIM_MS");
    if (ms && *ms) Sleep(static_cast<unsigned>(std::strtoul(ms, nullptr, 10)));
}
}  // namespace

std::string JobSlot::DefaultName() {
    const char* name = std::getenv("HOPVANE_SLOT_NAME");
    return name && *name ? std::string(name) : std::string("SHM_HOPVANE");
}

bool JobSlot::Open(const std::string& name) {
    bool ok = memory_.Open(name, sizeof(JobRecord), kServerLockByte);
    serverRoleHeld_ = ok && memory_.created() && view();
    return ok;
}

std::int32_t JobSlot::LoadState() const {
    return StateWord(view()).load(std::memory_order_acquire);
}

void JobSlot::StoreState(std::int32_t state) {
    StateWord(view()).store(state, std::memory_order_release);
    if (state == SLOT_POSTED) WakeServer();
}

bool JobSlot::CompareExchangeState(std::int32_t expected, std::int32_t desired) {
    const bool exchanged = StateWord(view()).compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                                                     std::memory_order_acquire);
    if (exchanged && desired == SLOT_POSTED) WakeServer();
    return exchanged;
}

void JobSlot::WakeServer() {
    WakeWordWaiters(&view()->slotState);
}

bool JobSlot::TakeServerRole() {
    if (!serverRoleHeld_) serverRoleHeld_ = memory_.TryLockByte(kServerLockByte);
    return serverRoleHeld_;
}
void JobSlot::DropServerRole() {
    memory_.UnlockByte(kServerLockByte);
    serverRoleHeld_ = false;
}
bool JobSlot::ServerAlive() const {
    // A lock of our own does not show as another's.
    return serverRoleHeld_ || memory_.IsByteLockedByOther(kServerLockByte);
}

bool JobSlot::TryLockWriter() { return memory_.TryLockByte(kWriterLockByte); }
void JobSlot::UnlockWriter() { memory_.UnlockByte(kWriterLockByte); }

bool JobSlot::RecoverAbandoned() {
    std::int32_t s = LoadState();
    if (s != SLOT_WRITING && s != SLOT_LAUNCHING) return false;
    // Whoever set these states holds the writer lock until it leaves them,
    // so getting the lock while the state stands means its owner is gone.
    if (!TryLockWriter()) return false;
    bool recovered = CompareExchangeState(s, ServerAlive() ? SLOT_FREE : SLOT_NEW);
    UnlockWriter();
    return recovered;
}

void JobSlot::Heartbeat() {
    const int next = beatPhase_ == 0 ? 1 : 0;
    if (!memory_.TryLockByte(kBeatLockByte + next)) return;
    if (beatPhase_ >= 0) memory_.UnlockByte(kBeatLockByte + beatPhase_);
    beatPhase_ = next;
}

int JobSlot::HeartbeatPhase() const {
    if (memory_.IsByteLockedByOther(kBeatLockByte)) return 0;
    if (memory_.IsByteLockedByOther(kBeatLockByte + 1)) return 1;
    return -1;
}

JobSlot::HandOff JobSlot::HandOver(const JobTexts& job, unsigned stallTimeoutMs) {
    std::int32_t lastSeen = LoadState();
    int lastBeat = HeartbeatPhase();
    unsigned unchangedMs = 0;
    for (;;) {
        std::int32_t s = LoadState();
        const int beat = HeartbeatPhase();
        if (s != lastSeen || beat != lastBeat) {
            lastSeen = s;
            lastBeat = beat;
            unchangedMs = 0;
        }
        if (s == SLOT_FREE && ServerAlive()) {
            if (TryLockWriter()) {
                // The claim's acquire orders it before the first text write.
                if (CompareExchangeState(SLOT_FREE, SLOT_WRITING)) {
                    PauseAfterClaimForTests();
                    WriteJobTexts(*view(), job);
                    StoreState(SLOT_POSTED);  // release: after the last text
                    // A server that died while we wrote will never take the
                    // job in: take it back rather than report it handed over.
                    bool lost = !ServerAlive() && CompareExchangeState(SLOT_POSTED, SLOT_NEW);
                    UnlockWriter();
                    return lost ? HandOff::NoServer : HandOff::Posted;
                }
                UnlockWriter();
            }
        } else if (s == SLOT_WRITING || s == SLOT_LAUNCHING) {
            RecoverAbandoned();
        } else if (!ServerAlive() && LoadState() == s) {
            // FREE, NEW, SERVER_STARTING or POSTED with nobody to serve it.
            // A launcher drops the server lock only after it has stored
            // LAUNCHING, so an unchanged state means the server is gone.
            return HandOff::NoServer;
        }
        // A working server moves its heartbeat on every tick, and every
        // hand-off moves the word, so standing still this long means nobody
        // takes jobs in.
        if (unchangedMs >= stallTimeoutMs) return HandOff::Stalled;
        Sleep(kPollMs);
        unchangedMs += kPollMs;
    }
}

bool JobSlot::Intake(JobRecord* out) {
    std::int32_t s = LoadState();  // acquire: before the copy
    if (s == SLOT_WRITING || s == SLOT_LAUNCHING) RecoverAbandoned();
    if (s != SLOT_POSTED) return false;
    std::memcpy(out, view(), sizeof(JobRecord));
    StoreState(SLOT_FREE);  // release: after the copy is complete
    return true;
}
