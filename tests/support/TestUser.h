#pragma once
#include <sys/types.h>

#include <string>

// A local user made for tests that need a second, unprivileged user (one
// who squats a name, plants a file, or shares a folder with us).
struct TestUser {
    bool ok = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;  // when !ok: what stood in the way
};

// Returns the system user `name`, creating it with useradd when it does
// not exist yet. Needs root; without it, ok is false and `why` says so.
//
// Test runs go in parallel (ctest -j, several suites on one machine), so
// the look-up and the creation happen under one machine-wide lock: one
// process creates the user, the others wait and find it. The user is kept
// afterwards (a system user without home or login shell): removing it
// while another run still uses it would be the same race again.
TestUser EnsureTestUser(const std::string& name);
