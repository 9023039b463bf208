#pragma once
#include <optional>
#include <string>

// "--help" and "--version": answered on standard output before anything
// else runs, so neither opens the job slot nor needs a display; a refused
// option likewise, on standard error.

// The usage text and the version line, each ending in a newline.
std::string UsageText();
std::string VersionText();

// Exit code of a command line refused for an argument that starts with a
// dash but is no option; the job, if any, is in no queue.
constexpr int kExitBadOption = 2;

// Reads the program arguments (SetProgramArguments first); when one of
// them is no option although it starts with a dash, says so with the usage
// on standard error and returns kExitBadOption; when they ask for the usage
// or the version, prints it and returns the exit code 0; else returns
// nothing and the program starts as usual.
std::optional<int> AnswerInfoRequest();
