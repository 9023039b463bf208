#pragma once
#include <string>

// Where the settings and the history live: beside the executable while its
// folder is writable (each copy of the program keeps its own files), else
// in the user's configuration folder, $XDG_CONFIG_HOME/hopvane.

struct ConfigPlaceFacts {
    std::string executablePath;  // full path of the running executable
    bool executableFolderWritable = false;
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
    std::string home;           // $HOME; empty when unset
};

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
