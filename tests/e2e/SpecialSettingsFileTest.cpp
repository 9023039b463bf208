// Something other than a regular file where the settings or the history
// should be (a FIFO, as a careless script or a hostile user could leave):
// the server starts all the same, serves, and closes on SIGTERM, and the
// thing at the path is left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "ServerProcess.h"

using namespace std::chrono_literals;

namespace {

struct SpecialFileCase {
    const char* name;
    const char* file;  // beside the executable
};

void PrintTo(const SpecialFileCase& c, std::ostream* os) {
    *os << c.name;
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class SpecialSettingsFile : public ::testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialSettingsFile, FifoDoesNotHoldUpTheStartOrTheClose) {
    PrivateInstall install(HOPVANE_EXE);
    const std::string path = install.dir() + "/" + GetParam().file;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ServerProcess server(install);
    EXPECT_TRUE(server.WaitServing(30s)) << "the start hangs on the FIFO";
    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(20s);
    EXPECT_FALSE(r.timedOut) << "SIGTERM did not close the server";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(IsFifo(path)) << "the FIFO was replaced";
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialSettingsFile,
                         ::testing::Values(SpecialFileCase{"Settings", "hopvane.ini"},
                                           SpecialFileCase{"History", "hopvane.mru"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
