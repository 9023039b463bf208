#pragma once
#include <curl/curl.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Writes like pwrite: the bytes written, or -1 with errno set.
using TWriteAtFn = ssize_t (*)(int fd, const void* data, std::size_t size, off_t offset);
using TEasyInitFn = CURL* (*)();

// Settings of the worker's requests. The defaults are the product's; tests
// shorten the time-outs or inject failures. Set them before the thread
// starts: the worker reads them without a lock.
struct TTransferSettings {
    long connectTimeoutSeconds = 30;
    // A request that moves less than lowSpeedBytesPerSecond for
    // lowSpeedTimeSeconds ends with a time-out error, and the sequencer
    // counts a request that brought less than that rate over such a run as
    // one without progress (a trickle of a few bytes a minute included).
    long lowSpeedBytesPerSecond = 1024;
    long lowSpeedTimeSeconds = 60;
    // How much a power cut may cost of a body on its way to disk: the file
    // is synced and its resume record advanced after this many bytes or
    // this long, whichever comes first.
    std::uint64_t syncEveryBytes = 64ull << 20;
    std::chrono::milliseconds syncEvery{2000};
    TWriteAtFn writeAt = &::pwrite;
    TEasyInitFn easyInit = &curl_easy_init;
    // Called on the worker thread when the loop takes a command, before
    // anything of it runs; tests use it to hold a command back.
    std::function<void(std::int32_t command)> onCommandTaken;
    // Tests: a CA bundle to trust instead of the system's (a test server's
    // own certificate). Empty: libcurl's default store.
    std::string caFile;
};
