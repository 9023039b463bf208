#pragma once
#include <curl/curl.h>

#include <memory>

struct TCurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Owner of one libcurl easy handle; released on every way out.
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyCleanup>;
