#include "handoff/JobSlot.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/Sleep.h"
#include "handoff/SlotWake.h"

namespace {
constexpr unsigned kPollMs = 100;

// Clients started together would otherwise look at the slot in lockstep,
// each 100 ms: one wins, every other sleeps a whole round, and twenty of
// them take two seconds. A pause drawn from 50 to 150 ms (100 on average)
// spreads their looks, so the slot, once free, is seen within a few ms.
unsigned PollPauseMs() {
    static thread_local std::minstd_rand draw(static_cast<std::uint32_t>(::getpid()) ^
                                              static_cast<std::uint32_t>(
                                                  std::chrono::steady_clock::now().time_since_epoch().count()));
    return kPollMs / 2 + static_cast<unsigned>(draw() % (kPollMs + 1));
}
// A posted client sleeps on the state word until the intake frees it (the
// intake wakes it); it looks again at least this often all the same.
constexpr unsigned kConfirmPollMs = 10;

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

// HOPVANE_TEST_EXIT_BEFORE_INTAKE: a testing aid. When set to a file path,
// the first server that meets a posted job ends right before its intake,
// and creates that file so that the servers launched after it serve.
void ExitBeforeIntakeForTests() {
    const char* marker = std::getenv("HOPVANE_TEST_EXIT_BEFORE_INTAKE");
    if (!marker || !*marker) return;
    int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    close(fd);
    _exit(0);
}

// HOPVANE_TEST_EXIT_BEFORE_FREE: a testing aid. When set to a file path and
// that file exists, a server that has taken a posted job in (and written
// it to its journal) removes the file and ends right before it frees the
// slot, so the servers started after it serve.
void ExitBeforeFreeForTests() {
    const char* armed = std::getenv("HOPVANE_TEST_EXIT_BEFORE_FREE");
    if (armed && *armed && unlink(armed) == 0) _exit(0);
}

// The intake copies the record and never writes the texts, and a repair
// zero-fills them: texts still as posted tell an intake from a repair.
bool SameTexts(const JobRecord& a, const JobRecord& b) {
    return std::memcmp(&a, &b, offsetof(JobRecord, slotState)) == 0;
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
    if (!memory_.Usable()) return kUnusableState;
    return StateWord(view()).load(std::memory_order_acquire);
}

void JobSlot::StoreState(std::int32_t state) {
    if (!memory_.Usable()) return;
    StateWord(view()).store(state, std::memory_order_release);
    if (state == SLOT_POSTED) WakeServer();
}

bool JobSlot::CompareExchangeState(std::int32_t expected, std::int32_t desired) {
    if (!memory_.Usable()) return false;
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

bool JobSlot::TryLockWriter() {
    if (!memory_.TryLockByte(kWriterLockByte)) return false;
    memory_.MarkByteWithProcess(kClaimPidByte);
    return true;
}
void JobSlot::UnlockWriter() {
    memory_.UnmarkByteWithProcess(kClaimPidByte);
    memory_.UnlockByte(kWriterLockByte);
    // Whoever lets the claim go passes it on: one client queued to claim
    // wakes and finds it free. A ring from the intake instead would come
    // while the poster still holds the claim until it has seen its outcome,
    // and the one woken would find the claim taken and sleep its pause.
    if (memory_.Usable()) RingForOne(&view()->queueLength);
}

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
    // The claim as last seen: its holder, the state word then, and how long
    // both have stood. The server's heartbeat does not count here: a server
    // that beats cannot move a claim another process holds.
    pid_t claimHolder = 0;
    std::int32_t claimState = lastSeen;
    unsigned claimHeldMs = 0;
    claimHolder_ = 0;
    JobRecord posted;
    std::memset(&posted, 0, sizeof posted);
    WriteJobTexts(posted, job);
    for (;;) {
        std::int32_t s = LoadState();
        const int beat = HeartbeatPhase();
        // A server beats on a damaged slot too, until it repairs it on its
        // next tick: only a known state lets the heartbeat count as progress.
        if (s != lastSeen || (beat != lastBeat && KnownState(s))) unchangedMs = 0;
        lastSeen = s;
        lastBeat = beat;
        const pid_t holder =
            memory_.IsByteLockedByOther(kWriterLockByte) ? memory_.ProcessHoldingByte(kClaimPidByte) : 0;
        if (holder == 0 || holder != claimHolder || s != claimState) claimHeldMs = 0;
        claimHolder = holder;
        claimState = s;
        if (holder != 0 && claimHeldMs >= stallTimeoutMs) {
            claimHolder_ = holder;
            return HandOff::ClaimHeld;
        }
        if (s == SLOT_FREE && ServerAlive()) {
            if (TryLockWriter()) {
                // The claim's acquire orders it before the first text write.
                if (CompareExchangeState(SLOT_FREE, SLOT_WRITING)) {
                    PauseAfterClaimForTests();
                    std::memcpy(view(), &posted, offsetof(JobRecord, slotState));
                    // What the server keeps, as it stands before it can see the post.
                    if (witness_) witness_->BeforePost();
                    // Release: after the last text. An exchange rather than a
                    // store, so that a slot repaired while we wrote is
                    // never posted with the repair's zeros.
                    if (CompareExchangeState(SLOT_WRITING, SLOT_POSTED)) {
                        HandOff takenBackAs = HandOff::NoServer;
                        const PostOutcome outcome = AwaitIntake(posted, stallTimeoutMs, &takenBackAs);
                        UnlockWriter();
                        switch (outcome) {
                        case PostOutcome::TakenIn: return HandOff::Posted;
                        case PostOutcome::TakenBack: return takenBackAs;
                        case PostOutcome::Damaged: return HandOff::Damaged;
                        case PostOutcome::Repost: break;
                        }
                        unchangedMs = 0;
                        continue;
                    }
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
        if (unchangedMs >= stallTimeoutMs) return KnownState(s) ? HandOff::Stalled : HandOff::Damaged;
        // Asleep until the claim is let go and rings for this client (one
        // of those waiting), or the pause is over: clients queued behind
        // the slot follow each other at once, not at the next look of one
        // of them. The pause still bounds the sleep: a holder that dies
        // rings nobody, and a client of an older build never rings.
        const auto before = std::chrono::steady_clock::now();
        if (!memory_.Usable() || WaitForRing(&view()->queueLength, PollPauseMs()) == WordWait::Failed)
            Sleep(PollPauseMs());
        const auto slept = static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count());
        unchangedMs += slept;
        claimHeldMs += slept;
    }
}

JobSlot::PostOutcome JobSlot::AwaitIntake(const JobRecord& posted, unsigned stallTimeoutMs, HandOff* takenBackAs) {
    // We hold the writer lock, so nobody else claims or posts: the word
    // leaves POSTED only by the server's intake, by a repair of a damaged
    // slot, or by our own taking back.
    int lastBeat = HeartbeatPhase();
    unsigned unchangedMs = 0;
    for (;;) {
        const std::int32_t s = LoadState();
        if (s == SLOT_POSTED) {
            const int beat = HeartbeatPhase();
            if (beat != lastBeat) unchangedMs = 0;
            lastBeat = beat;
            // Taking the job back and the intake are each one exchange from
            // POSTED: exactly one of them wins.
            if (!ServerAlive() && CompareExchangeState(SLOT_POSTED, SLOT_NEW)) {
                // A server writes a job to its journal before it frees the
                // slot: one that died between the two has kept it.
                const bool kept = witness_ && witness_->GainedJob(ReadJobTexts(posted));
                *takenBackAs = kept ? HandOff::Journaled : HandOff::NoServer;
                return PostOutcome::TakenBack;
            }
            if (unchangedMs >= stallTimeoutMs && CompareExchangeState(SLOT_POSTED, SLOT_FREE)) {
                *takenBackAs = HandOff::Stalled;
                return PostOutcome::TakenBack;
            }
        } else if (KnownState(s)) {
            return s == SLOT_FREE && SameTexts(*view(), posted) ? PostOutcome::TakenIn : PostOutcome::Repost;
        } else if (unchangedMs >= stallTimeoutMs) {
            return PostOutcome::Damaged;
        }
        // The intake wakes us as it frees the slot; the time-out keeps the
        // looks at the server's life and heartbeat going.
        if (s != SLOT_POSTED || !memory_.Usable() ||
            WaitWhileWordIs(&view()->slotState, SLOT_POSTED, kConfirmPollMs) == WordWait::Failed)
            Sleep(kConfirmPollMs);
        unchangedMs += kConfirmPollMs;
    }
}

bool JobSlot::Intake(JobRecord* out) {
    return TakePosted(out) && FinishIntake();
}

bool JobSlot::TakePosted(JobRecord* out) {
    std::int32_t s = LoadState();  // acquire: before the copy
    if (s == SLOT_WRITING || s == SLOT_LAUNCHING) RecoverAbandoned();
    if (s != SLOT_POSTED) return false;
    ExitBeforeIntakeForTests();
    // The texts as plain bytes (the writer lock's holder is done with them);
    // the two words others store while we copy, each read whole.
    std::memcpy(out, view(), offsetof(JobRecord, slotState));
    out->slotState = s;
    out->queueLength = std::atomic_ref<std::int32_t>(view()->queueLength).load(std::memory_order_relaxed);
    return true;
}

bool JobSlot::FinishIntake() {
    ExitBeforeFreeForTests();
    // Release: after the copy is complete. A client that found us gone or
    // hung may have taken its job back meanwhile; then the copy is dropped.
    if (!CompareExchangeState(SLOT_POSTED, SLOT_FREE)) return false;
    // The client waits on the word for this.
    WakeWordWaiters(&view()->slotState);
    return true;
}

std::string JobSlot::RepairDamage() {
    if (!serverRoleHeld_ || !view()) return {};
    std::string what;
    if (!memory_.Usable()) {
        if (!memory_.RestoreSize()) return "the object has lost its size and cannot be restored";
        what = "the object had lost its size; restored";
    } else {
        const std::int32_t s = LoadState();
        if (KnownState(s)) return {};
        what = "unknown state " + std::to_string(s);
    }
    std::memset(view(), 0, sizeof(JobRecord));
    StoreState(SLOT_FREE);
    return what + ", zero-filled and freed";
}
