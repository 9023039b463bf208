#pragma once
#include "handoff/JobRecord.h"

// A client's way to learn whether a server that died after its post had
// already made the job durable. A server writes a posted job into its queue
// journal before it frees the slot; one that dies between the two leaves
// the job in the slot and in the journal, and its client must then count
// it as handed over instead of posting it to the next server as well.
class PostWitness {
public:
    virtual ~PostWitness() = default;
    // Right before the post: notes what the server keeps at this moment.
    virtual void BeforePost() = 0;
    // After the server died with the post still in the slot: true only when
    // what it keeps can have changed since BeforePost in no other way than
    // by gaining this very job. When in doubt, false: the job is then
    // posted again (at worst fetched twice), never lost.
    virtual bool GainedJob(const JobTexts& job) = 0;
};
