#pragma once
#include <string>
#include <string_view>

#include "handoff/JobRecord.h"

// The messages the browser's extension sends the host and the answers it
// gets, each one JSON object:
//   {"url": ..., "referrer": ..., "cookies": ..., "filename": ..., "folder": ...}
//     a download job; only "url" is required. "filename" is a suggested
//     name (as "-f", sanitised by the server), "folder" an absolute output
//     folder (as "-d"), "cookies" a Cookie header value.
//   {"ping": true}
// Answers: {"ok": true} for a job the server has taken in, {"ok": true,
// "version": "..."} for a ping, {"ok": false, "error": "..."} otherwise.

struct HostRequest {
    enum class Kind { Job, Ping, Refused };
    Kind kind = Kind::Refused;
    JobTexts job;       // for Job: the texts exactly as they go into the slot
    std::string error;  // for Refused: why, naming the field
};

// Reads one message body. A job is checked as the command line checks its
// options: the URL must be http or https, every text must fit its slot
// field whole, the referrer and the cookies hold no CR, LF or NUL (they
// become header lines), no text holds a NUL (the slot's texts end at one),
// and the folder must be absolute (a browser has no working folder to
// anchor a relative one in). Keys it does not know are ignored; a null
// value counts as absent.
HostRequest ParseHostMessage(std::string_view body);

// The answers, as JSON texts.
std::string JobTakenAnswer();
std::string PingAnswer(std::string_view version);
std::string ErrorAnswer(std::string_view why);
