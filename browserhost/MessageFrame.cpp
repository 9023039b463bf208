/*
 * Cuts the byte stream into messages and wraps answers the same way. ReadFrame takes the length
 * first and then exactly that many bytes, so the next call starts at the next frame.
 */
#include "browserhost/MessageFrame.h"

#include <cstring>

#include "base/FdIo.h"

Frame ReadFrame(int fd) {
    Frame frame;
    std::string header;
    frame.error = ReadAll(fd, &header, sizeof frame.length);
    if (frame.error != 0) {
        frame.status = FrameStatus::ReadFailed;
        return frame;
    }
    // No byte at all means the port closed between messages; one to three bytes mean it closed
    // inside the length.
    if (header.empty()) {
        frame.status = FrameStatus::End;
        return frame;
    }
    if (header.size() < sizeof frame.length) {
        frame.status = FrameStatus::CutShort;
        return frame;
    }
    // Copied rather than cast, as the string's bytes need not be aligned for a 32-bit read.
    std::memcpy(&frame.length, header.data(), sizeof frame.length);
    if (frame.length == 0) {
        frame.status = FrameStatus::Empty;
        return frame;
    }
    // A length this large is no message of a browser's extension of ours,
    // or the stream is out of step: its body is not waited for.
    if (frame.length > kMaxMessageBytes) {
        frame.status = FrameStatus::TooLong;
        return frame;
    }
    frame.error = ReadAll(fd, &frame.body, frame.length);
    if (frame.error != 0)
        frame.status = FrameStatus::ReadFailed;
    else if (frame.body.size() < frame.length)
        frame.status = FrameStatus::CutShort;
    else
        frame.status = FrameStatus::Message;
    return frame;
}

// The body {"ok":true} has 11 bytes, so its frame has 15.
std::string EncodeFrame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(body);
    return frame;
}
