// The end of a download on file systems that lack a way to publish, and in
// folders other users can write: a whole body is never thrown away, and an
// unguessable partial file stays findable through the journal.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "ServerForm.h"
#include "http/TestBody.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"
#include "storage/HiddenName.h"
#include "storage/PartialFile.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLength = 200000;

// A folder that cannot be read gives an empty list instead of an exception. The names are sorted
// because directory order is unspecified.
std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".hopvane-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Methods(const TestHttpServer& http, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : http.Requests(path)) out.push_back(r.method);
    return out;
}

}  // namespace

class PublishFinish : public ServerForm {
protected:
    TestHttpServer http;
};

// The first run has every way to publish failing, the second has them back. The kept body must
// then reach its name without being fetched again.
TEST_F(PublishFinish, BodyThatCannotBePublishedIsKeptAndNamedAndTheSameJobPublishesItLater) {
    http.SetRoute("/k.bin", TestRoute::Pattern(kLength));
    const QString kept = QStringLiteral("ERROR: could not publish; the body is kept in ");
    std::string keptPath;
    {
        // Lives only to the end of this block, so the second download below can publish.
        ScopedEnv nothingWorks({{"HOPVANE_TEST_PUBLISH_FAILS", std::string("link,rename,copy")}});
        Download(http.Url("/k.bin"));
        ASSERT_GT(RunToIdle(), 0);
        const QStringList log = NewLog();
        const auto line =
            std::find_if(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(kept); });
        // Stops the test here, since the iterator is dereferenced next.
        ASSERT_NE(line, log.end()) << log.join('\n').toStdString();
        // The log line ends with the path, so whatever follows the fixed text is the kept file.
        keptPath = To8Bit(line->mid(kept.size()));
        EXPECT_FALSE(
            log.contains(QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/k.bin")));
    }
    // Kept in the folder the job asked for, not moved elsewhere.
    EXPECT_EQ(fs::path(keptPath).parent_path().string(), OutDir());
    EXPECT_TRUE(BodyIs(keptPath, kLength));
    EXPECT_FALSE(fs::exists(OutDir() + "/k.bin"));
    EXPECT_EQ(form->progressColumn.speedLine.Caption(), "failed");
    EXPECT_EQ(form->progressColumn.leftLine.Caption(),
              QStringLiteral("the body is kept in ") + From8Bit(keptPath));

    // Emptied so that the second run takes its name from the URL again, k.bin.
    form->edOutfile.SetText(QString());
    Download(http.Url("/k.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(
        InOrder(NewLog(), {"the body is on disk whole from an earlier run: nothing to fetch",
                           QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/k.bin")}));
    EXPECT_TRUE(BodyIs(OutDir() + "/k.bin", kLength));
    // HEAD and GET belong to the first run. The second adds a single HEAD, which shows that it
    // fetched no body.
    EXPECT_EQ(Methods(http, "/k.bin"), (std::vector<std::string>{"HEAD", "GET", "HEAD"}));
    // Publishing must also clear away the hidden files the first run left.
    EXPECT_TRUE(Hidden(OutDir()).empty());
}

TEST_F(PublishFinish, JobPublishedBeforeACrashEndsWithTheFinishLinesAndNoSecondBody) {
    http.SetRoute("/c.bin", TestRoute::Pattern(kLength));
    const std::string url = http.Url("/c.bin");
    // What a server killed right after its publish leaves: the body under
    // its name, its record still noting the publish.
    fs::create_directories(OutDir());
    {
        // Scoped to this block, so the object is gone before the download starts and the form
        // meets only what is on disk. Each step is asserted because a failed one would leave a
        // different state from the one under test.
        TPartialFile p;
        ASSERT_EQ(p.Open(OutDir(), url), 0);
        ASSERT_EQ(::pwrite(p.fd(), TestBody::Span(0, kLength), kLength, 0), static_cast<ssize_t>(kLength));
        ASSERT_EQ(p.WriteRecord({url, "", kLength, kLength}), 0);
        ASSERT_EQ(p.Complete(kLength), 0);
        std::string used;
        ASSERT_EQ(p.Publish("c.bin", &used, true), 0);
    }
    Download(url);
    ASSERT_GT(RunToIdle(), 0);
    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"HTTP code: 200", "the body is on disk whole from an earlier run: nothing to fetch",
                              "download step 3",
                              QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/c.bin")}))
        << log.join('\n').toStdString();
    // c.bin already exists when the job runs again. Unless the run recognises it as its own
    // result, it looks like another file in the way and the body would be saved a second time as c
    // (1).bin.
    EXPECT_FALSE(log.contains("File exists, saving as: c (1).bin"));
    EXPECT_EQ(Methods(http, "/c.bin"), std::vector<std::string>{"HEAD"});
    EXPECT_TRUE(BodyIs(OutDir() + "/c.bin", kLength));
    EXPECT_FALSE(fs::exists(OutDir() + "/c (1).bin"));
    // The record that noted the publish has to go too, or it would outlast the job it describes.
    EXPECT_TRUE(Hidden(OutDir()).empty());
}

// One file system's shortcomings: `fails` lists the ways to publish that are made to fail,
// separated by commas, and `name` ends the test's name.
struct LackCase {
    const char* name;
    const char* fails;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LackCase; without it a failure would print the struct as raw bytes.
void PrintTo(const LackCase& c, std::ostream* os) {
    *os << c.name;
}

class PublishWithout : public PublishFinish, public ::testing::WithParamInterface<LackCase> {};

// With link failing, rename and copy are left; with link and rename failing, only copy is. Either
// way the finish must look the same from outside: the whole body under its name and nothing hidden
// beside it.
TEST_P(PublishWithout, BodyStillReachesItsNameWhole) {
    ScopedEnv env({{"HOPVANE_TEST_PUBLISH_FAILS", std::string(GetParam().fails)}});
    http.SetRoute("/w.bin", TestRoute::Pattern(kLength));
    Download(http.Url("/w.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(
        InOrder(NewLog(), {QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/w.bin")}));
    EXPECT_TRUE(BodyIs(OutDir() + "/w.bin", kLength));
    EXPECT_TRUE(Hidden(OutDir()).empty());
}

// googletest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(FileSystems, PublishWithout,
                         ::testing::Values(LackCase{"HardLinks", "link"},
                                           LackCase{"LinksAndRename", "link,rename"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In a folder others can write to, the partial file's name must not follow from the URL. The key
// in that name is then the link back to the file, so the journal has to hold it with the job.
TEST_F(PublishFinish, UnguessableNamesInASharedFolderAreKeptInTheJournalWithTheirJob) {
    const std::string shared = dir + "/shared";
    fs::create_directories(shared);
    // Writable by everyone with the sticky bit, as /tmp usually is. Set by chmod because the umask
    // would strip bits from the mode at creation.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    TestRoute route = TestRoute::Pattern(kLength);
    // The body stops after 20000 of its 200000 bytes, so the download is still running and its
    // partial file still there when the folder is examined.
    route.stallAfter = 20000;
    http.SetRoute("/s.bin", route);
    // The folder travels with the job as its fourth text, so the window's own folder field is not
    // involved.
    Post({http.Url("/s.bin"), "", "", shared});
    // The job is dispatched by a tick: its download (and record) is the
    // current one only from then on.
    ASSERT_TRUE(Eventually(
        [&] {
            Tick();
            const TDownload& current = form->Downloads().Current();
            // Both must hold: the bytes have come in and the sequencer has reached the state in
            // which it watches them.
            return current.Counters().lastByte == 20000 && current.seqState == SEQ_WATCH_DATA;
        },
        std::chrono::seconds(20)));
    // The partial file (no byte synced yet, so no record beside it).
    const std::vector<std::string> hidden = Hidden(shared);
    // Exactly one, as hidden[0] is taken for this job's file below.
    ASSERT_EQ(hidden.size(), 1u);
    // The key follows the nine characters of ".hopvane-"; anything after its fixed length is not
    // part of it.
    const std::string key = hidden[0].substr(std::string(".hopvane-").size(), kHiddenKeyLength);
    EXPECT_TRUE(IsHiddenKey(key)) << hidden[0];
    // JobHiddenNames works from the URL and folder alone, so anyone knowing both could predict
    // that name; it must not be in use here.
    EXPECT_FALSE(fs::exists(shared + "/" + JobHiddenNames(http.Url("/s.bin"), shared).data));
    const JournalFile journal = ReadQueueJournal(QueueJournalPath(To8Bit(form->settingsPath)));
    ASSERT_EQ(journal.contents.jobs.size(), 1u);
    // One job, one key, and the same key as in the file's name on disk.
    EXPECT_EQ(journal.contents.partKeys, std::vector<std::string>{key});
    // The stalled body never completes, so the test closes the form instead of running to idle.
    form->FormClose();
}
