#include <cstdio>
#include <memory>
#include <string>

#include "downloads/DownloadList.h"
#include "downloads/JobStatusBoard.h"

// The list's share of "hopvane --wait": a board that tells waiting clients
// how their jobs stand, kept for as long as the list serves the slot.

bool TDownloadList::OpenStatusBoard(const std::string& slotName) {
    auto board = std::make_unique<TJobStatusBoard>();
    if (!board->Open(slotName)) {
        // Standard error, beside the slot's own complaints: the window's log
        // is about downloads.
        std::fprintf(stderr, "hopvane: waiting clients cannot be told how their jobs end: %s\n",
                     board->why().c_str());
        return false;
    }
    statusBoard_ = std::move(board);
    return true;
}
