#include "worker/UThreadCurl.h"

#include <cstdlib>

#include "base/Sleep.h"

// Placeholder loop until the transfer code lands.
TThreadCurl::TThreadCurl(bool CreateSuspended) : TThread(CreateSuspended) {}
TThreadCurl::~TThreadCurl() = default;

void TThreadCurl::SetJob(const std::string& u, const std::string& r, const std::string& c) {
    url = u;
    referer = r;
    cookie = c;
}
void TThreadCurl::Stop() { running.store(0); }
std::string TThreadCurl::DispositionName() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return dispositionName_;
}
void TThreadCurl::SetDispositionName(const std::string& name) {
    std::lock_guard<std::mutex> g(nameLock_);
    dispositionName_ = name;
}
int TThreadCurl::RunTransfer(std::int32_t) { return 0; }
void TThreadCurl::ReleaseBuffer() { std::free(buffer.exchange(nullptr)); }
void TThreadCurl::Execute() {
    running.store(1);
    while (running.load()) Sleep(100);
}
