#pragma once
#include <QStringList>
#include <string>

// The actions a download's notification offers, and the checks before a
// path of ours is handed to the desktop's default handler.

inline constexpr const char* kOpenAction = "open";
inline constexpr const char* kOpenFolderAction = "open-folder";
inline constexpr const char* kRetryAction = "retry";

// Key and caption pairs, as the notification service takes them.
QStringList FinishedDownloadActions();  // Open, Open folder
QStringList FailedDownloadActions();    // Retry

// Empty when `path` names a regular file of this user's itself; else why
// not, for the log. A link is refused even when it leads to a file: what we published
// has been replaced, and the handler would open whatever it points at.
std::string WhyNotOpenFile(const std::string& path);
// Empty when `path` is a folder (the user's folder may be a link to one).
std::string WhyNotOpenFolder(const std::string& path);
