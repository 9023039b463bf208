#include <curl/curl.h>
#include <gtest/gtest.h>

// libcurl's process-wide set-up runs once, before any worker starts, as the
// program's start does.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 2;
    const int rc = RUN_ALL_TESTS();
    curl_global_cleanup();
    return rc;
}
