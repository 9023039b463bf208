#pragma once
#include <cstdint>
#include <string>

#include "http/TestHttpServer.h"

// Request parsing and answer planning of the test server (no I/O).

// Method, target and the recorded headers of a request head; false when
// the request line is malformed.
bool ParseRequestHead(const std::string& head, RecordedRequest* request);

// The target without its query.
std::string PathOf(const std::string& target);

struct AnswerPlan {
    std::string head;              // status line and headers, empty line included
    bool sendBody = false;         // false for HEAD and an unsatisfiable range
    std::uint64_t bodyStart = 0;   // first body position sent
    std::uint64_t bodyLength = 0;  // bytes from bodyStart
    // The connection may carry another request after this answer: asked
    // for, and the answer's end is known without a close.
    bool keepOpen = false;
};

// With `keepAlive`, an answer whose end the client can tell (by its own
// Content-Length, chunked, or no body) leaves the connection open, and
// says "Connection: close" only when it cannot.
AnswerPlan PlanAnswer(const TestRoute& route, const RecordedRequest& request, bool keepAlive = false);
