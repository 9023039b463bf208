/*
 * Compiles the header patterns with one shared set of options.
 */
#include "worker/HeaderPatterns.h"

namespace {
constexpr TPerlRegEx::Options kHeaderOptions{.caseless = true, .newlineAny = true};
}

// contentLength has no anchor, so it matches X-Content-Length as well; HeaderCallback tells the
// two apart with IsOwnContentLength.
THeaderPatterns::THeaderPatterns()
    : acceptRange(R"re((ACCEPT-RANGE))re", kHeaderOptions),
      statusLine(R"re(HTTP\/.*\s*(\d\d\d))re", kHeaderOptions),
      disposition(R"re(Content-Disposition:)re", kHeaderOptions),
      dispositionQuoted(R"re(Content-Disposition:.*filename=["'](.*)["'])re", kHeaderOptions),
      dispositionBare(R"re(Content-Disposition:.*filename=\s*([^\s]+)[\s$])re", kHeaderOptions),
      contentLength(R"re(CONTENT-LENGTH\s*:\s*(\d+))re", kHeaderOptions) {}
