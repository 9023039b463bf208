#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The framing of browser native messaging: each message is a 32-bit length
// in this machine's byte order, then that many bytes of UTF-8 JSON. Both
// directions use it.

// The largest message taken in. Chromium refuses a host's message above
// 1 MiB, so the same bound in our direction costs the extension nothing; a
// job is at most some 16 KiB of text.
constexpr std::uint32_t kMaxMessageBytes = 1024 * 1024;

enum class FrameStatus {
    Message,     // `body` holds the message
    End,         // the stream ended before a frame began: the port is closed
    Empty,       // the length is 0; nothing more was read
    TooLong,     // the length is over kMaxMessageBytes; its body was not read
    CutShort,    // the stream ended inside the length or the body
    ReadFailed,  // a read failed (`error` is its errno)
};

struct Frame {
    FrameStatus status = FrameStatus::End;
    std::uint32_t length = 0;  // as announced, once four bytes were read
    std::string body;
    int error = 0;
};

// Reads one frame from `fd`, waiting as long as the writer takes.
Frame ReadFrame(int fd);

// The frame that carries `body`: its length, then the body.
std::string EncodeFrame(std::string_view body);
