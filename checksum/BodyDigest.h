#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checksum/Digest.h"

// The digests of a download's body, computed as the body is written rather
// than by reading the file again afterwards. It covers the file's bytes
// [0, Covered()) exactly as they were last written there; a write that
// continues that prefix goes straight in, a write over bytes already
// covered (the body started again, or an overlap rewritten) starts it over.
//
// Bytes the stream could not take in order are read from the file
// instead: those kept from an earlier run (Keep) and those written ahead
// of the digest (by another connection of the same download), a little at
// a time while the transfer goes on, once the digest has come up to them;
// whatever is still missing at Finish, when the file is whole. So a fresh
// download over one connection reads nothing back, a resumed one reads its
// kept prefix once.
//
// Wrote runs on the worker thread while a request runs; Keep and Finish on
// the GUI thread while none does (the worker's release of the request's
// end orders them).
class TBodyDigest {
public:
    // SHA-256 always, and `extra` beside it when it is another kind.
    explicit TBodyDigest(std::optional<TDigestKind> extra = std::nullopt);

    // The file's [first, end) is on disk from before and will not be
    // written again unless the body starts over.
    void Keep(std::uint64_t first, std::uint64_t end);
    void Keep(std::uint64_t bytes) { Keep(0, bytes); }
    // `n` bytes were written at `offset` of the file `fd`.
    void Wrote(int fd, const char* data, std::size_t n, std::uint64_t offset);
    // The digests of the file's [0, length), SHA-256 first: reads from `fd`
    // what the stream did not cover. Empty when the file could not be read
    // (or is shorter than `length`).
    std::vector<std::pair<TDigestKind, std::string>> Finish(int fd, std::uint64_t length);

    std::uint64_t Covered() const { return covered_; }
    // How many bytes were read back from the file, for the tests and the log.
    std::uint64_t ReadBack() const { return readBack_; }

    // At most this much is read back per write while the transfer runs, so
    // the worker's loop serves the other transfers meanwhile.
    static constexpr std::uint64_t kCatchUpPerWrite = 4u << 20;

private:
    void Add(const char* data, std::size_t n);
    void StartOver();
    // Notes [first, end) as written, merged with its neighbours.
    void NoteWritten(std::uint64_t first, std::uint64_t end);
    // The end of the written run that holds `at` (`at` when none does).
    std::uint64_t WrittenUpFrom(std::uint64_t at) const;
    // Reads [covered_, to) from `fd` into the digests, at most `budget`
    // bytes; false when a read failed or the file ended first.
    bool CatchUp(int fd, std::uint64_t to, std::uint64_t budget);

    std::vector<TDigest> digests_;
    std::uint64_t covered_ = 0;
    // Ranges of the file known to be written, start to end, none touching.
    std::map<std::uint64_t, std::uint64_t> written_;
    std::uint64_t readBack_ = 0;
};
