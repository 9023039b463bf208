/*
 * Answers the command lines that need no download: it parses the arguments, prints the usage text,
 * the version or an error, and returns the exit code. Errors are checked before information
 * requests and go to stderr with the usage text, while text that was asked for goes to stdout. A
 * result of nullopt means that nothing was printed and the arguments hold neither case.
 */
#include "handoff/InfoOptions.h"

#include <cstdio>
#include <vector>

#include "base/Params.h"
#include "handoff/CommandLine.h"

#ifndef HOPVANE_VERSION
#error "HOPVANE_VERSION must come from the build"
#endif

// This text is kept apart from ParseCommandLine, so an option added to the parser must be added
// here by hand.
std::string UsageText() {
    return "Usage: hopvane [-o FILE] [-d FOLDER] [-f NAME] [-r REFERER] [-k COOKIE] [-m COMMENT] [-c] [URL]\n"
           "       hopvane --wait [OPTIONS] URL\n"
           "\n"
           "The first Hopvane started is the server: it shows the window and downloads\n"
           "its queue one file after another. A later 'hopvane URL' hands the job to it\n"
           "and exits with code 1.\n"
           "\n"
           "  -o FILE     output file name, or a full path\n"
           "  -d FOLDER   output folder (created with its parents when missing)\n"
           "  -f NAME     suggested file name, used when no -o is given\n"
           "  -r REFERER  Referer sent with every request\n"
           "  -k COOKIE   Cookie string sent with every request\n"
           "  -m COMMENT  free-text comment; replaces an over-long derived name\n"
           "  --checksum TYPE=HEX  the digest the file must have (sha256, sha1, md5)\n"
           "  -c          if no Hopvane server is running, start one first\n"
           "  --wait      also wait for the download's end (starts a server as -c does);\n"
           "              exit 0 and the file's path, 3 failed, 4 cancelled\n"
           "  -h, --help  show this text and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Browser integration (each as the only option):\n"
           "  --native-messaging-host [ORIGIN]  serve a browser extension on stdin/stdout\n"
           "  --install-browser-integration     register the browser host for this user\n"
           "  --uninstall-browser-integration   remove that registration\n"
           "\n"
           "A value may be attached (-ofile.bin) or given as the next argument.\n"
           "Any other argument that starts with '-' is refused; a URL never does.\n"
           "Exit codes: 1 job handed over, 2 not handed over (or a refused option),\n"
           "0 window closed; with --wait 0 published, 3 failed, 4 cancelled.\n";
}

std::string VersionText() {
    return std::string("hopvane ") + HOPVANE_VERSION + "\n";
}

std::optional<int> AnswerInfoRequest() {
    std::vector<std::string> args;
    // Starts at 1 because ParamStr(0) is the program itself, which the parser does not expect.
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
    // No slot is open yet, so `creator` is simply false; it changes only the launch and server
    // flags, none of which is read below.
    const CommandLine cl = ParseCommandLine(args, false);
    // An unknown option wins over a request for information: "--help --bogus" prints the error and
    // returns kExitBadOption.
    if (!cl.unknownOption.empty()) {
        const std::string text = "hopvane: unknown option: " + cl.unknownOption + "\n\n" + UsageText();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return kExitBadOption;
    }
    // With "--help" or "--version" a missing URL is no error, so "--wait --version" prints the
    // version and returns 0.
    if (cl.wait && cl.job.url.empty() && cl.info == InfoRequest::None) {
        const std::string text = "hopvane: --wait needs a URL\n\n" + UsageText();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return kExitBadOption;
    }
    const InfoRequest info = cl.info;
    if (info == InfoRequest::None) return std::nullopt;
    const std::string text = info == InfoRequest::Help ? UsageText() : VersionText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}
