#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A native messaging host started as a browser starts it: its standard
// input and output are pipes that the test holds as the browser's port;
// standard error goes to a file. The child gets this process's environment
// without DISPLAY and WAYLAND_DISPLAY, then `env` applied.
class HostProcess {
public:
    HostProcess(const std::string& exe, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env);
    ~HostProcess();  // kills a host still running
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Writes bytes to the host's input; false when the host no longer reads.
    bool Send(std::string_view bytes);
    // Closes the port's writing end, as a browser does when the port goes.
    void CloseInput();
    // One answer frame's body, or nothing when none came whole in time.
    std::optional<std::string> ReadAnswer(std::chrono::milliseconds timeout);
    // Everything the host writes until it closes its output (or the time is up).
    std::string ReadOutputToEnd(std::chrono::milliseconds timeout);

    struct Ended {
        bool ended = false;  // false: still running at the time-out (then killed)
        int exitCode = -1;
        std::string err;  // its standard error
    };
    Ended Wait(std::chrono::milliseconds timeout);
    bool Running();
    pid_t pid() const { return pid_; }

private:
    // Reads what comes within the time into pending_; false at the end.
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;   // the host's standard input, our end
    int out_ = -1;  // the host's standard output, our end
    std::string errPath_;
    std::string pending_;
    bool reaped_ = false;
    int status_ = 0;
};

// A frame as a browser sends it: the 32-bit length in this machine's byte
// order, then the body.
std::string Frame(std::string_view body);

// Splits `output` into the bodies of whole frames; false when anything else
// is in it (a cut frame, stray bytes).
bool SplitFrames(const std::string& output, std::vector<std::string>* bodies);
