#pragma once
#include "base/RegEx.h"

// The six response-header patterns, compiled once per thread that runs
// transfers: caseless, UTF-8, newline "any". Matching keeps state in each
// pattern, so one set serves one thread.
struct THeaderPatterns {
    THeaderPatterns();

    TPerlRegEx acceptRange;        // a line that announces byte ranges
    TPerlRegEx statusLine;         // group 1: the status code
    TPerlRegEx disposition;        // a line that may offer a file name
    TPerlRegEx dispositionQuoted;  // group 1: the quoted name
    TPerlRegEx dispositionBare;    // group 1: the bare name
    TPerlRegEx contentLength;      // group 1: the decimal digits
};
