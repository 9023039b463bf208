// Several downloads at once: with "Downloads at once" above 1, up to that
// many jobs run side by side in queue order, the others start as places
// free up, and each download's log lines carry its number. With 1 nothing
// of this shows (every other test of the window runs that way).
#include <QSpinBox>
#include <sys/stat.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <algorithm>

#include "ServerForm.h"
#include "support/ProcessRunner.h"
#include "window/DownloadTableModel.h"
#include "window/SettingsDialog.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"

namespace fs = std::filesystem;

// Drives a window that may run three downloads at a time against a local paced HTTP server. The
// tests with several posted jobs set readyForNext to 0, bring the jobs in with a post and a tick
// apiece, then set it to 1 and tick until the work is done. A tick is what moves the queue here,
// so the waiting loops call Tick themselves. What happened is read from the saved bodies, the log,
// the rows and the server's own counts. A second fixture starts at the default of one and changes
// the limit by dialog, by file or directly.
class SeveralAtOnce : public ServerForm {
protected:
    // Has to happen before the window is shown: the first test expects a limit of 3 without ever
    // calling LoadSettings itself.
    void BeforeShow() override {
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the window reads it.
        std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxdownloads=3\n";
    }
    void SetUp() override {
        ServerForm::SetUp();
        for (int i = 1; i <= 5; ++i) {
            // The lengths run from 60001 to 60005, so a body saved under another job's name fails
            // the length check in BodyIs.
            TestRoute paced = TestRoute::Pattern(60000 + i);
            paced.paceBytes = 4096;  // each body takes a while: they overlap
            // 4096 bytes per 20 ms sends 60001 bytes in 15 pieces, about 0.3 s in all.
            paced.paceMs = 20;
            http.SetRoute("/p" + std::to_string(i) + ".bin", paced);
        }
    }
    // The result starts with a slash, so it serves both as the route and, appended to OutDir(), as
    // the file's path.
    std::string Path(int i) const { return "/p" + std::to_string(i) + ".bin"; }
    // Lives until the fixture object is destroyed, which is after TearDown, so the server still
    // listens while the window is taken down.
    TestHttpServer http;
};

TEST_F(SeveralAtOnce, ThreeRunAtOnceNeverFourAndTheRestFollowInQueueOrder) {
    ASSERT_EQ(form->Downloads().maxRunning, 3);
    form->Downloads().readyForNext = 0;  // hold the queue while the jobs come in
    for (int i = 1; i <= 5; ++i) {
        // The tick takes the posted job into the queue before the next one is posted.
        Post({http.Url(Path(i))});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    Tick();
    // Checked after a single tick: one pass fills the three free places, and 5 - 3 = 2 jobs stay
    // waiting.
    EXPECT_EQ(form->Downloads().ActiveCount(), 3u);
    EXPECT_EQ(form->Downloads().WaitingCount(), 2u) << NewLog().join("\n").toStdString();
    // Both counts must be zero, because a job that still waits is not active and ActiveCount alone
    // could miss it.
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0 && form->Downloads().WaitingCount() == 0;
    }, std::chrono::seconds(60)));

    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(BodyIs(OutDir() + Path(i), 60000 + i)) << i;
    // Equality checks both sides of the limit: 2 would mean that the places were not used, 4 that
    // the limit was broken.
    EXPECT_EQ(http.MostAtOnce(), 3);
    // Dispatched in queue order: the GETs came in that order.
    std::vector<std::uint64_t> ids;
    // Rows stay in the list after their downloads have ended, so the outcome and the number can
    // still be read here.
    for (const TDownload* row : form->Downloads().Rows()) {
        EXPECT_EQ(row->outcome, TDownload::Outcome::Finished);
        ids.push_back(row->id);
    }
    ASSERT_EQ(ids.size(), 5u);
    // Each line of a download starts with its number.
    const QStringList log = NewLog();
    for (std::uint64_t id : ids)
        EXPECT_TRUE(log.contains(QStringLiteral("[%1] HTTP code: 200").arg(id))) << id;
    // contains compares whole lines, so this matches only a line that lacks its number, not the
    // "[n] HTTP code: 200" ones.
    EXPECT_FALSE(log.contains(QStringLiteral("HTTP code: 200")));
    // The queue's own lines have none.
    EXPECT_TRUE(log.contains(QStringLiteral("Data in to que:")));
}

TEST_F(SeveralAtOnce, EveryDownloadThatEndsPutsItsOwnUrlIntoTheHistoryAndTheFileHoldsWhatTheListShows) {
    // Small bodies without pacing: the three may end close together and in any order.
    for (int i = 1; i <= 3; ++i) http.SetRoute("/q" + std::to_string(i) + ".bin", TestRoute::Pattern(3000 + i));
    form->Downloads().readyForNext = 0;
    for (int i = 1; i <= 3; ++i) {
        Post({http.Url("/q" + std::to_string(i) + ".bin")});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0 && form->Downloads().WaitingCount() == 0;
    }, std::chrono::seconds(60)));
    std::vector<std::string> inFile;
    std::istringstream lines(ReadFile(dir + "/hopvane.mru"));
    for (std::string line; std::getline(lines, line);) {
        // Drops a carriage return left by getline, so the lines compare equal to the list's
        // entries with either line ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        inFile.push_back(line);
    }
    // Stops the test before begin() + 3 could run past the end of a shorter file.
    ASSERT_GE(inFile.size(), 3u);
    std::vector<std::string> newest(inFile.begin(), inFile.begin() + 3);
    // The newest entries come first in the file, but their order depends on which download ended
    // first. Sorting makes the comparison independent of that.
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(newest, (std::vector<std::string>{http.Url("/q1.bin"), http.Url("/q2.bin"), http.Url("/q3.bin")}));
    QStringList shown = form->ComboBox1.Items();
    // Must hold before the loop below, which uses the file's line numbers to index the list.
    ASSERT_EQ(static_cast<std::size_t>(shown.size()), inFile.size());
    // Compared place by place, so the file must match the list in order and not only in content.
    for (std::size_t i = 0; i < inFile.size(); ++i) EXPECT_EQ(To8Bit(shown[static_cast<int>(i)]), inFile[i]) << i;
    // The settings were written with the fields as the last finish left them.
    const std::string ini = ReadFile(dir + "/hopvane.ini");
    EXPECT_NE(ini.find("maxdownloads=3"), std::string::npos);
    EXPECT_NE(ini.find("lastfolder=" + To8Bit(form->edOutFolder.Text())), std::string::npos) << ini;
}

TEST_F(SeveralAtOnce, ATypedDownloadStartsAtOnceWhileAPlaceIsFree) {
    // The body takes about 0.3 s, so this download is still running when the second one is asked
    // for.
    Download(http.Url(Path(1)));
    Tick();
    Download(http.Url(Path(2)));  // a place is free: not queued
    // Checked without another tick: the second download must count as active as soon as it is
    // asked for, not after a stay in the queue.
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_EQ(form->Downloads().ActiveCount(), 2u);
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(BodyIs(OutDir() + Path(1), 60001));
    EXPECT_TRUE(BodyIs(OutDir() + Path(2), 60002));
}

// Writes no limit before the window is shown, so these tests start from the default of one.
class DownloadsAtOnceSetting : public ServerForm {
protected:
    // Reads the file anew at each call, so a check sees what was last written and not an earlier
    // copy.
    std::string Ini() const { return ReadFile(dir + "/hopvane.ini"); }
};

TEST_F(DownloadsAtOnceSetting, TheDialogSetsItAndTheSettingsFileKeepsIt) {
    EXPECT_EQ(form->Downloads().maxRunning, 1);
    form->SaveSettings();
    // One at a time writes the file as it always was.
    EXPECT_EQ(Ini().find("maxdownloads"), std::string::npos);
    // The callback plays the user while the dialog is up. Returning true confirms the dialog,
    // returning false leaves it.
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        EXPECT_EQ(dialog.DownloadsAtOnce(), 1);
        dialog.downloadsAtOnceBox()->setValue(4);
        return true;
    });
    EXPECT_EQ(form->Downloads().maxRunning, 4);
    // No SaveSettings call comes before this, so confirming the dialog must itself write the file.
    EXPECT_NE(Ini().find("maxdownloads=4"), std::string::npos);
    // A dialog left without confirming changes nothing.
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        dialog.downloadsAtOnceBox()->setValue(2);
        return false;
    });
    EXPECT_EQ(form->Downloads().maxRunning, 4);
    // Back to one: the key stays, with the value the user chose.
    form->SetDownloadsAtOnce(1);
    // At the start a limit of 1 wrote no key. Now that 4 has been saved, the key must say 1, or
    // the next load would bring back the 4.
    EXPECT_NE(Ini().find("maxdownloads=1"), std::string::npos);
}

// The text is what follows "maxdownloads=" in the file, and the count is the limit expected after
// loading it.
struct AtOnceCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    const char* text;
    int count;
};

// Adds the parameter through WithParamInterface, because the fixture already brings the gtest Test
// base and TestWithParam would add a second one.
class DownloadsAtOnceText : public DownloadsAtOnceSetting, public ::testing::WithParamInterface<AtOnceCase> {};

TEST_P(DownloadsAtOnceText, IsReadAsAWholeNumberFromOneToTenElseOne) {
    std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxdownloads=" << GetParam().text << "\n";
    // The window read its settings when it was shown, so the rewritten file has to be loaded
    // explicitly.
    form->LoadSettings();
    EXPECT_EQ(form->Downloads().maxRunning, GetParam().count);
}

// Values out of range fall back to 1 and are not clamped: "11" gives 1, not 10. Spaces around a
// number are accepted, and "2.5" gives 1 rather than a truncated 2.
INSTANTIATE_TEST_SUITE_P(Texts, DownloadsAtOnceText,
                         ::testing::Values(AtOnceCase{"One", "1", 1}, AtOnceCase{"Ten", "10", 10},
                                           AtOnceCase{"Three", " 3 ", 3}, AtOnceCase{"Zero", "0", 1},
                                           AtOnceCase{"Eleven", "11", 1}, AtOnceCase{"Negative", "-2", 1},
                                           AtOnceCase{"Word", "many", 1}, AtOnceCase{"Empty", "", 1},
                                           AtOnceCase{"Fraction", "2.5", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadsAtOnceSetting, LoweringItWhileSeveralRunStartsNoMoreUntilFewerRun) {
    form->SetDownloadsAtOnce(2);
    TestHttpServer http;
    for (const char* path : {"/1", "/2", "/3"}) {
        TestRoute paced = TestRoute::Pattern(40000);
        // 40000 bytes go out in 10 pieces, about 0.2 s, which keeps the first two running while
        // the limit is lowered.
        paced.paceBytes = 4096;
        paced.paceMs = 20;
        http.SetRoute(path, paced);
    }
    form->Downloads().readyForNext = 0;
    for (const char* path : {"/1", "/2", "/3"}) {
        Post({http.Url(path)});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    Tick();
    // An ASSERT, because lowering the limit shows nothing unless two downloads are already
    // running.
    ASSERT_EQ(form->Downloads().BegunCount(), 2u);
    form->SetDownloadsAtOnce(1);
    // This pass finds two running against a limit of one: it must neither stop one of them nor
    // start the third.
    Tick();
    EXPECT_EQ(form->Downloads().BegunCount(), 2u);  // both go on, the third waits
    EXPECT_EQ(form->Downloads().WaitingCount(), 1u);
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0 && form->Downloads().WaitingCount() == 0;
    }, std::chrono::seconds(60)));
    for (const char* path : {"/1", "/2", "/3"}) EXPECT_TRUE(BodyIs(OutDir() + path, 40000)) << path;
    // The third request never overlapped both of the first two.
    EXPECT_EQ(http.MostAtOnce(), 2);
}

TEST_F(SeveralAtOnce, EveryRunningRowShowsItsOwnSpeed) {
    // At 4096 bytes per 20 ms, 400000 bytes take 98 pieces or about 2 s, long enough for a speed
    // to be measured and shown.
    TestRoute slow = TestRoute::Pattern(400000);
    slow.paceBytes = 4096;
    slow.paceMs = 20;
    for (const char* path : {"/s1", "/s2", "/s3"}) http.SetRoute(path, slow);
    form->Downloads().readyForNext = 0;
    for (const char* path : {"/s1", "/s2", "/s3"}) {
        Post({http.Url(path)});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    TDownloadTableModel& model = form->DownloadTable();
    // Counts the rows whose speed cell has text, read through the model as a view would read it.
    const auto speedsShown = [&] {
        int shown = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            shown += !model.data(model.index(row, TDownloadTableModel::Speed)).toString().isEmpty() ? 1 : 0;
        return shown;
    };
    EXPECT_TRUE(Eventually([&] {
        Tick();
        // The three speeds must be there in the same pass, not one after another.
        return speedsShown() == 3;
    }, std::chrono::seconds(30)));
}

TEST_F(SeveralAtOnce, ALaterDownloadFinishesWhileTheFirstIsHeldAtTheServer) {
    // Shared between the test and the route, and atomic because the test sets it while the server
    // is waiting on it.
    auto release = std::make_shared<std::atomic<bool>>(false);
    TestRoute held = TestRoute::Pattern(100000);
    // Half of the 100000 bytes arrive, then nothing more until the flag is set.
    held.holdAfter = 50000;
    held.release = release;
    http.SetRoute("/held.bin", held);
    http.SetRoute("/quick.bin", TestRoute::Pattern(7000));
    form->Downloads().readyForNext = 0;
    for (const char* path : {"/held.bin", "/quick.bin"}) {
        Post({http.Url(path)});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    // The second is named and published on its own, not after the first.
    const bool quickDone = Eventually([&] {
        Tick();
        return BodyIs(OutDir() + "/quick.bin", 7000);
    }, std::chrono::seconds(30));
    // An EXPECT, so that even after a failure the test goes on to release the held request.
    EXPECT_TRUE(quickDone);
    // An unfinished download must not be visible under its final name.
    EXPECT_FALSE(fs::exists(OutDir() + "/held.bin"));
    release->store(true);
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0;
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(BodyIs(OutDir() + "/held.bin", 100000));
}

TEST_F(SeveralAtOnce, ABurstRewritesTheSettingsAtMostTwiceASecondAndItsEndWritesEveryUrl) {
    constexpr int kJobs = 8;  // within the history's length here, so none drops out
    for (int i = 1; i <= kJobs; ++i) http.SetRoute("/s" + std::to_string(i) + ".bin", TestRoute::Pattern(2000 + i));
    form->Downloads().readyForNext = 0;
    for (int i = 1; i <= kJobs; ++i) {
        Post({http.Url("/s" + std::to_string(i) + ".bin")});
        Tick();
    }
    // Each write replaces the file: a new inode each time.
    std::set<ino_t> written;
    // Called after each tick. The set keeps one entry per distinct inode, so passes without a
    // write add nothing.
    const auto note = [&] {
        struct stat st {};
        if (::stat((dir + "/hopvane.ini").c_str(), &st) == 0) written.insert(st.st_ino);
    };
    note();
    // The file as it stood before the burst is already in the set and is subtracted from the count
    // below.
    const std::size_t before = written.size();
    const auto start = std::chrono::steady_clock::now();
    form->Downloads().readyForNext = 1;
    ASSERT_TRUE(Eventually([&] {
        Tick();
        note();
        return form->Downloads().ActiveCount() == 0 && form->Downloads().WaitingCount() == 0;
    }, std::chrono::seconds(60)));
    Tick();
    note();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One write per half second of the burst, one at its end, one slack.
    EXPECT_LE(written.size() - before, static_cast<std::size_t>(2 * seconds) + 2)
        << "over " << seconds << " s";
    const std::string history = ReadFile(dir + "/hopvane.mru");
    // The ".bin" after the number keeps one URL from being found inside another.
    for (int i = 1; i <= kJobs; ++i)
        EXPECT_NE(history.find(http.Url("/s" + std::to_string(i) + ".bin")), std::string::npos) << i;
}
