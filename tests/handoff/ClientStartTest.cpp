// The built front end on the client's path: which libraries a client loads,
// and that it answers every argument as the window program (which decides
// as the one Qt program always did) answers it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

// The shared objects that the dynamic loader reports in LD_DEBUG=libs
// output (its "calling init: PATH" lines), in load order.
std::vector<std::string> InitialisedLibraries(const std::string& loaderLog) {
    std::vector<std::string> libs;
    const std::string mark = "calling init: ";
    for (std::size_t at = loaderLog.find(mark); at != std::string::npos; at = loaderLog.find(mark, at)) {
        at += mark.size();
        // A last line without a line feed is taken whole: find gives npos, and substr cuts the
        // huge count npos - at down to what is there.
        libs.push_back(loaderLog.substr(at, loaderLog.find('\n', at) - at));
    }
    return libs;
}

// A match anywhere in a path counts, so "libQt6" covers libQt6Core as well as the other modules.
// An empty list also gives false, which is why the callers first look for libc.so in the same
// list.
bool AnyNamesQt(const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        if (l.find("libQt6") != std::string::npos) return true;
    return false;
}

bool AnyNames(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// The path is the last column of a maps line, so the text from the first slash on is taken.
// Anonymous mappings and entries such as [heap] hold no slash and are dropped. A library mapped in
// several segments is listed once for each, and a process that is gone gives an empty list.
std::vector<std::string> MappedFiles(pid_t pid) {
    std::vector<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

class ClientStart : public ::testing::Test {
protected:
    // LD_DEBUG makes the loader write its log to standard error, so ProcessResult.err holds the
    // log and the program's own messages mixed. Checks on it have to search for a text and cannot
    // compare the whole.
    ProcessResult RunWithLoaderLog(const std::string& exe, const std::vector<std::string>& args) {
        auto env = install.Env();
        env["LD_DEBUG"] = "libs";
        return RunProcess(exe, args, env);
    }
    PrivateInstall install{HOPVANE_EXE};
};

TEST_F(ClientStart, VersionAndHelpLoadNoQtLibraryWhileTheWindowProgramDoes) {
    for (const char* option : {"--version", "--help"}) {
        const ProcessResult front = RunWithLoaderLog(install.exe(), {option});
        EXPECT_EQ(front.exitCode, 0) << front.err;
        const std::vector<std::string> libs = InitialisedLibraries(front.err);
        // The loader's log was read: the C library is in every process.
        EXPECT_TRUE(AnyNames(libs, "libc.so")) << front.err;
        EXPECT_FALSE(AnyNamesQt(libs)) << option << ":\n" << front.err;
    }
    // The same reading sees Qt where it is loaded.
    const ProcessResult window = RunWithLoaderLog(install.exe() + "-window", {"--version"});
    EXPECT_EQ(window.exitCode, 0) << window.err;
    EXPECT_TRUE(AnyNames(InitialisedLibraries(window.err), "libQt6Core")) << window.err;
}

TEST_F(ClientStart, RefusedOptionEndsWithTwoWithoutLoadingQt) {
    // The line feed inside the referer is what gets the job refused; the URL itself is well
    // formed. Had the front end passed the arguments on to the window program, Qt would show up in
    // the same log.
    const ProcessResult r = RunWithLoaderLog(install.exe(), {"-r", "http://a/\nX-Injected: 1", "http://127.0.0.1:9/x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("hopvane: the job was not handed over: "), std::string::npos) << r.err;
    const std::vector<std::string> libs = InitialisedLibraries(r.err);
    EXPECT_TRUE(AnyNames(libs, "libc.so")) << r.err;
    EXPECT_FALSE(AnyNamesQt(libs)) << r.err;
}

TEST_F(ClientStart, ClientWaitingForItsIntakeMapsNoQtLibraryAndIsTheFrontEnd) {
    // Made before the client starts, so that the client finds a live server on its slot. Nothing
    // is taken in until TakeIn is called below, which keeps the client at its wait while the
    // checks run.
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    ChildProcess client(install.exe(), {"-o", "name.bin", "http://127.0.0.1:9/held.bin"}, install.Env(), install.dir());
    // Posted and not taken in: the client is blocked in its wait for the intake.
    ASSERT_TRUE(WaitUntil([&] { return server.slot().LoadState() == SLOT_POSTED; }, 20s));
    ASSERT_TRUE(client.Running());
    std::error_code ec;
    // The link names the program image in use, so it would show the window program had the client
    // replaced itself by exec. With the error_code form a failed read gives an empty path and a
    // failed check, not an exception.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(client.pid()) + "/exe", ec).string(),
              install.exe());
    const std::vector<std::string> mapped = MappedFiles(client.pid());
    EXPECT_TRUE(AnyNames(mapped, "libc.so")) << "maps not read";
    EXPECT_FALSE(AnyNamesQt(mapped));
    EXPECT_FALSE(AnyNames(mapped, "libcurl")) << "a client makes no request";

    const std::vector<JobRecord> jobs = server.TakeIn(1, 10s);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(ReadJobTexts(jobs[0]).url, "http://127.0.0.1:9/held.bin");
    EXPECT_EQ(ReadJobTexts(jobs[0]).outFile, "name.bin");
    const ProcessResult r = client.Wait(20s);
    // A client whose job was taken in ends with 1; 2 stands for a job that was not handed over.
    EXPECT_EQ(r.exitCode, 1) << r.err;
}

// What the slot looks like when the program starts.
enum class SlotBefore { None, HeldWithoutServer };

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    SlotBefore slot;
    std::map<std::string, std::string> env;
    int exitCode;
    const char* errHolds;  // a text standard error must hold; "" for none
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class FrontEndArguments : public ::testing::TestWithParam<ArgumentCase> {
protected:
    // Dropping the server role leaves a slot that exists but has nobody serving it. holder lives
    // until this method returns, thus until the program has ended, so the slot stays in place for
    // the whole run.
    ProcessResult Run(const std::string& exe, const PrivateInstall& install) {
        const ArgumentCase& c = GetParam();
        std::unique_ptr<JobSlot> holder;
        if (c.slot == SlotBefore::HeldWithoutServer) {
            holder = OpenSlot(install.slotName());
            if (holder) holder->DropServerRole();
        }
        auto env = install.Env();
        for (const auto& [k, v] : c.env) env[k] = v;
        return ChildProcess(exe, c.args, env, install.dir()).Wait(60s);
    }
};

TEST_P(FrontEndArguments, AnswersAsTheWindowProgramDoes) {
    const ArgumentCase& c = GetParam();
    // Two separate installs, so that a slot or a file left by the first run cannot change the
    // answer of the second.
    PrivateInstall frontInstall(HOPVANE_EXE);
    PrivateInstall windowInstall(HOPVANE_EXE);
    const ProcessResult front = Run(frontInstall.exe(), frontInstall);
    const ProcessResult window = Run(windowInstall.exe() + "-window", windowInstall);
    EXPECT_FALSE(front.timedOut);
    EXPECT_EQ(front.exitCode, c.exitCode) << front.err;
    // An empty errHolds is found at position 0, so for such a case this check passes with any
    // output.
    EXPECT_NE(front.err.find(c.errHolds), std::string::npos) << front.err;
    EXPECT_EQ(front.exitCode, window.exitCode);
    EXPECT_EQ(front.out, window.out);
    EXPECT_EQ(front.err, window.err);
}

const std::string kUrl = "http://127.0.0.1:9/file.bin";

// The length cases stand one byte over their limit. The URL prefix has 19 bytes and 1023 - 18 =
// 1005 follow, which makes 1024 where a field of 1024 bytes holds 1023 and a zero. The folder is a
// slash and 1023 bytes, again 1024; the comment has 4096 where 4095 fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontEndArguments,
    ::testing::Values(
        ArgumentCase{"Help", {"--help"}, SlotBefore::None, {}, 0, ""},
        ArgumentCase{"Version", {"--version"}, SlotBefore::None, {}, 0, ""},
        ArgumentCase{"HelpAfterAJob", {"-d", "/tmp", kUrl, "--help"}, SlotBefore::None, {}, 0, ""},
        ArgumentCase{"VersionWithLaunch", {"-c", "--version"}, SlotBefore::HeldWithoutServer, {}, 0, ""},
        ArgumentCase{"RefererWithLineFeed", {"-r", "http://a/\nX: y", kUrl}, SlotBefore::None, {}, 2, "-r"},
        ArgumentCase{"CookieWithCarriageReturnAttached", {"-ka=1\r", kUrl}, SlotBefore::None, {}, 2, "-k"},
        ArgumentCase{"UrlOneByteTooLong", {"http://127.0.0.1:9/" + std::string(1023 - 18, 'u')}, SlotBefore::None,
                     {}, 2, "not handed over"},
        ArgumentCase{"CommentTooLong", {"-m", std::string(4096, 'c'), kUrl}, SlotBefore::None, {}, 2, "-m"},
        ArgumentCase{"FolderTooLongAttached", {"-d/" + std::string(1023, 'd'), kUrl}, SlotBefore::None, {}, 2,
                     "-d"},
        ArgumentCase{"RefusedWhileTheSlotIsHeld", {"-k", "a=1\nX: y", kUrl},
                     SlotBefore::HeldWithoutServer, {}, 2, "-k"},
        ArgumentCase{"NoServerRunning", {"-o", "x.bin", kUrl}, SlotBefore::HeldWithoutServer, {}, 2,
                     "no Hopvane server is running"},
        ArgumentCase{"ValueOptionAtTheEndWithoutServer", {kUrl, "-r"}, SlotBefore::HeldWithoutServer, {}, 2,
                     "no Hopvane server is running"},
        ArgumentCase{"LaunchThatCannotStart", {"-c", kUrl}, SlotBefore::None,
                     {{"HOPVANE_TEST_EXE", "/nonexistent/hopvane"}}, 2, "the server could not be started"},
        ArgumentCase{"LaunchThatCannotStartWhileTheSlotIsHeld", {"-c", kUrl}, SlotBefore::HeldWithoutServer,
                     {{"HOPVANE_TEST_EXE", "/nonexistent/hopvane"}}, 2, "the server could not be started"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
