#pragma once
#include <string>
#include <vector>

// The program is two executables: the front end `hopvane`, which links no
// Qt and does all that a process which only hands a job over needs, and
// the window program `hopvane-window`, which the front end executes (same
// process, same arguments, same environment) whenever this process must
// show a window or serve. In the build tree and in a portable copy the
// window program lies beside the front end; installed, it lies in
// LIBEXECDIR/hopvane/, away from the programs on the PATH.

// Where the window program of the front end at `frontEnd` may lie, the
// first place to look first. Its name is the front end's with "-window".
std::vector<std::string> WindowProgramPlaces(const std::string& frontEnd);

// Where the front end of the window program at `windowProgram` may lie, the
// first place to look first; none when its name is no window program's.
std::vector<std::string> FrontEndPlaces(const std::string& windowProgram);

// The first of `places` that is an executable file, else the first one
// (whose exec then fails and says so), else the empty text.
std::string FirstExecutable(const std::vector<std::string>& places);

// Executes `windowProgram` with `arguments` (the program's name first, as
// this process got them) in place of this process. Never returns: when the
// exec fails, says why on standard error and ends the process with
// kExitNotHandedOver.
[[noreturn]] void RunWindowProgram(const std::string& windowProgram, const std::vector<std::string>& arguments);
