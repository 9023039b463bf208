#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Runs real processes of the built program for tests.

// A private folder that holds a copy of the built executable (and of the
// window program beside it, which it becomes to serve), so that the
// settings and history files it writes beside itself stay out of the build
// tree, and a slot name of its own, so that tests never meet each other or
// a Hopvane the user runs. Removed with everything in it at destruction,
// and so is the slot's shared-memory object.
class PrivateInstall {
public:
    explicit PrivateInstall(const std::string& builtExecutable);
    ~PrivateInstall();
    PrivateInstall(const PrivateInstall&) = delete;
    PrivateInstall& operator=(const PrivateInstall&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& exe() const { return exe_; }
    const std::string& slotName() const { return slotName_; }
    // Environment for the program: the private slot name, Qt offscreen, a
    // session bus address where no bus listens.
    std::map<std::string, std::string> Env() const;

private:
    std::string dir_;
    std::string exe_;
    std::string slotName_;
};

struct ProcessResult {
    int exitCode = -1;     // exit status, or 128 + signal
    bool timedOut = false;
    std::string out;       // standard output
    std::string err;       // standard error
};

// An environment value that removes the variable from the child's
// environment instead of setting it.
extern const char* const kUnsetEnv;

// This process's environment without DISPLAY and WAYLAND_DISPLAY, with
// `env` applied, as "NAME=value" entries. A test forks from a process
// whose other threads (the HTTP server's among them) allocate all the
// time, and a child may then run only async-signal-safe calls until its
// exec: setenv in the child can wait for ever on a lock that another
// thread held at the fork. So a child's environment is built before it.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env);
// The null-terminated array of pointers that execve takes, into `strings`.
std::vector<char*> ExecArray(std::vector<std::string>& strings);

// A started child process with its output collected into files. It gets
// this process's environment without DISPLAY and WAYLAND_DISPLAY, then
// `env` applied.
class ChildProcess {
public:
    ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& workDir = "");
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end; kills the child (SIGKILL) on time-out.
    ProcessResult Wait(std::chrono::milliseconds timeout);
    bool Running();
    void Signal(int sig);

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
    bool reaped_ = false;
    int status_ = 0;
};

// Starts, waits and collects in one call.
ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Polls `done` every 5 ms until it returns true or `timeout` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Ids of the running processes of the program `exe` (a full path): the
// executable itself and the window program beside it, which a front end
// that serves has become.
std::vector<pid_t> PidsOfExecutable(const std::string& exe);

// A fresh, unique temporary folder (removed by the caller).
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
