/*
 * Drives one easy handle on a multi handle of its own, alternating transfer passes with bounded
 * waits until nothing is active, then takes the result from the multi's message queue.
 */
#include "worker/Perform.h"

#include <memory>

namespace {

constexpr int kWakeMs = 100;

struct TCurlMultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiCleanup>;

// Keeps `easy` in `multi` for the scope; removal must precede both cleanups.
class TAttached {
public:
    TAttached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy), ok_(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
    ~TAttached() {
        if (ok_) curl_multi_remove_handle(multi_, easy_);
    }
    TAttached(const TAttached&) = delete;
    TAttached& operator=(const TAttached&) = delete;
    bool ok() const { return ok_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool ok_;
};

}  // namespace

CURLcode PerformRequest(CURL* easy) {
    TCurlMulti multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    // Declared after `multi`, so it is destroyed first on each return: the easy handle is detached
    // before the multi goes away, and stays the caller's.
    TAttached attached(multi.get(), easy);
    if (!attached.ok()) return CURLE_OUT_OF_MEMORY;
    for (;;) {
        int active = 0;
        if (curl_multi_perform(multi.get(), &active) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        if (active == 0) break;
        if (curl_multi_poll(multi.get(), nullptr, 0, kWakeMs, nullptr) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        // The result is copied out while the message is still valid; detaching the easy handle on
        // return invalidates it.
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return msg->data.result;
    }
    return CURLE_OK;
}
