#pragma once
#include <string>

// The job of the download in progress, fixed when the download starts
// (SEQ_STEP1), so that what the user types into the window meanwhile is for
// the next download and never redirects this one. The sequencer, the
// output naming, the finish and the history read it instead of the fields.
// Texts are 8-bit, exactly as handed to libcurl and the file system.
struct TDownloadJob {
    std::string url;
    std::string referer;
    std::string cookie;
    // The resolved output folder, joined unchanged with "/" and the name.
    std::string folder;
    // The output file name without a folder part; empty until derived.
    std::string name;
    // True when the user or the job gave the name; false while it is empty
    // or was derived for this download.
    bool nameGiven = false;
    // True when the folder is that of an absolute Outfile: the path is
    // used as it stands, the folder is neither created nor remembered.
    bool folderFromOutfile = false;
    // What the naming needs besides the URL and the server's name.
    std::string comment;
    bool useComment = false;
};


// The window's texts at the start of a download, in 8-bit form.
struct JobFields {
    std::string url, referer, cookie, outfile, outFolder, comment;
    bool useComment = false;
    bool folderFromJob = false;  // the folder came with a queued job
    std::string defaultFolder;   // the user's download folder, for an empty folder
};

// The job the fields describe. A job's folder, or a relative Outfile, puts
// the file into `outFolder` under the Outfile's file-name part; an absolute
// Outfile without a job folder splits into its own folder and name. An
// empty folder gives way to `defaultFolder`; an empty Outfile leaves the
// name to be derived.
TDownloadJob JobFromFields(const JobFields& fields);

// Where the body of `job` is written: its folder, "/", its name.
std::string OutputPath(const TDownloadJob& job);
