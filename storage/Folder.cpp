/*
 * Creates folders and finds existing ones through the error_code calls, so file system errors
 * become false or an empty text.
 */
#include "storage/Folder.h"

#include <filesystem>
#include <system_error>

bool CreateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code error;
    // The result is ignored because it is false for a folder already there too; the question below
    // settles both cases.
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

std::string NearestExistingFolder(const std::string& path) {
    if (path.empty()) return std::string();
    std::error_code error;
    std::filesystem::path at = std::filesystem::absolute(path, error).lexically_normal();
    if (error) return std::string();
    // "/a/b/" names the folder "/a/b".
    if (at.has_relative_path() && at.filename().empty()) at = at.parent_path();
    while (!std::filesystem::is_directory(at, error)) {
        const std::filesystem::path parent = at.parent_path();
        // The root is its own parent, so without this test the climb would never end.
        if (parent == at || parent.empty()) return std::string();
        at = parent;
    }
    return at.string();
}
