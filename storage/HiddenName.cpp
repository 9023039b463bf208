/*
 * Builds a download's pair of hidden names from an id. The id is either a hash of URL and folder,
 * which gives the same names again on every run, or a random key, which has to be kept to find the
 * files later.
 */
#include "storage/HiddenName.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* kPrefix = ".hopvane-";

// Passing an earlier result as `hash` carries on as if the texts were joined, so several can be
// hashed without building one string.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

THiddenNames NamesFromId(const std::string& id) {
    const std::string base = kPrefix + id;
    return {base + ".part", base + ".resume"};
}

}  // namespace

THiddenNames JobHiddenNames(const std::string& url, const std::string& folder) {
    // The NUL between them keeps ("ab", "c") and ("a", "bc") apart.
    const std::uint64_t hash = Fnv1a(folder, Fnv1a(std::string(1, '\0'), Fnv1a(url)));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return NamesFromId(hex);
}

std::string NewHiddenKey() {
    unsigned char bytes[kHiddenKeyLength / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may bring fewer bytes than asked or be interrupted by a signal; both go round
        // again for the rest, while another error leaves `got` short.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    // Without the random source the name would be guessable: the caller
    // treats an empty key as "no unpredictable name to be had".
    if (got < sizeof bytes) return std::string();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kDigits[b >> 4];
        key += kDigits[b & 0xF];
    }
    return key;
}

bool IsHiddenKey(const std::string& text) {
    if (text.size() != kHiddenKeyLength) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

THiddenNames KeyHiddenNames(const std::string& key) {
    return NamesFromId(key);
}

// One write bit for group or others, the sticky bit, or a foreign owner is enough: mode 0755 under
// the process's effective user gives false, 0775 gives true. The owner counts because he can
// change the mode whenever he likes.
bool OthersCanWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0 || st.st_uid != ::geteuid();
}
