#pragma once
#include <string>

// Program arguments as the rest of the program sees them. Texts are UTF-8,
// the 8-bit encoding of this platform.

// Records argc/argv; call once, first thing in main.
void SetProgramArguments(int argc, char** argv);

// Number of arguments after the program's name.
int ParamCount();

// Argument i (1-based); the empty text past the last one. ParamStr(0) is
// the full path of the running executable.
std::string ParamStr(int i);

// Full path of the running executable (resolved through /proc/self/exe).
std::string ExecutablePath();
