#pragma once
#include <string>

// The user's download folder, where files go when neither the job nor the
// Outfolder field names one: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR
// line of the user-dirs file, else "$HOME/Downloads".

struct DownloadFolderFacts {
    std::string xdgDownloadDir;  // $XDG_DOWNLOAD_DIR; empty when unset
    std::string userDirs;        // the user-dirs.dirs file's text; empty when absent
    std::string home;            // the home folder; empty when unknown
};

// Pure choice from the facts; only absolute folders count. In the file a
// value is a double-quoted "$HOME/..." or an absolute path, with "\\"
// escapes. Empty when no folder can be named (no home, nothing set).
std::string ChooseDownloadFolder(const DownloadFolderFacts& facts);

// The facts of this process: its environment ($HOME, else the user
// database), and the file under $XDG_CONFIG_HOME, else "$HOME/.config".
DownloadFolderFacts CurrentDownloadFolderFacts();

// ChooseDownloadFolder(CurrentDownloadFolderFacts()).
std::string UserDownloadFolder();
