/*
 * Starts real child processes for tests, collects what they print and clears away what they leave.
 * A ChildProcess prepares its arguments and environment, forks, and sends the child's output into
 * two temporary files, which Wait reads once the child has ended or been killed. A child can be
 * reaped only once, so Running, Wait, Signal and the destructor share reaped_, and none of them
 * signals a pid after it is set. PrivateInstall supplies the program copy and the environment to
 * start it with, and must outlive the processes that use them.
 */
#include "ProcessRunner.h"

#include "base/SharedMemory.h"
#include "handoff/StatusFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

// The leading control byte keeps this apart from values a test would really set. ChildEnvironment
// compares it by content, not by address.
const char* const kUnsetEnv = "\x01(unset)";

std::string MakeTempDir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void RemoveTree(const std::string& path) {
    // Destructors call this, so errors are dropped instead of thrown. A path that does not exist
    // is no error.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// A file that is missing or cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

PrivateInstall::PrivateInstall(const std::string& builtExecutable) {
    static std::atomic<int> counter{0};
    dir_ = MakeTempDir("hopvane-test");
    exe_ = dir_ + "/hopvane";
    fs::copy_file(builtExecutable, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    // The window program that the front end becomes, under the name it looks for.
    const std::string window = builtExecutable + "-window";
    // A build without the window program is accepted; the copy then has none either.
    if (fs::exists(window)) {
        fs::copy_file(window, exe_ + "-window");
        fs::permissions(exe_ + "-window", fs::perms::owner_all);
    }
    // The pid separates test processes, the counter separates installs within one, and the clock
    // digits make a clash unlikely when a pid is reused, as in HOPVANE_TEST_4321_0_56789.
    slotName_ = "HOPVANE_TEST_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

PrivateInstall::~PrivateInstall() {
    RemoveTree(dir_);
    // The slot outlives its holders by design; a test's slot must not.
    NamedSharedMemory::Remove(slotName_);
    // This path comes from the slot name, not from dir_, so it needs a removal of its own.
    RemoveTree(StatusFolder::PathFor(slotName_));
}

std::map<std::string, std::string> PrivateInstall::Env() const {
    // No session bus unless a test gives one of its own: a server under
    // test never takes a name on the user's bus.
    return {{"HOPVANE_SLOT_NAME", slotName_},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/no-session-bus"}};
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Only the first '=' separates, so "A=b=c" gives the name A and the value b=c.
        const std::size_t eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Erased before `env` is applied, so that a test can still pass a display of its own.
    merged.erase("DISPLAY");
    merged.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : env) {
        if (value == kUnsetEnv) merged.erase(name);
        else merged[name] = value;
    }
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves: the vector must stay alive and unchanged for as
// long as the array is used.
std::vector<char*> ExecArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& workDir) {
    static std::atomic<int> counter{0};
    // Pid and counter give each child its own pair of output files, also when several threads
    // start children at once.
    std::string base = fs::temp_directory_path().string() + "/hopvane-child-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    outPath_ = base + ".out";
    errPath_ = base + ".err";
    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    const std::vector<char*> argv = ExecArray(argStore);
    std::vector<std::string> envStore = ChildEnvironment(env);
    const std::vector<char*> envp = ExecArray(envStore);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Async-signal-safe calls only, up to the exec.
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // open returns the lowest free number, so it can yield 0, 1 or 2 if this process had that
        // stream closed. The loop below therefore closes only what lies above 2.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The program must hold nothing of ours but its three streams.
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);
        // A relative `exe` is looked up from workDir, since the exec comes after this. The codes
        // follow the shell: 126 here, 127 for a failed exec. _exit skips the exit handlers and
        // stream buffers inherited from the parent.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), outPath_(std::move(o.outPath_)), errPath_(std::move(o.errPath_)), reaped_(o.reaped_),
      status_(o.status_) {
    // The moved-from object must neither kill nor wait for a child that now belongs to the new
    // one.
    o.pid_ = -1;
    o.reaped_ = true;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        // A killed child stays a zombie until somebody waits for it.
        waitpid(pid_, nullptr, 0);
    }
    if (!outPath_.empty()) {
        unlink(outPath_.c_str());
        unlink(errPath_.c_str());
    }
}

bool ChildProcess::Running() {
    if (reaped_) return false;
    int st = 0;
    // With WNOHANG the call returns 0 while the child lives. When it returns the pid the child is
    // reaped, so its status must be stored now; it cannot be asked for twice.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = st;
        return false;
    }
    return true;
}

void ChildProcess::Signal(int sig) {
    // Once reaped, the pid may already belong to an unrelated process.
    if (!reaped_) kill(pid_, sig);
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
    ProcessResult r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        // Checked only after Running found the child alive, so one that has ended is not reported
        // as timed out, even with a timeout of zero.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
            r.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Exit status 3 gives 3; death by SIGKILL (9) gives 137, the usual result after a time-out.
    if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_)) r.exitCode = 128 + WTERMSIG(status_);
    // Read after the child is reaped, so all its own writes are in. The files stay until the
    // destructor removes them.
    r.out = ReadFile(outPath_);
    r.err = ReadFile(errPath_);
    return r;
}

ProcessResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
    ChildProcess p(exe, args, env);
    return p.Wait(timeout);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked before the clock is checked, so `done` runs at least once and once more after the
        // last sleep.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<pid_t> PidsOfExecutable(const std::string& exe) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries that are not processes; only names made of digits are pids.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        // The link cannot be read if the process has just ended or belongs to another user; such
        // entries are passed over.
        fs::path target = fs::read_symlink(entry.path() / "exe", linkError);
        // Linux appends " (deleted)" to the target once the executable is removed, so processes
        // can be found this way only while the file still exists.
        if (!linkError && (target == exe || target == exe + "-window")) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}
