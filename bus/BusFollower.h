#pragma once
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "bus/BusRow.h"

class TDownload;

// What changed in the list since the follower last looked: what the
// session-bus interface signals.
struct BusChanges {
    // Rows that came, changed their state word, or (whole looks only) left
    // the list: those carry only their id and the state kBusRemovedWord.
    std::vector<BusRow> states;
    // Running rows whose bytes moved, each at most once per
    // TBusFollower::kProgressEveryMs.
    std::vector<BusRow> progress;
};

// Follows the rows of a download list from look to look, remembering of
// each only its state word and its last progress told. Pure: the caller
// gives the rows and the time.
class TBusFollower {
public:
    // At most twice a second for each download: enough for a progress bar,
    // few enough that a monitor of the bus is not flooded.
    static constexpr std::int64_t kProgressEveryMs = 500;

    // Compares `rows` with the last look at `nowMs`. `whole`: `rows` is the
    // list's every row, so a row not among them has left it; otherwise they
    // are only those that may have changed.
    BusChanges Look(std::span<const TDownload* const> rows, bool whole, std::int64_t nowMs);
    // Takes the rows as they stand, telling nothing (when the interface
    // starts, nobody has seen anything yet).
    void Seed(std::span<const TDownload* const> rows);

    std::size_t Followed() const { return seen_.size(); }

private:
    struct Seen {
        const char* state = nullptr;
        std::uint64_t toldBytes = 0;
        std::int64_t toldAt = 0;
        bool told = false;  // a progress was told at all
        std::uint64_t look = 0;
    };
    BusChanges Compare(std::span<const TDownload* const> rows, bool whole, std::int64_t nowMs, bool tell);

    std::unordered_map<std::uint64_t, Seen> seen_;
    std::uint64_t look_ = 0;
};
