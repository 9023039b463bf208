#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "handoff/JobRecord.h"
#include "handoff/JobSlot.h"
#include "handoff/PostWitness.h"

// Process-wide values of start-up. All belong to the GUI thread.

enum : std::int32_t { ROLE_NONE = 0, ROLE_SERVER = 1, ROLE_CLIENT = 2 };

// First in, first out; owns its copies from intake until dispatch.
using JobQueue = std::deque<std::unique_ptr<JobRecord>>;

// The server's own job from its command line (created by StartupProc),
// until the window's download list takes it over.
extern std::unique_ptr<JobQueue> jobQueue;
extern JobSlot jobSlot;                     // this process's hold on the slot
extern JobRecord* slotView;                 // the mapped slot, or null
extern int createdSlot;                     // 1 when this process created the slot
extern std::int32_t instanceRole;           // ROLE_*
extern int serverRequested;                 // 1 by "-s" in a client
extern std::int32_t exitCode;               // process exit code of a window process
extern bool curlInitialized;                // curl_global_init has been called
// Makes what a client asks when its server dies after its post (the queue
// journal); set by the program's main, which knows where that lives.
extern std::function<std::unique_ptr<PostWitness>()> postWitnessFactory;

// Exit code of a process whose job could not be handed over (no live
// server, a failed launch, a server that takes nothing in, no slot).
constexpr int kExitNotHandedOver = 2;
// Exit code of a client that handed its job over.
constexpr int kExitHandedOver = 1;
