// "--help" and "--version" on the built program: answered on standard
// output with exit code 0, before any window or slot exists.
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
    ::testing::Values(InfoCase{"Help", {"--help"}, kUsage}, InfoCase{"Version", {"--version"}, kVersion},
                      InfoCase{"HelpAfterOptionsAndUrl", {"-d", "/tmp", "http://127.0.0.1:9/x", "--help"}, kUsage},
                      InfoCase{"VersionWithLaunchOption", {"-c", "--version"}, kVersion}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
