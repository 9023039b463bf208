#include "base/ConfigLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/Params.h"

namespace {

constexpr const char* kAppFolder = "hopvane";
constexpr mode_t kFolderMode = 0700;  // the history holds the user's URLs

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string StemOf(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// mkdir -p, each new level with kFolderMode; an existing folder counts.
bool MakeFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string prefix = folder.substr(0, at);
        if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsSystemProgramFolder(const std::string& folder) {
    return folder == "/bin" || folder == "/sbin" || folder == "/usr" || folder.rfind("/usr/", 0) == 0;
}

ConfigPlace ChooseConfigPlace(const ConfigPlaceFacts& facts) {
    ConfigPlace place;
    const bool portable = facts.executableFolderWritable && !facts.executableFolderForeign &&
                          !IsSystemProgramFolder(FolderOf(facts.executablePath));
    if (portable && !facts.executablePath.empty()) {
        place.folder = FolderOf(facts.executablePath);
        place.stem = StemOf(facts.executablePath);
        place.besideExecutable = true;
        return place;
    }
    place.stem = kAppFolder;
    std::string base;
    if (!facts.xdgConfigHome.empty() && facts.xdgConfigHome.front() == '/')
        base = facts.xdgConfigHome;
    else if (!facts.home.empty() && facts.home.front() == '/')
        base = facts.home + "/.config";
    else
        return place;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    place.folder = base + "/" + kAppFolder;
    return place;
}

ConfigPlaceFacts CurrentConfigPlaceFacts() {
    ConfigPlaceFacts facts;
    facts.executablePath = ExecutablePath();
    // access() asks the kernel the question that matters: a read-only
    // mount or an immutable folder refuses writes even to root.
    const std::string folder = FolderOf(facts.executablePath);
    facts.executableFolderWritable = ::access(folder.c_str(), W_OK) == 0;
    struct stat st {};
    facts.executableFolderForeign = ::stat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid();
    facts.xdgConfigHome = EnvText("XDG_CONFIG_HOME");
    facts.home = EnvText("HOME");
    return facts;
}

std::string ConfigFilePath(const std::string& extension) {
    const ConfigPlace place = ChooseConfigPlace(CurrentConfigPlaceFacts());
    // With no place at all the name stays relative: saving then fails and
    // says so, as it does for any folder that cannot be written.
    if (place.folder.empty()) return place.stem + extension;
    if (!place.besideExecutable) MakeFolders(place.folder);
    const std::string folder = place.folder == "/" ? "" : place.folder;
    return folder + "/" + place.stem + extension;
}
