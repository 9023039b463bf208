/*
 * Holds the arguments and an optional path override in two unlocked globals. ParamStr(0) goes
 * through ExecutablePath and so shows the override, while ProgramArguments still gives the
 * original first argument.
 */
#include "base/Params.h"

#include <unistd.h>

#include <climits>
#include <utility>
#include <vector>

namespace {
std::vector<std::string> gArgs;
std::string gExecutablePath;  // empty: the running executable's own
}

void SetProgramArguments(int argc, char** argv) {
    gArgs.assign(argv, argv + argc);
}

int ParamCount() {
    return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1;
}

std::string ParamStr(int i) {
    if (i == 0) return ExecutablePath();
    if (i < 0 || i >= static_cast<int>(gArgs.size())) return {};
    return gArgs[static_cast<size_t>(i)];
}

std::string ExecutablePath() {
    if (!gExecutablePath.empty()) return gExecutablePath;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // The fallback is whatever the caller passed as argv[0], which may be a relative path.
    if (n <= 0) return gArgs.empty() ? std::string() : gArgs[0];
    // readlink adds no terminating null, so the length comes from n.
    return std::string(buf, static_cast<size_t>(n));
}

const std::vector<std::string>& ProgramArguments() {
    return gArgs;
}

void SetExecutablePath(std::string path) {
    gExecutablePath = std::move(path);
}
