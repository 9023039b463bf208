#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 and a free port.
//
// Each path answers as its TestRoute says: a pattern body of a given length
// (byte i is TestBody::Byte(i)) or a fixed text, HEAD, single byte ranges
// with 206 (an end past the last byte clamped), extra header lines
// (Content-Disposition, Location), framing by Content-Length, by the close
// of the connection or chunked, a drop of the connection or a stall after
// some body bytes. Unknown paths answer 404. Every request is recorded for
// the test to read. One thread per connection, one answer per connection
// ("Connection: close") unless keep-alive is asked for, body written in
// large blocks. The destructor closes every connection and joins every
// thread within a second or so.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/TestBody.h"

struct TestRoute {
    static constexpr std::uint64_t kNever = UINT64_MAX;
    enum class Framing { ContentLength, CloseDelimited, Chunked };
    enum class DropOn { FirstGet, EveryGet };

    int status = 200;
    std::uint64_t length = 0;         // a pattern body of this many bytes...
    std::optional<std::string> text;  // ...or this text as the body
    // Extra header lines as name and value. A "Content-Length" here is sent
    // instead of the server's own.
    std::vector<std::pair<std::string, std::string>> headers;
    // Extra header lines sent only in answers to a GET (a name made per
    // request, say), after `headers`.
    std::vector<std::pair<std::string, std::string>> getHeaders;
    bool honourRange = true;  // false: a Range is ignored, 200 with the whole body
    Framing framing = Framing::ContentLength;
    // After this many body bytes of a GET the connection is closed, on the
    // first GET of this path only or on every GET.
    std::uint64_t dropAfter = kNever;
    DropOn dropOn = DropOn::FirstGet;
    // A GET (the first of this path, or every one with DropOn::EveryGet)
    // is answered by closing the connection before any header goes out.
    bool dropBeforeHeaders = false;
    // After this many body bytes of a GET nothing more is sent until the
    // client goes away or the server stops.
    std::uint64_t stallAfter = kNever;
    // After this many body bytes of a GET the rest waits until the test
    // sets `release` (or the server stops), then goes out as usual.
    std::uint64_t holdAfter = kNever;
    std::shared_ptr<std::atomic<bool>> release;
    // A slow server: the body goes out in pieces of paceBytes, one piece
    // every paceMs milliseconds (0: as fast as the socket takes it); a
    // piece is at most 1 MiB.
    std::uint64_t paceBytes = 0;
    int paceMs = 0;
    // The pace is the server's total instead: the pieces of every GET
    // that paces this way take turns, one piece every paceMs between them
    // all, so more connections bring nothing more.
    bool paceShared = false;
    bool stallBeforeHeaders = false;  // read the request, never answer
    // A far server: each answer's head goes out this long after its
    // request came (a round trip's worth of latency).
    int delayMs = 0;
    // Sent as the ETag header when not empty. A request whose If-Range
    // names another validator gets the whole body (200), as after a change;
    // so does one whose If-Range is a weak tag (never a match for a range).
    std::string etag;
    // Sent as Last-Modified when not empty; an If-Range that is no entity
    // tag is compared with it.
    std::string lastModified;
    // A server that ignores If-Range: the range is served whatever it names.
    bool ignoreIfRange = false;
    // The version of the resource: byte i of the pattern body is
    // TestBody::Byte(i + version), so two versions differ almost everywhere.
    std::uint64_t version = 0;
    // A resource that changes on the server: once `changeAfter` requests of
    // the path (HEAD or GET) have come, every later one is answered as
    // `changed` says (which may change again after its own changeAfter,
    // counted from the path's first request too).
    std::shared_ptr<const TestRoute> changed;
    int changeAfter = 1;
    // Every GET is answered 206 with the bytes [first, last] and a true
    // Content-Range, whatever range it asked for (none included).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> partialAnswer;
    // Hostile answers to a resume (a range that does not start at 0): the
    // bytes served start this many bytes later (negative: earlier) than
    // asked, with a true Content-Range; or, when set, this Content-Range
    // value is sent instead of the true one (empty: none at all).
    std::int64_t resumeShift = 0;
    std::optional<std::string> resumeContentRange;
    // A server with room for so many: a GET that comes while this many
    // requests are being answered is answered 503 with "Retry-After:
    // retryAfterSeconds" and its connection closed (0: never).
    int busyAbove = 0;
    int retryAfterSeconds = 1;

    static TestRoute Pattern(std::uint64_t length);
    static TestRoute Redirect(int status, std::string location);
    static TestRoute Error(int status);  // a short text body
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, query included
    // Header values; nullopt when the header was absent.
    std::optional<std::string> range, referer, cookie, userAgent, ifRange;
    std::chrono::steady_clock::time_point at{};  // when its head was read
};

class TestHttpServer {
public:
    TestHttpServer();  // binds 127.0.0.1 port 0 and starts serving; throws on failure
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const;
    std::string Url(const std::string& path) const;  // "http://127.0.0.1:PORT" + path

    // Path without query; replaces an earlier route of that path.
    void SetRoute(const std::string& path, TestRoute route);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(const std::string& path) const;  // target without query

    // Off by default. On: a connection carries request after request while
    // each answer's end is known without a close (Content-Length or chunked,
    // HEAD included); an answer framed by the close, dropped or stalled
    // still ends its connection. For connections accepted after the call.
    void SetKeepAlive(bool on);
    // TCP connections accepted so far.
    int Connections() const;
    // The most requests that were being answered at one time (those
    // answered busy not counted).
    int MostAtOnce() const;
    // Requests being answered now (a client gone counts until its
    // connection's thread notices, at its next write).
    int AnsweringNow() const;
    // GETs answered 503 for want of room (busyAbove).
    int BusyAnswers() const;
    // Body bytes sent so far, over every connection, counted as each piece
    // goes out (a paced route counts piece by piece).
    std::uint64_t BodyBytesSent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
