// "--help" and "--version" on the built program: answered on standard
// output with exit code 0, before any window or slot exists; an argument
// that starts with a dash but is no option is refused as early, with 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "base/SharedMemory.h"

using namespace std::chrono_literals;

namespace {

struct InfoCase {
    const char* name;
    std::vector<std::string> args;
    std::string expectedStart;  // what standard output begins with
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoOption : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoOption, PrintsOnStandardOutputExitsZeroAndLeavesTheSlotAlone) {
    PrivateInstall install(HOPVANE_EXE);
    // The display platform that needs a display: the answer must come before
    // Qt's application object, which would fail without one.
    const ProcessResult r =
        RunProcess(install.exe(), GetParam().args, {{"HOPVANE_SLOT_NAME", install.slotName()}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(GetParam().expectedStart, 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(std::filesystem::exists(NamedSharedMemory::ObjectPath(install.slotName())));
    EXPECT_FALSE(std::filesystem::exists(install.dir() + "/hopvane.ini"));
}

const std::string kUsage = "Usage: hopvane [-o FILE]";
const std::string kVersion = std::string("hopvane ") + HOPVANE_VERSION + "\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, InfoOption,
    ::testing::Values(InfoCase{"Help", {"--help"}, kUsage}, InfoCase{"ShortHelp", {"-h"}, kUsage},
                      InfoCase{"Version", {"--version"}, kVersion},
                      InfoCase{"HelpAfterOptionsAndUrl", {"-d", "/tmp", "http://127.0.0.1:9/x", "--help"}, kUsage},
                      InfoCase{"VersionWithLaunchOption", {"-c", "--version"}, kVersion}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string named;  // the argument the refusal names
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedOption : public ::testing::TestWithParam<RefusedCase> {};

// Refused before anything is launched, posted or shown: no slot object is
// made, so neither a server nor a window ever came up, also with "-c".
TEST_P(RefusedOption, ExitsTwoWithTheUsageOnStandardErrorAndStartsNothing) {
    PrivateInstall install(HOPVANE_EXE);
    const ProcessResult r =
        RunProcess(install.exe(), GetParam().args, {{"HOPVANE_SLOT_NAME", install.slotName()}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind("hopvane: unknown option: " + GetParam().named + "\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(NamedSharedMemory::ObjectPath(install.slotName())));
    EXPECT_FALSE(std::filesystem::exists(install.dir() + "/hopvane.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedOption,
    ::testing::Values(RefusedCase{"ShortBeforeUrl", {"-x", "http://127.0.0.1:9/x"}, "-x"},
                      RefusedCase{"LongAfterUrl", {"http://127.0.0.1:9/x", "--frobnicate"}, "--frobnicate"},
                      RefusedCase{"WithLaunchOption", {"-c", "-q", "http://127.0.0.1:9/x"}, "-q"},
                      RefusedCase{"AloneWithoutUrl", {"--frobnicate"}, "--frobnicate"},
                      RefusedCase{"BeforeHelp", {"-x", "--help"}, "-x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
