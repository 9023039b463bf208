/*
 * Gives the slot tests their surroundings: unique slot names, a controlled runtime folder, a
 * server played inside the test process, and raw access to the slot's object. The scope classes
 * change process-wide state in their constructors and undo it in their destructors, so their order
 * of declaration matters. The server goes through JobSlot, while the plant, holder and peek
 * helpers open the object's path directly and so never become holders themselves.
 */
#include "SlotFixtures.h"

#include "support/ProcessRunner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

ScopedSlotName::ScopedSlotName() {
    static std::atomic<int> counter{0};
    // The pid separates test processes running at once, the counter separates names within one
    // process, and the clock part makes a clash unlikely when a pid is used again.
    name_ = "HOPVANE_SLOTTEST_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

ScopedSlotName::~ScopedSlotName() {
    NamedSharedMemory::Remove(name_);
}

RuntimeDirScope::RuntimeDirScope(unsigned mode, unsigned userMode) {
    const char* oldBase = std::getenv("HOPVANE_TEST_USER_RUNTIME_BASE");
    hadOldBase_ = oldBase != nullptr;
    if (oldBase) oldBase_ = oldBase;
    userBase_ = MakeTempDir("hopvane-run-user");
    setenv("HOPVANE_TEST_USER_RUNTIME_BASE", userBase_.c_str(), 1);
    if (userMode != 0) {
        mkdir(userDir().c_str(), 0700);
        // The umask can take bits away from mkdir's mode, so chmod sets the exact one.
        chmod(userDir().c_str(), static_cast<mode_t>(userMode));
    }
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    if (mode == 0) {
        unsetenv("XDG_RUNTIME_DIR");
        // Leaves dir_ empty, which tells the destructor that there is no folder to remove.
        return;
    }
    dir_ = MakeTempDir("hopvane-runtime");
    chmod(dir_.c_str(), static_cast<mode_t>(mode));
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

RuntimeDirScope::~RuntimeDirScope() {
    // The flag keeps a variable that was set but empty apart from one that was not set at all.
    if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    if (!dir_.empty()) RemoveTree(dir_);
    if (hadOldBase_) setenv("HOPVANE_TEST_USER_RUNTIME_BASE", oldBase_.c_str(), 1);
    else unsetenv("HOPVANE_TEST_USER_RUNTIME_BASE");
    RemoveTree(userBase_);
}

std::string RuntimeDirScope::userDir() const {
    return userBase_ + "/" + std::to_string(geteuid());
}

std::unique_ptr<JobSlot> OpenSlot(const std::string& name) {
    auto slot = std::make_unique<JobSlot>();
    if (!slot->Open(name) || !slot->view()) return nullptr;
    return slot;
}

InProcessServer::InProcessServer(const std::string& name) : slot_(OpenSlot(name)) {
    // A slot that already existed leaves ok_ false. slot_ is null when the open failed, so check
    // ok() before calling slot().
    ok_ = slot_ && slot_->created() && slot_->TakeServerRole();
    if (ok_) slot_->StoreState(SLOT_FREE);
}

std::vector<JobRecord> InProcessServer::TakeIn(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<JobRecord> jobs;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    JobRecord r;
    while (jobs.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Sleeps only when nothing was posted, so waiting jobs are drained without delay. At the
        // deadline the result may hold fewer than count jobs.
        if (slot_->Intake(&r)) jobs.push_back(r);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return jobs;
}

bool PlantObject(const std::string& path, std::size_t size, const std::string& marker, unsigned mode, int uid,
                 std::string* why) {
    // O_EXCL makes an existing object an error instead of overwriting it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = std::string("create ") + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              pwrite(fd, marker.data(), marker.size(), 0) == static_cast<ssize_t>(marker.size()) &&
              fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
              (uid < 0 || fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(uid)) == 0);
    // errno is read before close, which could change it.
    if (!ok) *why = std::string("set-up: ") + std::strerror(errno);
    close(fd);
    return ok;
}

bool SlotHasHolder(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Zeroing the struct matters: the F_OFD commands require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // F_OFD_GETLK takes no lock. It reports a lock that would conflict with a write lock on byte
    // 0, so a holder's shared lock comes back in l_type, and F_UNLCK means there is none.
    bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return held;
}

std::string PeekObject(const std::string& path, std::size_t n) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes(n, '\0');
    ssize_t got = pread(fd, bytes.data(), n, 0);
    close(fd);
    // Cuts the buffer to what was read: asking for 200 bytes of a 100-byte object gives 100, and a
    // failed read gives an empty string.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

bool AllZero(const JobRecord& r) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i)
        if (bytes[i] != 0) return false;
    return true;
}
