#pragma once
#include <optional>
#include <string>

// The options of the browser integration, taken as the program's first
// argument before anything else runs (no window, no display, no slot up
// front), as "--help" and "--version" are:
//   --native-messaging-host [ORIGIN]   be the host on the standard streams
//   --install-browser-integration      write the user's manifests naming the
//                                      host beside this program
//   --uninstall-browser-integration    remove those manifests
// Reads the program arguments (SetProgramArguments first); returns the exit
// code when they ask for one of these, else nothing.
std::optional<int> AnswerBrowserRequest();

// The host's executable beside the running program.
std::string HostBesideProgram();
