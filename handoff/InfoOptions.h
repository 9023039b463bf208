#pragma once
#include <optional>
#include <string>

// "--help" and "--version": answered on standard output before anything
// else runs, so neither opens the job slot nor needs a display.

// The usage text and the version line, each ending in a newline.
std::string UsageText();
std::string VersionText();

// Reads the program arguments (SetProgramArguments first); when they ask
// for the usage or the version, prints it and returns the exit code 0,
// else returns nothing and the program starts as usual.
std::optional<int> AnswerInfoRequest();
