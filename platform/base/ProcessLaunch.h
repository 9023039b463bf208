#pragma once
#include <string>
#include <sys/types.h>

// How the start of a program ended.
enum class LaunchResult {
    Started,
    OutOfMemory,   // the system lacked memory or process slots
    BadFormat,     // the file is no executable this system can run
    FileNotFound,  // no such file
    PathNotFound,  // a folder on the path is missing or no folder
    OtherError,
};

// Starts `executable` with the single argument `argument`, directly (an
// argument vector, no shell), as an independent process: a session of its
// own, standard streams on /dev/null, so that nobody capturing the
// launcher's output waits for it. On success *pid is the child's id; the
// caller may watch it with ChildHasEnded.
LaunchResult LaunchDetached(const std::string& executable, const std::string& argument, pid_t* pid);

// True once the launched child has ended (it is reaped then).
bool ChildHasEnded(pid_t pid);
