// A whole body reaches its name by whatever way the file system offers,
// always as the very bytes we wrote; where none works it stays where it
// is. A crash in the middle of a publish is finished from the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "storage/FileName.h"
#include "storage/PartialFile.h"
#include "storage/Publish.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;

namespace {

// No test fetches this address. It keys the download: a second Open with the same folder and URL
// must find what the first one left there.
const std::string kUrl = "http://127.0.0.1:1/y.bin";

// Over a MiB, so that a copy takes more than one block.
std::string Body() {
    std::string body;
    // The text 0,1,2,... ends at exactly 3145745 bytes, 17 beyond three MiB, so a copy in even
    // blocks ends with a partial one. The running numbers make a lost, repeated or misplaced block
    // show up in a comparison.
    for (int i = 0; body.size() < (3u << 20) + 17; ++i) body += std::to_string(i) + ",";
    return body;
}

// The members are public because the crash cases below are lambdas outside the class that reach
// Path and body through a Publishing reference.
class Publishing : public ::testing::Test {
public:
    void SetUp() override { dir = MakeTempDir("hopvane-publish"); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // A download whose whole body is on disk and synced, ready to publish.
    void Downloaded(TPartialFile& p, const std::string& body) {
        // ASSERT macros return from the function they stand in, so this helper has to be void.
        ASSERT_EQ(p.Open(dir, kUrl), 0);
        // The body goes in before the record, which then never claims bytes that are not there.
        // pwrite leaves the descriptor's own offset where it was.
        ASSERT_EQ(::pwrite(p.fd(), body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
        // Length and bytes are equal, which marks the body as whole. The quotes belong to the
        // validator itself.
        ASSERT_EQ(p.WriteRecord({kUrl, "\"e\"", body.size(), body.size()}), 0);
        ASSERT_EQ(p.Complete(body.size()), 0);
    }
    std::vector<std::string> Hidden() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // rfind from position 0 can match only at the start, so this is a prefix test.
            if (name.rfind(".hopvane-", 0) == 0) names.push_back(name);
        }
        return names;
    }
    std::string dir;
    const std::string body = Body();
};

// A case's name becomes part of the test's name, where gtest accepts no spaces or hyphens. An
// empty `fails` leaves every way working.
struct WayCase {
    const char* name;
    const char* fails;  // the ways the file system lacks
    bool published;
};

// gtest finds this by argument lookup and shows the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const WayCase& c, std::ostream* os) {
    *os << c.name;
}

class PublishWays : public Publishing, public ::testing::WithParamInterface<WayCase> {};

TEST_P(PublishWays, BodyGetsAFreeNameOrStaysWholeWhereItIs) {
    const WayCase& c = GetParam();
    ScopedEnv env({{"HOPVANE_TEST_PUBLISH_FAILS", std::string(c.fails)}});
    // With y.bin taken, the publish has to choose y (1).bin and leave the old file alone. The
    // temporary stream closes at the end of the statement, so the text is written before the
    // publish starts.
    std::ofstream(Path("y.bin")) << "old";
    TPartialFile p;
    Downloaded(p, body);
    // Taken before the publish, to have the path at hand for checking that a failed one left the
    // body there.
    const std::string hidden = p.DataPath();
    std::string used;
    const int error = p.Publish("y.bin", &used);
    EXPECT_EQ(ReadFile(Path("y.bin")), "old");
    if (c.published) {
        ASSERT_EQ(error, 0);
        EXPECT_EQ(used, "y (1).bin");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two bodies of three MiB each.
        EXPECT_TRUE(ReadFile(Path("y (1).bin")) == body);
        EXPECT_TRUE(Hidden().empty());
        return;
    }
    EXPECT_NE(error, 0);
    EXPECT_FALSE(fs::exists(Path("y (1).bin"))) << "half a copy under the final name";
    EXPECT_TRUE(ReadFile(hidden) == body) << "the body is kept in " << hidden;
    // A later run of the job, where a way works, publishes what was kept.
    ScopedEnv works({{"HOPVANE_TEST_PUBLISH_FAILS", std::nullopt}});
    // The first TPartialFile still exists here, so Open must succeed beside it.
    TPartialFile later;
    ASSERT_EQ(later.Open(dir, kUrl), 0);
    ASSERT_TRUE(later.Whole());
    ASSERT_EQ(later.Publish("other.bin", &used), 0);
    // The call asked for other.bin, yet the body must come out under the name the failed attempt
    // had settled on: y.bin was taken, so y (1).bin.
    EXPECT_EQ(used, "y (1).bin");
    EXPECT_TRUE(ReadFile(Path(used)) == body);
    EXPECT_TRUE(Hidden().empty());
}

// Each case disables one way more than the case before it, which forces the publish on to the
// next: link, then rename, then copy, then failure.
INSTANTIATE_TEST_SUITE_P(FileSystems, PublishWays,
                         ::testing::Values(WayCase{"HardLinkOfTheOpenFile", "", true},
                                           WayCase{"RenameWithoutLinks", "link", true},
                                           WayCase{"CopyWithoutLinksOrRename", "link,rename", true},
                                           WayCase{"NothingWorks", "link,rename,copy", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class SwappedBeforeThePublish : public Publishing, public ::testing::WithParamInterface<WayCase> {};

TEST_P(SwappedBeforeThePublish, FinalNameHoldsTheBytesWeWroteNotTheSwappedFile) {
    ScopedEnv env({{"HOPVANE_TEST_PUBLISH_FAILS", std::string(GetParam().fails)}});
    // MakeTempDir's folder is open to its owner alone. This gives the group write access, and the
    // set-group-ID bit hands the folder's group on to new files.
    ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    TPartialFile p;
    Downloaded(p, body);
    // Another member of the folder's group moves our file away and puts
    // one of theirs under its name.
    fs::rename(p.DataPath(), Path("stolen"));
    // From here p's descriptor still refers to the file now called "stolen", while DataPath names
    // a different one. A publish that trusted the path would bring out "evil".
    std::ofstream(p.DataPath()) << "evil";
    std::string used;
    ASSERT_EQ(p.Publish("z.bin", &used), 0);
    EXPECT_TRUE(ReadFile(Path(used)) == body);
    // Tidying up by name alone would delete this file, so the publish must leave a hidden name
    // that no longer leads to our body.
    EXPECT_EQ(ReadFile(p.DataPath()), "evil") << "their file is theirs";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SwappedBeforeThePublish,
                         ::testing::Values(WayCase{"HardLinkOfTheOpenFile", "", true},
                                           WayCase{"RenameWithoutLinks", "link", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The disk as a crash leaves it at some point of a publish.
struct CrashCase {
    const char* name;
    // It runs on a live, whole download, which is closed right after. The parameter is the base
    // fixture because the derived one is declared only below.
    std::function<void(Publishing& t, TPartialFile& p)> leave;
    std::optional<std::string> finishedAs;  // nullopt: the body must be fetched again
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashDuringThePublish : public Publishing, public ::testing::WithParamInterface<CrashCase> {
public:
    // The record as the publish notes it before the body can appear.
    void Note(TPartialFile& p, const std::string& name) {
        // Read through the descriptor, so inode and time belong to the body itself whatever its
        // path leads to.
        struct stat st{};
        ASSERT_EQ(::fstat(p.fd(), &st), 0);
        TResumeRecord r{kUrl, "\"e\"", body.size(), body.size()};
        r.published = name;
        // Inode and modification time together identify the published file later; its name alone
        // would also fit a file that somebody else put there.
        r.publishedInode = st.st_ino;
        r.publishedTime = ModifiedNs(st);
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Writing the record directly, without Publish, stops the disk at the midpoint. The name
        // must be the data file's stem plus ".resume", or the next Open would not find it.
        ASSERT_EQ(WriteResumeRecord(dirFd, fs::path(p.DataPath()).stem().string() + ".resume", r), 0);
        ::close(dirFd);
    }
    // The last argument keeps the record after a successful publish, as when the process dies
    // before the job is marked done.
    void PublishKeepingRecord(TPartialFile& p) {
        std::string used;
        ASSERT_EQ(p.Publish("y.bin", &used, true), 0);
    }
};

TEST_P(CrashDuringThePublish, RestartFinishesThePublishInsteadOfAnotherDownload) {
    const CrashCase& c = GetParam();
    {
        // The inner scope closes the first download before the restart opens the folder again.
        TPartialFile p;
        Downloaded(p, body);
        c.leave(*this, p);
    }
    TPartialFile again;
    ASSERT_EQ(again.Open(dir, kUrl), 0);
    if (!c.finishedAs) {
        EXPECT_FALSE(again.Whole());
        // The stale record must be gone too, or it would go on vouching for a body that is no
        // longer there.
        EXPECT_FALSE(again.Record().has_value());
        return;
    }
    ASSERT_TRUE(again.Whole());
    std::string used;
    ASSERT_EQ(again.Publish("y.bin", &used), 0);
    EXPECT_EQ(used, *c.finishedAs);
    EXPECT_TRUE(ReadFile(Path(used)) == body);
    // A restart that published again would find its name taken and move on to a numbered one.
    EXPECT_FALSE(fs::exists(Path(NumberedName(used, 1)))) << "a second copy";
    EXPECT_TRUE(Hidden().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CrashDuringThePublish,
    ::testing::Values(CrashCase{"NotedNotLinked",
                                [](Publishing& t, TPartialFile& p) {
                                    // The cast holds because every test in this suite derives from
                                    // CrashDuringThePublish.
                                    static_cast<CrashDuringThePublish&>(t).Note(p, "y.bin");
                                },
                                "y.bin"},
                      CrashCase{"LinkedHiddenNameStillThere",
                                [](Publishing& t, TPartialFile& p) {
                                    static_cast<CrashDuringThePublish&>(t).Note(p, "y.bin");
                                    // A hard link shares inode and modification time with the
                                    // hidden file, so it matches the note exactly.
                                    fs::create_hard_link(p.DataPath(), t.Path("y.bin"));
                                },
                                "y.bin"},
                      CrashCase{"PublishedJobNotYetDone",
                                [](Publishing& t, TPartialFile& p) {
                                    static_cast<CrashDuringThePublish&>(t).PublishKeepingRecord(p);
                                },
                                "y.bin"},
                      CrashCase{"PublishedUnderANumberedName",
                                [](Publishing& t, TPartialFile& p) {
                                    // The restart asks for y.bin again but must report y (1).bin,
                                    // the name in the record, and not take the stranger's file for
                                    // ours.
                                    std::ofstream(t.Path("y.bin")) << "someone else's";
                                    static_cast<CrashDuringThePublish&>(t).PublishKeepingRecord(p);
                                },
                                "y (1).bin"},
                      CrashCase{"PublishedFileRemovedSince",
                                [](Publishing& t, TPartialFile& p) {
                                    static_cast<CrashDuringThePublish&>(t).PublishKeepingRecord(p);
                                    fs::remove(t.Path("y.bin"));
                                },
                                std::nullopt},
                      CrashCase{"PublishedFileReplacedSince",
                                [](Publishing& t, TPartialFile& p) {
                                    static_cast<CrashDuringThePublish&>(t).PublishKeepingRecord(p);
                                    fs::remove(t.Path("y.bin"));
                                    // The bytes are identical, so a comparison of content would
                                    // accept this file. A file system may even reuse the freed
                                    // inode number, and then the modification time tells the two
                                    // apart.
                                    std::ofstream(t.Path("y.bin")) << t.body;
                                },
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
