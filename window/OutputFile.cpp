#include "window/OutputFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
}  // namespace

bool HasDrivePart(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string FileNamePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::size_t kWritePieceBytes = 1u << 20;

bool WriteWholeFile(const std::string& path, const unsigned char* data, std::size_t size) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    // One piece of a few gigabytes is at the mercy of the kernel's dirty
    // page throttling (measured 0.5 to 5 s for 2 GiB); 1 MiB pieces keep the
    // writeback flowing (about 0.6 s) and cost only a few thousand calls.
    bool ok = true;
    for (std::size_t done = 0; ok && done < size; done += kWritePieceBytes) {
        const std::size_t n = std::min(kWritePieceBytes, size - done);
        ok = std::fwrite(data + done, 1, n, file.get()) == n;
    }
    ok = std::fflush(file.get()) == 0 && ok;
    // fclose reports what buffering kept back until now.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        // Only a file of our own making is removed: never a device such as
        // /dev/full, never what a symbolic link points to.
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
            std::filesystem::remove(path, error);
        }
    }
    return ok;
}
