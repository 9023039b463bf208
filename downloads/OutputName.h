#pragma once
#include <string>
#include <vector>

// Output file naming. All texts here are 8-bit, which on this platform is
// UTF-8.

// Every character that is not an ASCII letter, an ASCII digit or "." becomes
// one "_": each valid UTF-8 character (one byte or several) and each byte
// that is not part of a valid UTF-8 character. Only the empty text gives
// an empty result.
std::string SanitizeFileName(const std::string& text);

// Percent-decoding through libcurl: "%" and two hexadecimal digits become
// that byte, everything else ("+" included) stays. The result ends at the
// first decoded zero byte; empty when libcurl gives nothing.
std::string UnescapeUrl(const std::string& text);

// What the name of a download is made from.
struct NameSource {
    std::string url;              // the worker's URL
    std::string dispositionName;  // the Content-Disposition name, or empty
    std::string comment;          // the job's comment
    bool useComment = false;      // "Use this" is checked
    std::string lastUrl;          // where redirects led, or empty when none was followed
};

struct DerivedName {
    std::string name;                   // never empty
    std::vector<std::string> logLines;  // in the order they are logged
};

// The out-file name for a download: the Content-Disposition name, else the
// URL's last path segment without its query and percent-decoded; the
// comment instead of a name longer than 64 bytes when the comment is
// shorter than 128 UTF-16 units (as the window's text field counts it), and always when useComment is set; then
// sanitised, and "outfile" when nothing is left. A name from the header or
// the URL that begins with "." gets "_" in its place, so the download
// never names a hidden file or the folder itself.
DerivedName DeriveFileName(const NameSource& source);
