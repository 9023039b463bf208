#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Resizes a heap block like realloc: the new block, or null with the old
// block left as it was.
using TResizeBlockFn = void* (*)(void* block, std::size_t size);
using TEasyInitFn = CURL* (*)();

void* ResizeHeapBlock(void* block, std::size_t size);

// Settings of the worker's requests. The defaults are the product's; tests
// shorten the time-outs or inject failures. Set them before the thread
// starts: the worker reads them without a lock.
struct TTransferSettings {
    long connectTimeoutSeconds = 30;
    // A request that moves less than 1 byte/s for this long ends with a
    // time-out error.
    long lowSpeedTimeSeconds = 60;
    TResizeBlockFn resizeBlock = &ResizeHeapBlock;
    TEasyInitFn easyInit = &curl_easy_init;
    // Called on the worker thread when the loop takes a command, before
    // anything of it runs; tests use it to hold a command back.
    std::function<void(std::int32_t command)> onCommandTaken;
};
