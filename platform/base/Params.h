#pragma once
#include <string>
#include <vector>

// Program arguments as the rest of the program sees them. Texts are UTF-8,
// the 8-bit encoding of this platform.

// Records argc/argv; call once, first thing in main.
void SetProgramArguments(int argc, char** argv);

// Number of arguments after the program's name.
int ParamCount();

// Argument i (1-based); the empty text past the last one. ParamStr(0) is
// the full path of the running executable.
std::string ParamStr(int i);

// Full path of the running executable (resolved through /proc/self/exe),
// or the path given to SetExecutablePath.
std::string ExecutablePath();

// Every argument as given, the program's name first (for an exec that must
// see exactly what this process saw).
const std::vector<std::string>& ProgramArguments();

// A program executed on behalf of another (the window program by its front
// end) answers to that one's path: its settings live beside it, and a
// server it launches is that program again. Call right after
// SetProgramArguments.
void SetExecutablePath(std::string path);
