#pragma once
#include <string>
#include <vector>

#include "handoff/JobRecord.h"

// What the stand-in server (StandInServer.cpp) saw, as it hands it to the
// test: its arguments, its streams and descriptors, and the jobs it took in.
struct StandInRecord {
    std::vector<std::string> args;        // argv[1..]
    std::vector<std::string> streams;     // targets of descriptors 0, 1, 2
    std::vector<int> openDescriptors;     // at start, before it opened anything
    bool ownSession = false;              // it leads a session of its own
    std::string outcome;                  // "served", or why it did not serve
    std::vector<JobTexts> jobs;
};

// Length-prefixed, so that any byte of a text survives.
bool WriteStandInRecord(const std::string& path, const StandInRecord& record);
bool ReadStandInRecord(const std::string& path, StandInRecord* record);
