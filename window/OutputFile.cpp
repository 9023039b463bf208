#include "window/OutputFile.h"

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

bool WriteWholeFile(const std::string& path, const unsigned char* data, std::size_t size) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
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
