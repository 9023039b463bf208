#pragma once
#include <map>
#include <string>

#include "handoff/JobRecord.h"

// A job asked for over the session bus: the URL and the options of the Add
// call, named after the command line's ("file" -o, "folder" -d, "name" -f,
// "referer" -r, "cookie" -k, "comment" -m), all texts. (The one number
// among the options, the job's own speed limit, is read by the service.)
//
// Fills `job` and returns the empty text when the job can be queued as
// given; otherwise why not, and `job` is left unspecified. The checks are
// the command line's (RefusalOfJob: every text fits its field, no CR, LF
// or NUL in the referer or the cookie), and since a bus caller has no
// working folder the server could anchor a relative path in, a folder or
// a path with a "/" must be absolute. An option this server does not know
// refuses the job rather than being dropped unseen.
std::string JobFromBusOptions(const std::string& url, const std::map<std::string, std::string>& options,
                              JobTexts* job);
