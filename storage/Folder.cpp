#include "storage/Folder.h"

#include <filesystem>
#include <system_error>

bool CreateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}
