#pragma once
#include <curl/curl.h>

#include <memory>

struct TCurlMultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// Owner of one libcurl multi handle. Every easy handle must be removed
// from it before it is cleaned up.
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiCleanup>;

struct TCurlShareCleanup {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};

// Owner of one libcurl share handle; it must outlive every easy handle
// that names it (CURLOPT_SHARE).
using TCurlShare = std::unique_ptr<CURLSH, TCurlShareCleanup>;
