// An object of the slot's name that is not private to this user is never
// used: no job of ours may be read from it and none may be injected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

constexpr int kNobody = 65534;
// Written at the start of each planted object and read back after the attempt, so a changed byte
// there shows that the object was written to.
const std::string kMarker = "planted by someone else";

struct ForeignCase {
    const char* name;
    unsigned mode;
    int owner;  // -1: this user
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignObject : public ::testing::TestWithParam<ForeignCase> {
protected:
    void SetUp() override {
        // Only a case with an owner of 0 or more changes the owner, which an ordinary user may not
        // do; the -1 cases run for any user.
        if (GetParam().owner >= 0 && geteuid() != 0) GTEST_SKIP() << "giving an object away needs root";
    }
    void Plant(const std::string& path) {
        std::string why;
        ASSERT_TRUE(PlantObject(path, sizeof(JobRecord), kMarker, GetParam().mode, GetParam().owner, &why)) << why;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Reading the mode back makes sure the case really meets the permissions it names.
        ASSERT_EQ(st.st_mode & 0777, GetParam().mode);
    }
};

TEST_P(ForeignObject, IsRefusedAndLeftUntouched) {
    ScopedSlotName name;
    Plant(name.path());
    JobSlot slot;
    EXPECT_FALSE(slot.Open(name.name()));
    // The planted object has the full size of a JobRecord, so the size cannot be what causes this
    // refusal.
    EXPECT_EQ(slot.error(), EACCES);
    EXPECT_EQ(slot.view(), nullptr);
    EXPECT_EQ(PeekObject(name.path(), kMarker.size()), kMarker);
}

TEST_P(ForeignObject, ClientSaysSoOnStderrAndHandsNothingOver) {
    PrivateInstall install(HOPVANE_EXE);
    const std::string path = NamedSharedMemory::ObjectPath(install.slotName());
    Plant(path);
    ProcessResult r = RunProcess(install.exe(), {"-k", "secret=1", "http://127.0.0.1/x.bin"}, install.Env(), 10s);
    EXPECT_EQ(r.exitCode, 2);
    // 13 is EACCES on Linux, the same error that the in-process test expects from slot.error().
    EXPECT_NE(r.err.find("Could not create file mapping object (13).\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not handed over"), std::string::npos) << r.err;
    // Neither the job nor a state word went into the foreign object.
    const std::string bytes = PeekObject(path, sizeof(JobRecord));
    // Checked first because PeekObject returns fewer bytes from a shorter object, and substr
    // throws when its offset lies past the end.
    ASSERT_EQ(bytes.size(), sizeof(JobRecord));
    EXPECT_EQ(bytes.substr(0, kMarker.size()), kMarker);
    EXPECT_EQ(bytes.find("secret=1"), std::string::npos);
    EXPECT_EQ(bytes.substr(offsetof(JobRecord, slotState), 4), std::string(4, '\0'));
}

// The first case has a private mode but another owner; the other three belong to this user and
// differ from 0600 only in the extra bits for group or others.
INSTANTIATE_TEST_SUITE_P(Objects, ForeignObject,
                         ::testing::Values(ForeignCase{"OwnedByAnotherUser", 0600, kNobody},
                                           ForeignCase{"OpenToEveryone", 0666, -1},
                                           ForeignCase{"ReadableByGroup", 0640, -1},
                                           ForeignCase{"WritableByOthers", 0602, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SlotAccess, ObjectOfAnotherSizeIsRefusedWhileItsHolderLives) {
    ScopedSlotName name;
    NamedSharedMemory other;
    // This hold stays open until the test ends, so the slot meets a live object of 100 bytes, not
    // an abandoned one.
    ASSERT_TRUE(other.Open(name.name(), 100));
    ASSERT_TRUE(other.created());
    JobSlot slot;
    EXPECT_FALSE(slot.Open(name.name()));
    EXPECT_EQ(slot.error(), EACCES);
}

}  // namespace
