#pragma once
#include <string>
#include <vector>

#include "handoff/JobRecord.h"

// "--help" (or "-h") or "--version" read where the URL would be.
enum class InfoRequest { None, Help, Version };

// What the command line asks of this process.
struct CommandLine {
    JobTexts job;
    // "-c" read while this process was the slot's creator: launch a server
    // and hand the job to it.
    bool launchServer = false;
    // "-c" read by a client: launch a server if none is alive any more.
    bool launchIfNoServer = false;
    // "-s" read by a client: take the server role if a launch waits for it.
    bool serverRequested = false;
    // The last "--help", "-h" or "--version"; none is taken as the URL.
    InfoRequest info = InfoRequest::None;
    // The first argument that starts with a dash but is no option (not a
    // value given to one): the whole command line is refused for it.
    std::string unknownOption;
    // "--wait": after the hand-off, wait for the job's end (JobWait).
    bool wait = false;
};

// Reads the arguments after the program's name, left to right. Options are
// "-o" outFile, "-f" nameHint, "-d" outFolder, "-k" cookie, "-r" referer and
// "-m" comment, each with its value attached ("-ofile") or as the next
// argument (taken verbatim, even when it looks like an option; empty when
// there is none); the last occurrence wins. "-c" and "-s" take no value and
// ignore anything attached. "--wait" sets `wait` and counts as "-c" as
// well: a client that waits needs a server apart from itself.
// "--checksum TYPE=HEX" (or "--checksum=TYPE=HEX") gives the digest the
// file is checked against. "--help" or "-h" and "--version" (exactly
// these) ask for `info`. Any other argument that starts with a dash is
// noted in `unknownOption`, never taken as the URL; every argument without
// a dash is the URL, the last one wins. `creator` tells whether this
// process created the slot: "-c" then turns it into a client, after which
// "-s" counts.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool creator);
