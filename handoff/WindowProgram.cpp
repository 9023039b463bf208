/*
 * Finds the partner of the front end or of the window program from the path of the one at hand,
 * and starts the window program. WindowProgramPlaces and FrontEndPlaces each build two candidates,
 * one beside the given program and one in the install folder. FirstExecutable picks from such a
 * list, and RunWindowProgram replaces this process with the path it is given.
 */
#include "handoff/WindowProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handoff/ProcessState.h"

#if !defined(HOPVANE_LIBEXEC_FROM_BIN) || !defined(HOPVANE_BIN_FROM_LIBEXEC)
#error "the install folders of the two programs must come from the build"
#endif

namespace {

constexpr const char* kWindowSuffix = "-window";

struct PathParts {
    std::string folder;  // with its trailing slash; empty for a bare name
    std::string name;
};

PathParts Split(const std::string& path) {
    // "/opt/bin/hopvane" splits into "/opt/bin/" and "hopvane". Because the slash stays with the
    // folder, a bare name with its empty folder can be joined without becoming a path under "/".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// "dir/" + "../libexec/hopvane" + "/" + name; a relative step of "." or ""
// means the same folder.
std::string InFolder(const std::string& folder, const std::string& step, const std::string& name) {
    if (step.empty() || step == ".") return folder + name;
    return folder + step + "/" + name;
}

}  // namespace

std::vector<std::string> WindowProgramPlaces(const std::string& frontEnd) {
    const PathParts parts = Split(frontEnd);
    const std::string name = parts.name + kWindowSuffix;
    return {parts.folder + name, InFolder(parts.folder, HOPVANE_LIBEXEC_FROM_BIN, name)};
}

std::vector<std::string> FrontEndPlaces(const std::string& windowProgram) {
    const PathParts parts = Split(windowProgram);
    const std::string suffix = kWindowSuffix;
    // "-window" alone names no front end.
    if (parts.name.size() <= suffix.size() || !parts.name.ends_with(suffix)) return {};
    // "hopvane-window" has 14 characters; less the suffix's 7, "hopvane" remains.
    const std::string name = parts.name.substr(0, parts.name.size() - suffix.size());
    return {parts.folder + name, InFolder(parts.folder, HOPVANE_BIN_FROM_LIBEXEC, name)};
}

std::string FirstExecutable(const std::vector<std::string>& places) {
    for (const std::string& place : places)
        if (access(place.c_str(), X_OK) == 0) return place;
    return places.empty() ? std::string() : places.front();
}

void RunWindowProgram(const std::string& windowProgram, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // argv only points into `arguments`, which must stay unchanged until the exec; execv does not
    // write through these pointers.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // A process always has its name; an exec without one would give the
    // window program an argv[0] it never had.
    std::string name = windowProgram;
    if (argv.empty()) argv.push_back(name.data());
    argv.push_back(nullptr);
    // A successful exec discards this process's memory, and with it any output still held in stdio
    // buffers.
    std::fflush(nullptr);
    execv(windowProgram.c_str(), argv.data());
    // execv returns only when it failed; errno is saved before later library calls can change it.
    const int err = errno;
    std::fprintf(stderr, "hopvane: the window program %s could not be started: %s\n", windowProgram.c_str(),
                 std::strerror(err));
    std::exit(kExitNotHandedOver);
}
