// A running server whose slot is damaged under it: scribbled over or cut
// short. It lives on, repairs the slot on its next tick, and the next
// client's job is downloaded as usual.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "ServerProcess.h"
#include "base/SharedMemory.h"
#include "handoff/JobRecord.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

namespace {

enum class Damage { RandomBytes, CutToEightBytes };

struct DamageCase {
    const char* name;
    Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Damages the object through a descriptor of its own, not as a holder.
bool Vandalize(const std::string& path, Damage damage) {
    if (damage == Damage::CutToEightBytes) return truncate(path.c_str(), 8) == 0;
    std::string bytes(sizeof(JobRecord), '\0');
    std::mt19937 random(1220);
    for (char& b : bytes) b = static_cast<char>(random());
    // Not a known state, whatever the generator gave.
    const std::int32_t state = 0x7a7a7a7a;
    std::memcpy(bytes.data() + offsetof(JobRecord, slotState), &state, sizeof state);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

std::int32_t StateInFile(const std::string& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() != sizeof(JobRecord)) return -1;
    std::int32_t state = 0;
    std::memcpy(&state, bytes.data() + offsetof(JobRecord, slotState), sizeof state);
    return state;
}

class DamagedSlot : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSlot, ServerLivesOnRepairsItAndTakesTheNextJob) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/after.bin", TestRoute::Pattern(4321));
    const std::string out = install.dir() + "/out";
    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    const std::string path = NamedSharedMemory::ObjectPath(install.slotName());

    ASSERT_TRUE(Vandalize(path, GetParam().damage));
    // Repaired within a few ticks: full size again, zero-filled and FREE.
    EXPECT_TRUE(WaitUntil([&] { return StateInFile(path) == SLOT_FREE; }, 15s)) << StateInFile(path);
    EXPECT_TRUE(server.process().Running()) << "the server died of the damage";
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, offsetof(JobRecord, slotState)), std::string(offsetof(JobRecord, slotState), '\0'));

    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/after.bin")}, install.Env(), 40s);
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/after.bin", 4321); }, 30s));
    EXPECT_TRUE(server.process().Running());
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedSlot,
                         ::testing::Values(DamageCase{"RandomBytesOverTheRecord", Damage::RandomBytes},
                                           DamageCase{"ObjectCutToEightBytes", Damage::CutToEightBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
