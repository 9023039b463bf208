#pragma once
#include <curl/curl.h>

// Runs one request on `easy` to its end, like curl_easy_perform, and
// returns its result. libcurl's own loop calls the progress callback only
// about once a second while nothing moves; this one drives the handle
// itself and wakes at least every 100 ms, so the progress callback (and
// with it a stop) is heard within that time.
CURLcode PerformRequest(CURL* easy);
