/*
 * Walks the arguments once from left to right, turning each into a field value, a flag or the URL.
 * A value option first only points `field` at its text; the end of the loop then fills that text.
 * Whether "-c" or "-s" counts depends on the role reached so far.
 */
#include "handoff/CommandLine.h"

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool creator) {
    CommandLine cl;
    bool server = creator;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* field = nullptr;
        if (a == "--checksum" || a.starts_with("--checksum=")) {
            // "--checksum" is 10 characters long, so in a longer argument the value starts at
            // index 11, after the equals sign; "--checksum=" alone gives an empty value.
            cl.job.checksum = a.size() > 10 ? a.substr(11) : i + 1 < args.size() ? args[++i] : std::string();
            continue;
        }
        // The second character alone picks the option; "--wait" matches no case and is dealt with
        // below.
        if (a.size() >= 2 && a[0] == '-') {
            switch (a[1]) {
            case 'o': field = &cl.job.outFile; break;
            case 'f': field = &cl.job.nameHint; break;
            case 'd': field = &cl.job.outFolder; break;
            case 'k': field = &cl.job.cookie; break;
            case 'r': field = &cl.job.referer; break;
            case 'm': field = &cl.job.comment; break;
            case 'c':
                if (server) {
                    // Giving up the role here lets a later "-s" count, while one before it is
                    // ignored; a second "-c" then sets launchIfNoServer as well.
                    cl.launchServer = true;
                    server = false;
                } else {
                    cl.launchIfNoServer = true;
                }
                continue;
            case 's':
                if (!server) cl.serverRequested = true;
                continue;
            default: break;
            }
        }
        if (!field) {
            if (a == "--wait") {
                cl.wait = true;
                if (server) {
                    cl.launchServer = true;
                    server = false;
                } else {
                    cl.launchIfNoServer = true;
                }
            } else if (a == "--help" || a == "-h") {
                cl.info = InfoRequest::Help;
            } else if (a == "--version") {
                cl.info = InfoRequest::Version;
            } else if (!a.empty() && a[0] == '-') {
                // A mistyped option must not become a download of "-x".
                if (cl.unknownOption.empty()) cl.unknownOption = a;
            } else {
                cl.job.url = a;
            }
            continue;
        }
        if (a.size() > 2) {
            *field = a.substr(2);
        } else if (i + 1 < args.size()) {
            *field = args[++i];
        } else {
            field->clear();
        }
    }
    return cl;
}
