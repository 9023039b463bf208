/*
 * Defines the start-up values as they stand before StartupProc runs: no queue, view or role.
 */
#include "handoff/ProcessState.h"

std::unique_ptr<JobQueue> jobQueue;
JobSlot jobSlot;
JobRecord* slotView = nullptr;
int createdSlot = 0;
std::int32_t instanceRole = ROLE_NONE;
int serverRequested = 0;
std::int32_t exitCode = 0;
bool curlInitialized = false;
std::function<std::unique_ptr<PostWitness>()> postWitnessFactory;
