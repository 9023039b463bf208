/*
 * Works out the folder downloads go to when nothing else names one. CurrentDownloadFolderFacts
 * gathers the environment, the home folder and the text of the user-dirs file.
 * ChooseDownloadFolder then decides from those facts alone, without asking the system, and
 * UserDownloadFolder joins the two.
 */
#include "base/DownloadFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

const std::string kKey = "XDG_DOWNLOAD_DIR";
// A user-dirs file is a few lines; anything much larger is not one.
constexpr std::streamsize kMaxUserDirsBytes = 64 * 1024;

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string Trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The folder a value of the file names, or empty.
std::string FolderOfValue(std::string value, const std::string& home) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    const std::string homeVariable = "$HOME";
    if (unescaped.compare(0, homeVariable.size(), homeVariable) == 0) {
        const std::string rest = unescaped.substr(homeVariable.size());
        // With home "/home/u", "$HOME/Music" becomes "/home/u/Music"; "$HOMES/x" is refused,
        // because its rest "S/x" shows that another variable is meant.
        if (home.empty() || (!rest.empty() && rest.front() != '/')) return {};
        return home + rest;
    }
    return IsAbsolute(unescaped) ? unescaped : std::string();
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder() {
    const std::string home = Environment("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and tells it only by a null `found`, so
    // both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

}  // namespace

std::string ChooseDownloadFolder(const DownloadFolderFacts& facts) {
    if (IsAbsolute(facts.xdgDownloadDir)) return facts.xdgDownloadDir;
    std::istringstream lines(facts.userDirs);
    std::string line;
    std::string fromFile;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != kKey) continue;
        // The last line of the key counts, as when the file is sourced.
        fromFile = FolderOfValue(Trim(line.substr(eq + 1)), facts.home);
    }
    // Empty also when the key's last line held a value that FolderOfValue refused, even if an
    // earlier line was good; the home folder then decides.
    if (!fromFile.empty()) return fromFile;
    if (!IsAbsolute(facts.home)) return {};
    return facts.home + "/Downloads";
}

DownloadFolderFacts CurrentDownloadFolderFacts() {
    DownloadFolderFacts facts;
    facts.xdgDownloadDir = Environment("XDG_DOWNLOAD_DIR");
    facts.home = HomeFolder();
    std::string config = Environment("XDG_CONFIG_HOME");
    // A relative $XDG_CONFIG_HOME is treated as if it were unset.
    if (!IsAbsolute(config)) config = facts.home.empty() ? std::string() : facts.home + "/.config";
    if (!config.empty()) {
        std::ifstream file(config + "/user-dirs.dirs", std::ios::binary);
        std::vector<char> text(static_cast<std::size_t>(kMaxUserDirsBytes));
        // Takes in at most kMaxUserDirsBytes. A shorter file sets the stream's fail state, but
        // gcount still tells how many bytes arrived; for a missing file that is 0, which leaves
        // userDirs empty.
        file.read(text.data(), kMaxUserDirsBytes);
        facts.userDirs.assign(text.data(), static_cast<std::size_t>(file.gcount()));
    }
    return facts;
}

std::string UserDownloadFolder() {
    return ChooseDownloadFolder(CurrentDownloadFolderFacts());
}
