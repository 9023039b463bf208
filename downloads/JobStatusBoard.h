#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "handoff/JobStatus.h"
#include "handoff/StatusFolder.h"

class TDownload;
class TDownloadList;
class TThreadCurl;

// The server's side of "hopvane --wait". Each waiting client leaves a
// request in the status folder (StatusFolder, WaitRequest); the board finds
// the download that the request names among the list's rows (the first one
// with the job's texts made after the client's post) and writes how it
// stands as the request's state whenever that changes: the phase at once,
// the figures at most twice a second, until it has ended. A request whose
// client has gone is forgotten and its files removed. The board holds the
// folder's server lock for its life, so clients can tell that a server
// still answers. No widget; GUI thread only.
class TJobStatusBoard {
public:
    TJobStatusBoard() = default;
    // Lets clients see at once that no server answers any more.
    ~TJobStatusBoard();
    TJobStatusBoard(const TJobStatusBoard&) = delete;
    TJobStatusBoard& operator=(const TJobStatusBoard&) = delete;

    // Opens the folder of the slot named `slotName` and takes its server
    // lock. False (why()) when the folder cannot be had or another process
    // holds that lock.
    bool Open(const std::string& slotName);
    const std::string& why() const { return why_; }

    // One look, after a pass of the list: new requests and gone clients
    // (the folder is read at most every kScanInterval), then the state of
    // every download a client waits for.
    void Pass(TDownloadList& list, TThreadCurl& worker);

    static constexpr std::chrono::milliseconds kScanInterval{200};
    // Figures that move are written at most this often; a phase at once.
    static constexpr std::chrono::milliseconds kFigureInterval{500};

private:
    struct Watch {
        std::string stem;  // the request's files: stem + StatusFolder's suffixes
        WaitRequest request;
        std::uint64_t id = 0;  // the download found for it; 0: none yet
        bool written = false;
        JobStatus last;
        std::chrono::steady_clock::time_point writtenAt{};
    };

    void Scan();
    void Forget(const std::string& stem) const;
    // The id of the download `watch` names, or 0 while there is none.
    std::uint64_t Find(TDownloadList& list, const Watch& watch) const;
    // The testing aid HOPVANE_TEST_CANCEL_WATCHED.
    void CancelForTests(TDownloadList& list, TThreadCurl& worker);

    StatusFolder folder_;
    TUniqueFd serverLock_;
    std::string why_;
    std::string cancelFile_;
    std::vector<Watch> watches_;
    std::chrono::steady_clock::time_point lastScan_{};
};

// How `download` stands, in the terms of a waiting client.
JobStatus StatusOfDownload(const TDownload& download);
