#include "base/Params.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace {
std::vector<std::string> gArgs;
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
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return gArgs.empty() ? std::string() : gArgs[0];
    return std::string(buf, static_cast<size_t>(n));
}
