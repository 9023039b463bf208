#pragma once
#include <string>

// Where the settings and the history live: beside the executable while its
// folder is writable and the user's own (each portable copy of the program
// keeps its own files), else in the user's configuration folder,
// $XDG_CONFIG_HOME/hopvane. An installed copy, in a system folder such as
// /usr/bin or /usr/local/bin or in a folder of another user, always uses
// the configuration folder, also when root runs it and could write there.

struct ConfigPlaceFacts {
    std::string executablePath;  // full path of the running executable
    bool executableFolderWritable = false;
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
    std::string home;           // $HOME; empty when unset
    bool executableFolderForeign = false;  // owned by another user than this process's
};

// True for the folders where installed programs live: /bin, /sbin and
// everything under /usr.
bool IsSystemProgramFolder(const std::string& folder);

struct ConfigPlace {
    std::string folder;  // empty when no place is known
    std::string stem;    // file name without extension
    bool besideExecutable = false;
};

// Pure choice from the facts. Beside the executable, the files take its name
// ("hopvane.ini" for ".../hopvane"); in the configuration folder they are
// "hopvane.*". A relative $XDG_CONFIG_HOME is ignored, as the base
// directory rules ask; without it "$HOME/.config" is used.
ConfigPlace ChooseConfigPlace(const ConfigPlaceFacts& facts);

// The facts of this process.
ConfigPlaceFacts CurrentConfigPlaceFacts();

// The full path of the file with `extension` (".ini", ".mru", ...) in this
// process's place; the configuration folder is created (mode 0700, with its
// parents) when it is chosen and missing.
std::string ConfigFilePath(const std::string& extension);
