#pragma once
#include <cstdint>
#include <string>

class TDownload;

// One download as the session-bus interface tells it: a plain record read
// from the download, and its state as one stable word for scripts.
struct BusRow {
    std::uint64_t id = 0;
    std::string url;
    std::string path;         // the published file, else where the body goes once named, else empty
    std::string state;        // BusStateWord
    std::uint64_t bytes = 0;  // body bytes on disk
    std::uint64_t total = 0;  // announced length (0: none known)
    std::uint64_t speed = 0;  // bytes per second while it runs (0: not running or not known)
    std::string reason;       // why it failed; else empty

    bool operator==(const BusRow&) const = default;
};

// "waiting", "paused", "starting", "downloading", "pausing", "cancelling",
// "finishing", "finished", "failed" or "cancelled". The words are part of
// the interface: a text of static storage, compared by its contents.
const char* BusStateWord(const TDownload& download);
// The word a row that left the list is signalled with.
inline constexpr const char* kBusRemovedWord = "removed";

// True while the download is on its way: begun, not ended, not back in
// the queue; its bytes and speed move.
bool BusRowRunning(const TDownload& download);

// Why a failed download failed, in the row's words without a log line's
// "ERROR: "; empty for any other.
std::string BusReason(const TDownload& download);

BusRow ReadBusRow(const TDownload& download);
