// Which file found under a job's hidden names a download may write into:
// only a regular file of ours with one link and a record for the same URL.
// Anything else is left alone and never makes the open fail; in a folder
// other users can write the names are unguessable and kept by a key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "storage/HiddenName.h"
#include "storage/PartialFile.h"
#include "support/ProcessRunner.h"
#include "support/TestUser.h"

namespace fs = std::filesystem;

namespace {

// Runs a download's partial file through a first run, a change made behind its back and a second
// open, then looks at what was reused and what was left alone. FirstRun leaves ten bytes and a
// record, and the tests plant files, links or folders under the names that NamesFor or
// KeyHiddenNames give. Whether Record() holds a value after Open tells if the old bytes were taken
// over. Many plants are given to another owner with chown, so those tests need the rights of root.
const std::string kUrl = "http://127.0.0.1:1/file.bin";
// Another owner for planted files: the files really are someone else's.
constexpr uid_t kOtherUid = 65534;

void Put(const TPartialFile& p, const std::string& bytes) {
    // ASSERT_EQ leaves just this helper, not the test that called it.
    ASSERT_EQ(::pwrite(p.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

void PutFile(const std::string& path, const std::string& bytes, uid_t owner = ::geteuid(),
             mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    // The mode is set explicitly because the umask limits the one a new file gets: under 022, 0666
    // would become 0644.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

uid_t OwnerOf(const std::string& path) {
    struct stat st{};
    // lstat looks at a link itself, not at its target. A missing file gives -1, which equals
    // neither kOtherUid nor a real user.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class PartialFileReuse : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir("hopvane-reuse"); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // What a first run cut off after 10 bytes leaves; returns its key.
    std::string FirstRun(const std::string& key = std::string()) {
        TPartialFile p;
        EXPECT_EQ(p.Open(dir, kUrl, key), 0);
        Put(p, "first part");
        // The last number matches the ten bytes of "first part" and is what Record()->bytes gives
        // back later. The partial file closes when p goes out of scope, but both files stay on
        // disk for the next Open.
        EXPECT_EQ(p.WriteRecord({kUrl, "\"v1\"", 100, 10}), 0);
        return p.Key();
    }
    std::string dir;
};

struct PlantCase {
    const char* name;
    // Changes what the first run left under `names` in `dir`.
    std::function<void(const std::string& dir, const THiddenNames& names)> plant;
    // True if the second Open should take over the old bytes and their record.
    bool reused;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one from the fixture.
class FoundUnderTheNames : public PartialFileReuse, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(FoundUnderTheNames, OnlyOurOwnSoleFileWithItsRecordIsReused) {
    const PlantCase& c = GetParam();
    FirstRun();
    // The names follow from the URL and the folder alone, so the test can work out where the first
    // run put its files without asking it.
    const THiddenNames names = TPartialFile::NamesFor(kUrl, dir);
    c.plant(dir, names);
    TPartialFile again;
    ASSERT_EQ(again.Open(dir, kUrl), 0) << "a file found there never fails the download";
    EXPECT_EQ(again.Record().has_value(), c.reused);
    if (c.reused) {
        EXPECT_EQ(again.Record()->bytes, 10u);
        EXPECT_EQ(ReadFile(again.DataPath()), "first part");
        return;
    }
    // A fresh, empty file of our own, and whatever was planted is as it was.
    Put(again, "new");
    struct stat st{};
    // fstat asks about the open descriptor, so this describes the file that really receives the
    // bytes, whatever now stands under the name.
    ASSERT_EQ(::fstat(again.fd(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    // Only some plants make these files. symlink_status does not follow links, so a dangling one
    // would count as present and fail the read. Had Open written through the link or the shared
    // inode, "new" would show up here.
    for (const char* kept : {"victim", "second-link"}) {
        if (fs::exists(fs::symlink_status(dir + "/" + kept))) {
            EXPECT_EQ(ReadFile(dir + "/" + kept), "first part") << kept;
        }
    }
    // True for the two plants that give the data name to another owner. One of them is a folder,
    // which has no text to compare, but in both cases the download must have moved to another
    // name.
    if (OwnerOf(Path(names.data)) == kOtherUid) {
        if (fs::is_regular_file(Path(names.data))) {
            EXPECT_EQ(ReadFile(Path(names.data)), "first part");
        }
        EXPECT_NE(again.DataPath(), Path(names.data));
    }
}

// Each plant but the first spoils one condition and leaves the others as they were. The first
// changes nothing and must be reused, which shows that the refusals come from the plants and not
// from a reuse that never works.
INSTANTIATE_TEST_SUITE_P(
    Plants, FoundUnderTheNames,
    ::testing::Values(
        PlantCase{"OwnFileAndRecord", [](const std::string&, const THiddenNames&) {}, true},
        PlantCase{"DataOfAnotherOwner",
                  [](const std::string& d, const THiddenNames& n) {
                      ASSERT_EQ(::chown((d + "/" + n.data).c_str(), kOtherUid, kOtherUid), 0);
                  },
                  false},
        PlantCase{"DataWithASecondLink",
                  [](const std::string& d, const THiddenNames& n) {
                      fs::create_hard_link(d + "/" + n.data, d + "/second-link");
                  },
                  false},
        PlantCase{"DataIsALinkToAFileOfOurs",
                  [](const std::string& d, const THiddenNames& n) {
                      // The target is still our own regular file with a single link, so the
                      // symbolic link under the data name is the one thing that can rule it out.
                      fs::rename(d + "/" + n.data, d + "/victim");
                      fs::create_symlink(d + "/victim", d + "/" + n.data);
                  },
                  false},
        PlantCase{"DataIsAFolder",
                  [](const std::string& d, const THiddenNames& n) {
                      fs::remove(d + "/" + n.data);
                      fs::create_directory(d + "/" + n.data);
                      ::chown((d + "/" + n.data).c_str(), kOtherUid, kOtherUid);
                  },
                  false},
        PlantCase{"RecordOfAnotherUrl",
                  [](const std::string& d, const THiddenNames& n) {
                      const int dirFd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                      // The record differs from the first run's only in its URL, so a check of its
                      // numbers or validator would not notice.
                      ASSERT_EQ(WriteResumeRecord(dirFd, n.record, {kUrl + "?other", "\"v1\"", 100, 10}), 0);
                      ::close(dirFd);
                  },
                  false},
        PlantCase{"RecordOfAnotherOwner",
                  [](const std::string& d, const THiddenNames& n) {
                      ASSERT_EQ(::chown((d + "/" + n.record).c_str(), kOtherUid, kOtherUid), 0);
                  },
                  false},
        PlantCase{"RecordWithASecondLink",
                  [](const std::string& d, const THiddenNames& n) {
                      fs::create_hard_link(d + "/" + n.record, d + "/record-link");
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    mode_t mode;
    // Whether the folder counts as one where names have to be unguessable, which also decides if
    // Open gives out a key.
    bool othersCanWrite;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderKinds : public PartialFileReuse, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderKinds, OthersWritableFolderGetsUnguessableNamesThatOnlyItsKeyFindsAgain) {
    const FolderCase& c = GetParam();
    // The mode has to be set before the first run, because Open chooses the kind of names by it.
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    const std::string key = FirstRun();
    const THiddenNames jobNames = TPartialFile::NamesFor(kUrl, dir);
    if (!c.othersCanWrite) {
        // In a private folder the names can be worked out again from URL and folder, so there is
        // no key to keep.
        EXPECT_EQ(key, "");
        EXPECT_TRUE(fs::exists(Path(jobNames.data)));
        return;
    }
    ASSERT_TRUE(IsHiddenKey(key)) << key;
    EXPECT_FALSE(fs::exists(Path(jobNames.data))) << "a name anyone can work out";
    EXPECT_TRUE(fs::exists(Path(KeyHiddenNames(key).data)));
    {
        // An open without the key gets a new key and an empty start. Its Remove must take away its
        // own files only: the open with the first key below still finds the old bytes.
        TPartialFile withoutKey;
        ASSERT_EQ(withoutKey.Open(dir, kUrl), 0);
        EXPECT_NE(withoutKey.Key(), key);
        EXPECT_FALSE(withoutKey.Record().has_value());
        withoutKey.Remove();
    }
    TPartialFile withKey;
    ASSERT_EQ(withKey.Open(dir, kUrl, key), 0);
    EXPECT_EQ(withKey.Key(), key);
    ASSERT_TRUE(withKey.Record().has_value());
    EXPECT_EQ(ReadFile(withKey.DataPath()), "first part");
}

// Write permission for the group or for others is enough, and so is the sticky bit alone: 01700
// counts although nobody but the owner can write there. Read permission, as in 0755, does not
// matter.
INSTANTIATE_TEST_SUITE_P(Modes, FolderKinds,
                         ::testing::Values(FolderCase{"Private0700", 0700, false},
                                           FolderCase{"ReadableByAll0755", 0755, false},
                                           FolderCase{"Sticky1777", 01777, true},
                                           FolderCase{"StickyOnly1700", 01700, true},
                                           FolderCase{"GroupWritable2775", 02775, true},
                                           FolderCase{"WorldWritable0707", 0707, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartialFileReuse, NamesTakenByAnotherUserMoveOnToFreshOnes) {
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    // The first round plants a file under the data name, the second under the record name. Either
    // one taken is enough to give up the whole key.
    for (int which = 0; which < 2; ++which) {
        const std::string key = NewHiddenKey();
        const THiddenNames names = KeyHiddenNames(key);
        const std::string planted = Path(which == 0 ? names.data : names.record);
        // With mode 0666 an ordinary open for writing would succeed, so it is the owner that has
        // to rule the file out.
        PutFile(planted, "planted", kOtherUid, 0666);
        TPartialFile p;
        ASSERT_EQ(p.Open(dir, kUrl, key), 0);
        // The key passed in is not the one in use afterwards. A caller has to keep what Key()
        // returns, or it will not find the file again.
        EXPECT_NE(p.Key(), key);
        EXPECT_TRUE(IsHiddenKey(p.Key()));
        Put(p, "ours");
        ASSERT_EQ(p.WriteRecord({kUrl, "", 4, 4}), 0);
        EXPECT_EQ(ReadFile(planted), "planted");
        EXPECT_EQ(OwnerOf(planted), kOtherUid);
    }
}

TEST_F(PartialFileReuse, TextThatIsNoKeyNeverBecomesPartOfAName) {
    // Paths, a text that is too short and 32 hex digits in upper case are all turned down. Open
    // still succeeds and falls back to the names made from URL and folder, as if no key had been
    // given.
    for (const std::string bad : {"../../x", "ABCDEF0123456789ABCDEF0123456789", "0123", "/etc/passwd"}) {
        TPartialFile p;
        ASSERT_EQ(p.Open(dir, kUrl, bad), 0) << bad;
        EXPECT_EQ(p.Key(), "") << bad;
        EXPECT_EQ(p.DataPath(), Path(TPartialFile::NamesFor(kUrl, dir).data));
        p.Remove();
    }
}

TEST_F(PartialFileReuse, RecordsTemporaryFileIsAlwaysANewFileOfOurs) {
    TPartialFile p;
    ASSERT_EQ(p.Open(dir, kUrl), 0);
    const THiddenNames names = TPartialFile::NamesFor(kUrl, dir);
    const std::string temp = Path(names.record + ".new");
    // Another user's file, open to all, would receive the URL with its tokens.
    PutFile(temp, "", kOtherUid, 0666);
    // The temporary name is taken, yet the write has to succeed by another way. The record's URL
    // differs from the one given to Open, but the record still lands under the names that Open
    // chose.
    ASSERT_EQ(p.WriteRecord({kUrl + "?token=secret", "", 10, 5}), 0);
    EXPECT_EQ(ReadFile(temp), "");
    ASSERT_TRUE(fs::exists(Path(names.record)));
    EXPECT_NE(ReadFile(Path(names.record)).find("token=secret"), std::string::npos);
    // One of ours, left by a crash, is replaced.
    fs::remove(temp);
    PutFile(temp, "stale");
    ASSERT_EQ(p.WriteRecord({kUrl, "", 10, 6}), 0);
    EXPECT_FALSE(fs::exists(temp));
    // Looks through the whole folder, since a temporary file may have been made under a name other
    // than the expected one.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

// An ordinary user (root may remove anyone's file in a sticky folder) in a
// process of its own: files of another owner under the names its download
// would use neither fail it nor receive its record.
TEST_F(PartialFileReuse, OrdinaryUserInAStickyFolderGetsPastAnotherUsersPlants) {
    const TestUser victim = EnsureTestUser("hvvictim");
    if (!victim.ok) GTEST_SKIP() << victim.why;
    // The other user has to pass through this folder to reach the sticky one inside it.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string sticky = Path("sticky");
    fs::create_directory(sticky);
    // Set after the creation, as create_directory applies the umask and sets no sticky bit.
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string url = kUrl + "?token=secret";
    const auto names = TPartialFile::NamesFor(url, sticky);
    PutFile(sticky + "/" + names.data, "planted", kOtherUid, 0644);
    PutFile(sticky + "/" + names.record + ".new", "", kOtherUid, 0666);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Groups are dropped before the user, since after setuid the process may no longer change
    // them. The child leaves through _exit with a number for the step that failed: a normal return
    // would carry on with the test run in a second process and remove the folder under the parent.
    if (child == 0) {
        // This test process runs no other thread: the child may use the heap.
        if (::setgroups(0, nullptr) != 0 || ::setgid(victim.gid) != 0 || ::setuid(victim.uid) != 0) ::_exit(10);
        TPartialFile p;
        if (p.Open(sticky, url) != 0) ::_exit(11);
        if (::pwrite(p.fd(), "ours", 4, 0) != 4) ::_exit(12);
        if (p.WriteRecord({url, "", 4, 4}) != 0) ::_exit(13);
        if (p.Complete(4) != 0) ::_exit(14);
        std::string used;
        // No y.bin exists yet, so the name must come back without a number added.
        if (p.Publish("y.bin", &used) != 0 || used != "y.bin") ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user change, 11: open, 12: write, 13: record, 14: cut, 15: publish";
    EXPECT_EQ(ReadFile(sticky + "/y.bin"), "ours");
    // The owner shows that the file was really made by the ordinary user and not with the rights
    // of the parent.
    EXPECT_EQ(OwnerOf(sticky + "/y.bin"), victim.uid);
    EXPECT_EQ(ReadFile(sticky + "/" + names.data), "planted");
    EXPECT_EQ(ReadFile(sticky + "/" + names.record + ".new"), "") << "the record went into their file";
}

}  // namespace
