/*
 * Loops over raw read and write calls, which may move fewer bytes than asked; ReadRegularFile vets
 * a path, then hands its descriptor to ReadAll.
 */
#include "base/FdIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/UniqueFd.h"

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Looping on after a zero-byte write might never end.
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int ReadAll(int fd, std::string* out, std::size_t limit) {
    char buffer[1 << 16];
    while (limit > 0) {
        // With a limit of 70000, a full first read of 65536 leaves 4464 to ask for.
        const ssize_t n = ::read(fd, buffer, limit < sizeof buffer ? limit : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        out->append(buffer, static_cast<std::size_t>(n));
        limit -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReadRegularFile(const std::string& path, std::string* out) {
    out->clear();
    TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    // Tested on the open descriptor, so renaming another file onto the path cannot change the
    // answer.
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return ReadAll(fd.get(), out, std::string::npos);
}
