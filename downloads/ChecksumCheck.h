#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"
#include "checksum/DigestText.h"

class TDownload;
class TTransferPort;
class TTransferRecord;

// What the user gave to check a finished file against, told apart: a
// digest ("sha256:HEX", or bare digits), the URL of a checksum file (http
// or https), or the path of one (absolute, or "file://..."). Pure.
struct TChecksumSource {
    enum class Kind { None, Digest, Url, Path };
    Kind kind = Kind::None;
    TExpectedDigest digest;  // Kind::Digest
    std::string where;       // the URL or the path
    std::string why;         // Kind::None: what is wrong
};
TChecksumSource ReadChecksumSource(std::string_view text);

// A checksum file is read up to this size: a list of names and digests,
// never a download of its own.
constexpr std::uint64_t kMaxChecksumFileBytes = 1 << 20;

// The checks of finished downloads the user asked for ("Verify
// checksum..."). A digest of a kind the download computed is judged at
// once; a checksum file is fetched through the worker's loop (the same
// requests as a download's, into memory) or read from its path; a kind
// the download did not compute (SHA-1, MD5) is computed from the published
// file on a thread of its own. Each pass moves them on; an ended check
// sets its download's verdict. GUI thread only.
class TChecksumChecks {
public:
    TChecksumChecks();
    ~TChecksumChecks();
    TChecksumChecks(const TChecksumChecks&) = delete;
    TChecksumChecks& operator=(const TChecksumChecks&) = delete;

    // Starts checking `download` (a finished row with its published file)
    // against `text`; false, with `why`, when the text is none of the
    // three. `followRedirects` as the window's setting says.
    bool Start(TDownload& download, const std::string& text, TTransferPort& port, bool followRedirects,
               std::string* why);
    // Moves the checks on: each that has its answer sets the verdict of
    // its download (found by id; one removed meanwhile is dropped) and is
    // told to `done`.
    void Poll(TTransferPort& port, const std::function<TDownload*(std::uint64_t)>& find,
              const std::function<void(TDownload&)>& done);
    bool Running() const { return !checks_.empty(); }

private:
    struct TCheck;
    // Judges `check` against its expected digest; false while the file's
    // own digest is still being computed.
    bool Judge(TCheck& check, TDownload& download);
    std::vector<std::unique_ptr<TCheck>> checks_;
};
