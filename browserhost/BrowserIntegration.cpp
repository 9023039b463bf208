/*
 * Writes the host's manifest into the browsers' folders and takes it out again. Both directions
 * walk the list of places they are given and have Inspect classify what stands at the file name
 * before they touch it, so a file that is not ours is neither replaced nor unlinked. A problem
 * with one place is reported and the loop goes on with the next; `result` carries a failed write
 * or removal to the end, where it becomes the return value.
 */
#include "browserhost/BrowserIntegration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/DurableFile.h"
#include "base/FdIo.h"
#include "base/UniqueFd.h"

namespace {

constexpr int kNotAllDone = 2;
// A manifest is a few hundred bytes; anything much larger is no manifest.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

enum class Existing { None, Ours, Foreign, Unreadable };

// What stands at `file`: nothing, a Hopvane manifest (its host path in
// *hostPath), or something else.
Existing Inspect(const std::string& file, std::string* hostPath) {
    // Non-blocking, so that a FIFO in its place cannot hold us up.
    TUniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Just ENOENT counts as a free place. Another error, such as EACCES, says nothing about what
    // is there, so the install then keeps its hands off.
    if (!fd) return errno == ENOENT ? Existing::None : Existing::Unreadable;
    struct stat st {};
    // A directory or a FIFO opens without an error here, so the type has to be asked for before
    // reading.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Existing::Foreign;
    std::string text;
    // A longer file is cut at the limit, and JSON cut in the middle no longer parses, so it comes
    // out as Foreign.
    if (ReadAll(fd.get(), &text, kMaxManifestBytes) != 0) return Existing::Unreadable;
    return IsOurManifest(text, hostPath) ? Existing::Ours : Existing::Foreign;
}

// The overload with `ec` does not throw: a folder that cannot be examined counts as absent.
bool Applies(const ManifestPlace& place) {
    std::error_code ec;
    return place.always || std::filesystem::is_directory(place.browserFolder, ec);
}

void Say(const ManifestPlace& place, const std::string& what) {
    std::printf("%s: %s\n", place.browser.c_str(), what.c_str());
}

void Complain(const ManifestPlace& place, const std::string& what) {
    std::fprintf(stderr, "hopvane: %s: %s\n", place.browser.c_str(), what.c_str());
}

}  // namespace

int InstallBrowserIntegration(const std::string& hostPath, const std::vector<ManifestPlace>& places) {
    if (::access(hostPath.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "hopvane: the browser host %s is missing or not executable: %s\n",
                     hostPath.c_str(), std::strerror(errno));
        return kNotAllDone;
    }
    if (places.empty()) {
        std::fprintf(stderr, "hopvane: no home folder is known, so no browser can be set up\n");
        return kNotAllDone;
    }
    int result = 0;
    for (const ManifestPlace& place : places) {
        if (!Applies(place)) continue;
        const std::string file = place.folder + "/" + kManifestFileName;
        std::error_code ec;
        // An error is not final here: the write below fails too if the folder is really missing,
        // and `ec` then supplies the reason for its message.
        std::filesystem::create_directories(place.folder, ec);
        std::string named;
        const Existing existing = Inspect(file, &named);
        // None and Ours both go on to the write. `named` is not compared, so the manifest of
        // another copy is replaced and the browser starts this copy's host from then on.
        if (existing == Existing::Foreign || existing == Existing::Unreadable) {
            Complain(place, "left " + file + " alone: it is not a Hopvane manifest");
            result = kNotAllDone;
            continue;
        }
        if (!ReplaceFileDurably(file, HostManifestText(place.family, hostPath), 0644)) {
            Complain(place, "could not write " + file + (ec ? ": " + ec.message() : std::string()));
            result = kNotAllDone;
            continue;
        }
        Say(place, "wrote " + file);
    }
    if (result == 0) std::printf("The browser extension can now start %s.\n", hostPath.c_str());
    std::fflush(stdout);
    return result;
}

int UninstallBrowserIntegration(const std::string& hostPath, const std::vector<ManifestPlace>& places) {
    int result = 0;
    int removed = 0;
    for (const ManifestPlace& place : places) {
        const std::string file = place.folder + "/" + kManifestFileName;
        std::string named;
        const Existing existing = Inspect(file, &named);
        // Applies is not asked here, as a place without its browser folder ends up as None anyway.
        if (existing == Existing::None) continue;
        // Leaving such a file is no failure of the removal, so `result` stays as it is, unlike in
        // the install.
        if (existing != Existing::Ours) {
            Complain(place, "left " + file + " alone: it is not a Hopvane manifest");
            continue;
        }
        // Compared as plain text: the same host reached by another spelling of its path, such as
        // through a symbolic link, counts as another copy.
        if (named != hostPath) {
            Say(place, "left " + file + ": it names another copy (" + named + ")");
            continue;
        }
        if (::unlink(file.c_str()) != 0) {
            Complain(place, "could not remove " + file + ": " + std::strerror(errno));
            result = kNotAllDone;
            continue;
        }
        Say(place, "removed " + file);
        ++removed;
    }
    if (removed == 0 && result == 0) std::printf("No browser was set up for %s.\n", hostPath.c_str());
    std::fflush(stdout);
    return result;
}
