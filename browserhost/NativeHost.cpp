#include "browserhost/NativeHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/FdIo.h"
#include "base/UniqueFd.h"
#include "browserhost/HostMessage.h"
#include "browserhost/MessageFrame.h"
#include "handoff/ClientHandOff.h"

#ifndef HOPVANE_VERSION
#error "HOPVANE_VERSION must come from the build"
#endif

namespace {

void Diagnose(const std::string& what) {
    std::fprintf(stderr, "hopvane-browser-host: %s\n", what.c_str());
    std::fflush(stderr);
}

// An error answer, said on standard error too, where a browser shows what
// its host says (Firefox in its browser console).
std::string Refusal(const std::string& why) {
    Diagnose(why);
    return ErrorAnswer(why);
}

// The answer to one message that was read whole.
std::string AnswerOf(const std::string& body, const JobHandOff& handOff) {
    const HostRequest request = ParseHostMessage(body);
    switch (request.kind) {
        case HostRequest::Kind::Ping:
            return PingAnswer(HOPVANE_VERSION);
        case HostRequest::Kind::Refused:
            return Refusal(request.error);
        case HostRequest::Kind::Job:
            break;
    }
    const std::string why = handOff(request.job);
    if (why.empty()) return JobTakenAnswer();
    return Refusal("the job was not handed over: " + why);
}

}  // namespace

int ServeBrowserPort(int in, int out, const JobHandOff& handOff) {
    for (;;) {
        const Frame frame = ReadFrame(in);
        std::string answer;
        bool portGoesOn = true;
        switch (frame.status) {
            case FrameStatus::End:
                return kHostPortClosed;
            case FrameStatus::Message:
                answer = AnswerOf(frame.body, handOff);
                break;
            case FrameStatus::Empty:
                answer = Refusal("the message is empty (length 0)");
                break;
            case FrameStatus::TooLong:
                answer = Refusal("the message is longer than " + std::to_string(kMaxMessageBytes) + " bytes");
                portGoesOn = false;
                break;
            case FrameStatus::CutShort:
                answer = Refusal("the message was cut short");
                portGoesOn = false;
                break;
            case FrameStatus::ReadFailed:
                answer = Refusal(std::string("the message could not be read: ") + std::strerror(frame.error));
                portGoesOn = false;
                break;
        }
        // The browser may be gone already (a port closed inside a frame).
        if (const int err = WriteAll(out, EncodeFrame(answer)); err != 0) {
            Diagnose(std::string("the answer could not be written: ") + std::strerror(err));
            return kHostStreamBroken;
        }
        if (!portGoesOn) return kHostStreamBroken;
    }
}

int RunNativeHost(const std::string& serverProgram) {
    // A browser that closes the port closes our output too: a write then
    // fails with EPIPE instead of killing the host.
    std::signal(SIGPIPE, SIG_IGN);
    // Frames go out on a descriptor of their own; descriptor 1 becomes
    // standard error, so nothing else can ever reach the browser's port.
    TUniqueFd frames(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!frames || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        Diagnose(std::string("no standard output to answer on: ") + std::strerror(errno));
        return kHostStreamBroken;
    }
    const std::string program = ServerProgram(serverProgram);
    return ServeBrowserPort(STDIN_FILENO, frames.get(),
                            [&program](const JobTexts& job) { return HandJobOverWithLaunch(job, program); });
}
