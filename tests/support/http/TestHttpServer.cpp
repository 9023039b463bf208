/*
 * Runs an HTTP server on a loopback port whose routes describe both the content and the faults of
 * their answers. One thread accepts clients and starts a thread for each connection. That thread
 * reads a request, copies its route under the lock, lets PlanAnswer build the head, and sends the
 * body with the route's pacing, holds, stalls and drops. Routes, counters and recorded requests
 * share one mutex, which is released before an answer is sent. Shutdown sets the stop flag, joins
 * the accept thread and then the connection threads.
 */
#include "http/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http/HttpMessage.h"
#include "http/SocketIo.h"

TestRoute TestRoute::Pattern(std::uint64_t length) {
    TestRoute r;
    r.length = length;
    return r;
}

TestRoute TestRoute::Redirect(int status, std::string location) {
    TestRoute r;
    r.status = status;
    r.text = "moved\n";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

TestRoute TestRoute::Error(int status) {
    TestRoute r;
    r.status = status;
    r.text = "error " + std::to_string(status) + "\n";
    return r;
}

namespace {

// The thread sets done as its last step. The descriptor is closed only after the thread is joined,
// so its number cannot be reused while the thread still works on it.
struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

constexpr std::size_t kChunkedPiece = 64 * 1024;

}  // namespace

struct TestHttpServer::Impl {
    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> keepAlive{false};
    std::atomic<int> accepted{0};
    std::atomic<std::uint64_t> bodyBytesSent{0};
    std::thread acceptThread;

    mutable std::mutex lock;  // guards everything below
    std::map<std::string, TestRoute> routes;
    std::map<std::string, int> getCounts;
    std::map<std::string, int> requestCounts;
    std::vector<RecordedRequest> requests;
    std::list<std::unique_ptr<Connection>> connections;
    int answering = 0;  // requests being answered now
    int mostAtOnce = 0;
    int busyAnswers = 0;
    // When the next piece of a route paced in total may go out.
    std::chrono::steady_clock::time_point sharedPaceNext{};

    void AcceptLoop();
    void Serve(int fd, bool keepAlive);
    // Reads and answers one request; true when the connection stays open
    // for another.
    bool AnswerOne(int fd, bool keepAlive);
    bool SendBody(int fd, const TestRoute& route, const AnswerPlan& plan, std::uint64_t limit);
    // Waits for the next turn of the server's total pace; false on a stop.
    bool WaitSharedTurn(int paceMs);
    void ReapFinished(bool all);
};

void TestHttpServer::Impl::AcceptLoop() {
    while (!stop.load()) {
        pollfd pfd{listenFd, POLLIN, 0};
        // The timeout bounds how long a stop goes unheard, and idle rounds are used to clear
        // finished connections.
        if (poll(&pfd, 1, 50) <= 0) {
            ReapFinished(false);
            continue;
        }
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        accepted.fetch_add(1);
        int one = 1;
        // Head, chunk sizes and body pieces go out in separate sends; without this, small ones
        // could be held back and blur the pacing.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // Stays valid for the thread's whole life: the list owns the object, and ReapFinished
        // joins the thread before freeing it.
        Connection* raw = conn.get();
        std::lock_guard<std::mutex> g(lock);
        connections.push_back(std::move(conn));
        // The keep-alive setting is read once here, so a later SetKeepAlive affects only
        // connections accepted after it.
        raw->thread = std::thread([this, raw, kept = keepAlive.load()] {
            Serve(raw->fd, kept);
            raw->done.store(true);
        });
    }
}

void TestHttpServer::Impl::ReapFinished(bool all) {
    // Connections are moved to this local list so that the joins run without the lock. A
    // connection thread takes the same lock to finish a request, and joining it with the lock held
    // would deadlock.
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = connections.begin(); it != connections.end();) {
            if (all || (*it)->done.load()) {
                // Wakes a connection thread blocked on its socket.
                if (all) shutdown((*it)->fd, SHUT_RDWR);
                // The iterator moves on before splice takes its node out of the list.
                finished.splice(finished.end(), connections, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
        close(c->fd);
    }
}

bool TestHttpServer::Impl::WaitSharedTurn(int paceMs) {
    std::chrono::steady_clock::time_point turn;
    {
        std::lock_guard<std::mutex> g(lock);
        // Each caller reserves a turn and then waits without the lock. With a pace of 100 ms,
        // three callers at time 0 get turns at 0, 100 and 200 ms. Taking the later of now and the
        // next turn keeps idle time from building up into a burst.
        turn = std::max(std::chrono::steady_clock::now(), sharedPaceNext);
        sharedPaceNext = turn + std::chrono::milliseconds(paceMs);
    }
    // Short sleeps, so that a stop is heard at once.
    while (!stop && std::chrono::steady_clock::now() < turn)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), turn - std::chrono::steady_clock::now()));
    return !stop;
}

bool TestHttpServer::Impl::SendBody(int fd, const TestRoute& route, const AnswerPlan& plan, std::uint64_t limit) {
    const bool chunked = route.framing == TestRoute::Framing::Chunked;
    const bool paced = route.paceBytes != 0 && route.paceMs > 0;
    // An unpaced plain body uses the largest span TestBody can hand out; a paced pattern body must
    // keep paceBytes within that limit too.
    const std::uint64_t piece = paced ? route.paceBytes : chunked ? kChunkedPiece : TestBody::kMaxSpan;
    std::uint64_t sent = 0;
    while (sent < limit) {
        // The shared pace waits before the first piece as well, since other answers may have used
        // the current turn. A route's own pace waits only between pieces: 250 bytes in pieces of
        // 100 make three pieces and two waits.
        if (paced && route.paceShared) {
            if (!WaitSharedTurn(route.paceMs)) return false;
        } else if (paced && sent != 0) {
            // Short sleeps, so that a stop is heard at once.
            for (int waited = 0; waited < route.paceMs && !stop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, route.paceMs - waited)));
            if (stop) return false;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit - sent, piece));
        const std::uint64_t pos = plan.bodyStart + sent;
        // The version shifts the pattern, so position 0 of version 1 holds the byte that version 0
        // has at position 1. A fixed text is not shifted.
        const void* data = route.text ? static_cast<const void*>(route.text->data() + pos)
                                      : static_cast<const void*>(TestBody::Span(pos + route.version, n));
        if (chunked) {
            char size[32];
            // Chunk sizes are hexadecimal: a full piece of 65536 bytes is announced as 10000.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!SendAll(fd, size, std::char_traits<char>::length(size), stop)) return false;
        }
        if (!SendAll(fd, data, n, stop)) return false;
        // Counted once the whole piece is handed to the socket; a piece that fails partway adds
        // nothing. Chunk framing is not counted.
        bodyBytesSent.fetch_add(n);
        if (chunked && !SendAll(fd, "\r\n", 2, stop)) return false;
        sent += n;
    }
    return true;
}

void TestHttpServer::Impl::Serve(int fd, bool keepAlive) {
    while (AnswerOne(fd, keepAlive)) {
    }
}

bool TestHttpServer::Impl::AnswerOne(int fd, bool keepAlive) {
    std::string head;
    if (!ReadRequestHead(fd, &head, stop)) return false;
    RecordedRequest request;
    if (!ParseRequestHead(head, &request)) return false;
    request.at = std::chrono::steady_clock::now();
    const std::string path = PathOf(request.target);
    // Stands when no route is set for the path; such requests are recorded and counted too.
    TestRoute route = TestRoute::Error(404);
    int getIndex = 0;
    int requestIndex = 0;
    bool busy = false;
    {
        std::lock_guard<std::mutex> g(lock);
        requests.push_back(request);
        if (auto it = routes.find(path); it != routes.end()) route = it->second;
        // The old count is the index, so the first GET since the route was set has index 0.
        if (request.method == "GET") getIndex = getCounts[path]++;
        requestIndex = requestCounts[path]++;
        // The count does not include this request yet: with busyAbove 2, a GET that finds two
        // others being answered is turned away. The route is taken as first set, before a change
        // is followed.
        busy = route.busyAbove > 0 && request.method == "GET" && answering >= route.busyAbove;
        if (busy)
            ++busyAnswers;
        else
            mostAtOnce = std::max(mostAtOnce, ++answering);
    }
    if (busy) {
        const std::string head = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " +
                                 std::to_string(route.retryAfterSeconds) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // A refused request never raised the answering count, so it has to leave before the guard
        // below is created.
        SendAll(fd, head.data(), head.size(), stop);
        shutdown(fd, SHUT_WR);
        WaitForPeerClose(fd, stop, 2000);
        return false;
    }
    // Lowers the answering count on each return path below. It runs after the lingering close, so
    // a request still counts while the server waits for the client to hang up.
    struct Answered {
        Impl& impl;
        ~Answered() {
            std::lock_guard<std::mutex> g(impl.lock);
            --impl.answering;
        }
    } answered{*this};
    // A changed route may change again later: each changeAfter counts the
    // path's requests from its first.
    while (route.changed && requestIndex >= route.changeAfter) {
        // This copy of the pointer keeps the next route alive while the assignment overwrites the
        // route that held it. With changeAfter 2, requests 0 and 1 see the old route and request 2
        // the new one.
        const std::shared_ptr<const TestRoute> changed = route.changed;
        route = *changed;
    }
    if (route.stallBeforeHeaders) {
        WaitForPeerClose(fd, stop, -1);
        return false;
    }
    if (route.dropBeforeHeaders && request.method == "GET" &&
        (route.dropOn == TestRoute::DropOn::EveryGet || getIndex == 0)) {
        // Ends both directions before a single byte of the answer, so the client sees a connection
        // that closed without a response.
        shutdown(fd, SHUT_RDWR);
        return false;
    }
    // Short sleeps, so that a stop is heard at once.
    for (int waited = 0; waited < route.delayMs && !stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, route.delayMs - waited)));
    AnswerPlan plan = PlanAnswer(route, request, keepAlive);
    const bool drops = route.dropAfter != TestRoute::kNever &&
                       (route.dropOn == TestRoute::DropOn::EveryGet || getIndex == 0);
    std::uint64_t limit = plan.bodyLength;
    if (drops) limit = std::min(limit, route.dropAfter);
    // Compared with the limit already cut by a drop, so whichever comes first wins. For 1000 bytes
    // with a drop after 400, a stall after 300 stops at 300, while a stall after 500 has no
    // effect.
    const bool stalls = route.stallAfter < limit;
    if (stalls) limit = route.stallAfter;
    if (plan.sendBody && (drops || stalls) && plan.keepOpen) {
        // An answer cut short cannot be followed by another one.
        plan = PlanAnswer(route, request, false);
    }
    if (!SendAll(fd, plan.head.data(), plan.head.size(), stop)) return false;
    if (plan.sendBody) {
        // The body is sent in two parts around the wait. With a limit of 1000 and a hold after
        // 300, the first call sends 300 bytes and the second the other 700. The second needs a
        // plan with a moved start, because SendBody counts from bodyStart.
        if (route.holdAfter < limit && route.release) {
            if (!SendBody(fd, route, plan, route.holdAfter)) return false;
            while (!route.release->load() && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stop) return false;
            AnswerPlan rest = plan;
            rest.bodyStart += route.holdAfter;
            if (!SendBody(fd, route, rest, limit - route.holdAfter)) return false;
        } else if (!SendBody(fd, route, plan, limit)) {
            return false;
        }
        if (stalls) {
            // Leaves the connection open and silent until the client gives up or the server stops.
            WaitForPeerClose(fd, stop, -1);
            return false;
        }
        const bool complete = limit == plan.bodyLength;
        // The closing chunk goes out only after a full body, so a client can tell that a chunked
        // answer was cut short.
        if (complete && route.framing == TestRoute::Framing::Chunked && !SendAll(fd, "0\r\n\r\n", 5, stop)) return false;
        // On an open connection the client would take the next answer for the missing rest of this
        // body.
        if (!complete) plan.keepOpen = false;
    }
    if (plan.keepOpen) return true;
    // Lingering close: the client reads everything before the connection goes.
    shutdown(fd, SHUT_WR);
    // Closing with unread input can reset the connection and lose data the client has not read
    // yet. The time limit keeps a client that never closes from holding the thread.
    WaitForPeerClose(fd, stop, 2000);
    return false;
}

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listenFd < 0) throw std::runtime_error("test server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(impl_->listenFd, 64) != 0 ||
        getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed by hand.
        close(impl_->listenFd);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    impl_->port = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket at once.
    impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    impl_->stop.store(true);
    // Joined before the connections are cleared, so that no new one can be added behind
    // ReapFinished. The listening socket is closed last, when nothing polls it any more.
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    impl_->ReapFinished(true);
    close(impl_->listenFd);
}

std::uint16_t TestHttpServer::port() const {
    return impl_->port;
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

// Setting a route again restarts its counts, so changeAfter and first-GET drops begin anew.
// Recorded requests stay, and an answer under way keeps its own copy of the old route.
void TestHttpServer::SetRoute(const std::string& path, TestRoute route) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->routes[path] = std::move(route);
    impl_->getCounts.erase(path);
    impl_->requestCounts.erase(path);
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->requests;
}

std::vector<RecordedRequest> TestHttpServer::Requests(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // Filters a copy taken under the lock. Paths are compared without the query, so a request for
    // /a?x=1 is found under /a.
    for (auto& r : Requests()) {
        if (PathOf(r.target) == path) out.push_back(r);
    }
    return out;
}

void TestHttpServer::SetKeepAlive(bool on) {
    impl_->keepAlive.store(on);
}

int TestHttpServer::Connections() const {
    return impl_->accepted.load();
}

std::uint64_t TestHttpServer::BodyBytesSent() const {
    return impl_->bodyBytesSent.load();
}

// The peak since the server started; requests refused as busy are not part of it.
int TestHttpServer::MostAtOnce() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->mostAtOnce;
}

int TestHttpServer::AnsweringNow() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->answering;
}

int TestHttpServer::BusyAnswers() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->busyAnswers;
}
