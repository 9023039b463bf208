#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/SharedMemory.h"
#include "handoff/JobRecord.h"
#include "handoff/PostWitness.h"

// This process's hold on the shared job slot and every step of the
// hand-off protocol on it. The state word is the protocol; two per-holder
// locks that the kernel drops when their holder dies make the states
// "a live server holds the slot" and "a live process is writing or
// launching" visible, so a slot left behind by a dead process is recovered
// instead of waited on for good.
class JobSlot {
public:
    // Slot name: "SHM_HOPVANE", or the value of HOPVANE_SLOT_NAME when that
    // is set (a testing aid that keeps tests apart from a running Hopvane).
    static std::string DefaultName();

    // Creates or opens the slot. False when no object could be had
    // (error() tells why). A creator holds the server lock from the start.
    bool Open(const std::string& name = DefaultName());
    // False only when no process holds the slot (so no server runs and
    // Open would create it); asks without opening, creating or locking.
    static bool MayBeHeld(const std::string& name = DefaultName()) { return NamedSharedMemory::MayBeHeld(name); }
    JobRecord* view() const { return static_cast<JobRecord*>(memory_.view()); }
    bool created() const { return memory_.created(); }
    int error() const { return memory_.error(); }
    // Why an existing object was refused (its path and owner), or empty.
    const std::string& refusal() const { return memory_.RefusalReason(); }

    // Atomic access to slotState across processes. Loads acquire so that a
    // POSTED seen is followed by the job's texts; stores release so that
    // what was written before them is seen with them. Each first checks that
    // the object still has its size: on a truncated object a load gives
    // kUnusableState, and stores and exchanges do nothing.
    std::int32_t LoadState() const;
    void StoreState(std::int32_t state);
    bool CompareExchangeState(std::int32_t expected, std::int32_t desired);
    // Wakes the server's watcher on the state word (TSlotWatcher), so that
    // it takes a post in at once; a store or exchange to POSTED does it.
    // A server of an older build, without a watcher, takes it in at its tick.
    void WakeServer();
    static constexpr std::int32_t kUnusableState = -1;
    // True for the values of the SLOT_* states.
    static bool KnownState(std::int32_t state) { return state >= SLOT_NEW && state <= SLOT_LAUNCHING; }

    // The server lock, held by the one live server.
    bool TakeServerRole();
    void DropServerRole();
    bool ServerAlive() const;

    // The writer lock, held from a claim to its post and by a launcher.
    bool TryLockWriter();
    void UnlockWriter();

    // Server side, once per tick: moves the server's heartbeat, a lock that
    // alternates between two bytes, so that waiting clients can tell a
    // server that takes jobs in from one that holds the slot but hangs.
    void Heartbeat();
    // The byte (0 or 1) on which another holder's heartbeat stands, or -1.
    int HeartbeatPhase() const;

    // A state of WRITING or LAUNCHING whose owner has died goes back to
    // FREE when a live server holds the slot, else to NEW. A live writer is
    // never interrupted. Returns true when it recovered the slot.
    bool RecoverAbandoned();

    enum class HandOff { Posted, NoServer, Stalled, Damaged, ClaimHeld, Journaled };
    // Client side: waits (polls 50 to 150 ms apart) until the slot is FREE, claims it,
    // writes the texts and posts them, then waits (holding the writer lock,
    // so that no other post can follow before it has seen the outcome)
    // until the server's intake has taken this very post: Posted. Never
    // Posted for a job that is not in the server's queue: a server that
    // ends before its intake gets the job taken back out of the slot
    // (NoServer), and so does one that hangs for stallTimeoutMs with it
    // (Stalled). Ends with NoServer instead of posting into a slot that no
    // live server will take in, and with Stalled when neither the state
    // word nor the server's heartbeat has moved for stallTimeoutMs although
    // a server holds the slot (a hung server, or a writer that stopped
    // without dying). A long queue of clients is no stall: each of them may
    // see POSTED at every poll for a long time, but the heartbeat moves on
    // every tick. Damaged: the state word has held no known value (or the
    // object has not had its size) for stallTimeoutMs; a live server
    // repairs that on its next tick, so the heartbeat does not count then.
    // ClaimHeld: another live process has held the claim (the writer lock)
    // for stallTimeoutMs while the state word stood still, however the
    // server beats: a client stopped (SIGSTOP) between its claim and its
    // end. ClaimHolder() then names it.
    // Journaled: the server died with the post still in the slot, but the
    // witness (SetPostWitness) shows that it had made the job durable
    // first; the job is taken out of the slot all the same, and the next
    // server runs it.
    HandOff HandOver(const JobTexts& job, unsigned stallTimeoutMs = kStallTimeoutMs);
    // What HandOver asks when a server dies after a post; none: such a job
    // is always taken back (NoServer). Not owned; outlives the hand-over.
    void SetPostWitness(PostWitness* witness) { witness_ = witness; }
    pid_t ClaimHolder() const { return claimHolder_; }
    static constexpr unsigned kStallTimeoutMs = 30000;

    // Server side: when a job is posted, copies the whole record into *out,
    // frees the slot and returns true. Also recovers a slot that a dead
    // writer or launcher left behind, so that it never blocks the server.
    bool Intake(JobRecord* out);
    // The same in two steps, so that the job can be made durable between
    // them: TakePosted copies a posted job and leaves the slot POSTED;
    // FinishIntake frees it, false when the client took its job back
    // meanwhile (it found the server hung): the copy is then not ours.
    bool TakePosted(JobRecord* out);
    bool FinishIntake();

    // Server side, before the intake: an object that has lost its size gets
    // it back, and a state word that holds no known value is zero-filled
    // with the rest of the record and set to FREE. Returns what was wrong
    // and what was done, for the log, or the empty text when all was sound.
    std::string RepairDamage();

private:
    // Waits for the outcome of this process's post: its intake, or the
    // job taken back. `posted` is what was written.
    enum class PostOutcome { TakenIn, TakenBack, Repost, Damaged };
    PostOutcome AwaitIntake(const JobRecord& posted, unsigned stallTimeoutMs, HandOff* takenBackAs);

    mutable NamedSharedMemory memory_;
    bool serverRoleHeld_ = false;
    static constexpr int kServerLockByte = NamedSharedMemory::kFirstUserLockByte;
    static constexpr int kWriterLockByte = NamedSharedMemory::kFirstUserLockByte + 1;
    static constexpr int kBeatLockByte = NamedSharedMemory::kFirstUserLockByte + 2;  // and the next
    // Marked with the writer's pid while it holds the writer lock, so that a
    // waiting client can name a holder that never lets go.
    static constexpr int kClaimPidByte = NamedSharedMemory::kFirstUserLockByte + 4;
    int beatPhase_ = -1;
    pid_t claimHolder_ = 0;
    PostWitness* witness_ = nullptr;
};
