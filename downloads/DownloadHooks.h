#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TPartialFile;

// What a download asks of whoever runs it (the window, or a test): plain
// data and callbacks, never a widget. Each is called on the GUI thread,
// from within the download's steps; an unset one does nothing.
struct TDownloadHooks {
    // A line of the download's log, 8-bit, in the order the steps say them.
    std::function<void(const std::string& line)> log;
    // The clock the data requests are timed by; the steady clock when unset.
    std::function<std::chrono::steady_clock::time_point()> now;
    // The first step: fix the download's job from the fields as they stand
    // now and note that it started. Returns whether redirects are followed.
    std::function<bool()> begin;
    // The job was refused at its first step, before any request (`line`:
    // why, as logged).
    std::function<void(const std::string& line)> refused;
    // The download has derived its output name (stored in the job's
    // `name`); the window shows it.
    std::function<void(const std::string& name)> named;
    // The output folder of this download is known (and not that of an
    // absolute Outfile): it is the folder last used from now on.
    std::function<void(const std::string& folder)> folderUsed;
    // The partial file's name key is known: a resume needs it.
    std::function<void(const std::string& key)> partKey;
    // Whether a kept journal holds this job: a publish then keeps the
    // resume record until the job is out of the journal.
    std::function<bool()> journalHolds;
    // Whether the journal stands as the queue is (or none is kept).
    std::function<bool()> journalUpToDate;
    // A body was published while the journal held its job: the record
    // beside it is to go once the journal no longer holds the job. Unset:
    // it goes now when journalUpToDate says so.
    std::function<void(std::shared_ptr<TPartialFile> partial)> recordAfterJournal;
    // The finish's writes beside the body's publish (settings, journal);
    // calls back into TDownload::Finish.
    std::function<void()> finish;
    // The download was paused: its request has ended, its partial file
    // stays; it waits to be resumed.
    std::function<void()> paused;
    // The download has ended after its finish; `cancelled`: by Cancel.
    std::function<void(bool cancelled)> ended;
};
