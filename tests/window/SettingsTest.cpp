// The settings load and save through the window, their failures, and the
// round trip from one run to the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include "FormFixture.h"
#include "base/SharedMemory.h"
#include "handoff/JobRecord.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;

namespace {
// Field texts that a careless format would change.
const QString kOutfile = QStringLiteral("  \"Grüße\" ; #1 = a,b.bin ");
const QString kFolder = QStringLiteral("/tmp/dl\\x/日本");
// Quotes, a semicolon, a hash and an equals sign all have a meaning in common INI dialects, so
// each must come back as plain text.
const QString kReferer = QStringLiteral("http://h/?q=\"a;b\"#frag");
// The empty entry and the one with a line break matter most for a history file of one entry per
// line: written raw, the second would come back as two entries.
const QStringList kHistory = {QStringLiteral("http://h/last?a=1&b=2"), QString(),
                              QStringLiteral("two\nlines"), QStringLiteral("\"quoted\""),
                              QStringLiteral("http://h/é 日")};

// The combo box text is the first history entry on purpose: a save puts the current text at the
// head of the list, and so leaves this list unchanged.
void FillForm(TForm1& form) {
    form.edOutfile.SetText(kOutfile);
    form.edOutFolder.SetText(kFolder);
    form.edReferer.SetText(kReferer);
    form.ComboBox1.SetItems(kHistory);
    form.ComboBox1.SetText(kHistory[0]);
}

// Checks the fields, the history and also the download list's folder, which is held as 8-bit text
// and must follow the folder field on a load.
void ExpectLoaded(const TForm1& form) {
    EXPECT_EQ(form.edOutfile.Text(), kOutfile);
    EXPECT_EQ(form.edOutFolder.Text(), kFolder);
    EXPECT_EQ(form.edReferer.Text(), kReferer);
    EXPECT_EQ(form.Downloads().lastFolder, To8Bit(kFolder));
    EXPECT_EQ(form.ComboBox1.Items(), kHistory);
    EXPECT_EQ(form.ComboBox1.Text(), kHistory[0]);
}

// Tells a rewritten file from an untouched one when the bytes are equal: a new file put in place
// of the old has another inode. A failed stat gives 0.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

class Settings : public FormTest {};

TEST_F(Settings, FirstStartWithoutFilesShowsTheDownloadFolderAndKeepsTheInitialList) {
    // With HOME in the test's own folder and both XDG variables unset, the user's real folders
    // cannot decide the result.
    const ScopedEnv env({{"HOME", dir}, {"XDG_DOWNLOAD_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
    const QStringList initial = form->ComboBox1.Items();
    // A value that the load must overwrite; if it were left alone, the check of the folder below
    // would fail.
    form->Downloads().lastFolder = "stale";
    form->LoadSettings();
    form->LoadHistory();
    EXPECT_TRUE(form->edOutfile.Text().isEmpty());
    EXPECT_EQ(form->edOutFolder.Text(), From8Bit(dir + "/Downloads"));
    EXPECT_TRUE(form->edReferer.Text().isEmpty());  // "edReferer" does not survive
    EXPECT_EQ(form->Downloads().lastFolder, dir + "/Downloads");
    EXPECT_EQ(form->ComboBox1.Items(), initial);
    EXPECT_EQ(form->ComboBox1.Text(), initial[0]);
    // A missing file is the normal first start, not an error, so nothing is logged.
    EXPECT_TRUE(NewLogLines().isEmpty());
}

TEST_F(Settings, SaveWritesTheKeysInOrder) {
    form->edOutfile.SetText(QStringLiteral("y.bin"));
    form->edOutFolder.SetText(QStringLiteral("/dl"));
    form->edReferer.SetText(QString());
    form->SaveSettings();
    // An emptied field still gets its key, with nothing after the equals sign. The last key is
    // written too, though the test sets no value for it.
    EXPECT_EQ(ReadFile(iniPath), "[config]\nlastsavefile=y.bin\nlastfolder=/dl\nlastreferer=\nfollowredirects=0\n");
    EXPECT_TRUE(NewLogLines().isEmpty());
}

TEST_F(Settings, NextWindowReadsBackWhatThisOneSaved) {
    FillForm(*form);
    // One save writes both files, the settings and the history, so both are read for the
    // comparison at the end.
    form->SaveSettings();
    const std::string ini = ReadFile(iniPath);
    const std::string mru = ReadFile(mruPath);

    TForm1 next;
    next.settingsPath = form->settingsPath;
    next.historyPath = form->historyPath;
    form->Downloads().lastFolder.clear();
    next.LoadSettings();
    next.LoadHistory();
    ExpectLoaded(next);
    // Saving again with nothing changed gives the same bytes.
    next.SaveSettings();
    EXPECT_EQ(ReadFile(iniPath), ini);
    EXPECT_EQ(ReadFile(mruPath), mru);
}

TEST_F(Settings, UnwritableSettingsFileIsLoggedOnceAndTheFinishGoesOn) {
    // The folder "missing" does not exist, so the file cannot be created, whatever rights the test
    // runs with.
    form->settingsPath = From8Bit(dir + "/missing/hopvane.ini");
    form->ComboBox1.SetItems({"U1"});
    form->ComboBox1.SetText(QStringLiteral("U1"));
    GiveBody(dir, "data", 4);
    form->edOutfile.SetText(QStringLiteral("y.bin"));
    form->edOutFolder.SetText(From8Bit(dir));
    // The job is fixed from the fields before the finish, which then names the output file from
    // the folder and file set above.
    form->FixCurrentJob();
    form->FinishDownload();
    // The order matters: the finish is logged before the save is tried, so a failed save cannot
    // keep the body from reaching y.bin.
    EXPECT_EQ(NewLogLines(),
              (QStringList{QStringLiteral("FINISHED, writing file: ") + From8Bit(dir + "/y.bin"),
                           QStringLiteral("ERROR: Save settings failed!")}));
    EXPECT_EQ(ReadFile(dir + "/y.bin"), "data");
    EXPECT_EQ(ReadFile(mruPath), "U1\n");
}

TEST_F(Settings, BothFilesArePrivateToTheUser) {
    // Under this mask a file created with the usual 0666 would end as 0644, so 0600 must come from
    // the save itself. The mask belongs to the whole process and is put back at once.
    const mode_t oldMask = umask(022);
    form->SaveSettings();
    umask(oldMask);
    struct stat ini {
    }, mru{};
    ASSERT_EQ(stat(iniPath.c_str(), &ini), 0);
    ASSERT_EQ(stat(mruPath.c_str(), &mru), 0);
    EXPECT_EQ(ini.st_mode & 0777, 0600u);
    EXPECT_EQ(mru.st_mode & 0777, 0600u);
}

namespace {
enum class Broken { Settings, History };

// breakIt gets the path of the file that "which" selects, after both files were written with old
// contents.
struct UnwritableCase {
    std::string name;
    Broken which;
    std::function<void(const std::string& path)> breakIt;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs.
void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
}  // namespace

// FormTest already derives from the GoogleTest fixture class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second copy of that base.
class SettingsOneFileUnwritable : public FormTest, public ::testing::WithParamInterface<UnwritableCase> {};

// Each file is saved on its own: the one that cannot be written is left as
// it was and reported once, the other one is written all the same.
TEST_P(SettingsOneFileUnwritable, IsReportedOnceAndTheOtherFileIsStillSaved) {
    const UnwritableCase& c = GetParam();
    PutFile(iniPath, "[config]\nlastsavefile=old.bin\n");
    PutFile(mruPath, "http://h/old\n");
    const std::string broken = c.which == Broken::Settings ? iniPath : mruPath;
    c.breakIt(broken);
    // A folder in place of the file has no contents to compare; the same check below then skips
    // the comparison.
    const std::string before = fs::is_regular_file(broken) ? ReadFile(broken) : std::string();
    form->edOutfile.SetText(QStringLiteral("new.bin"));
    form->edOutFolder.SetText(QStringLiteral("/dl"));
    form->edReferer.SetText(QString());
    // The list keeps its length on a save: with one entry, the new address pushes the old one out,
    // so the history file ends with the new one alone.
    form->ComboBox1.SetItems({QStringLiteral("http://h/old")});
    form->ComboBox1.SetText(QStringLiteral("http://h/new"));

    form->SaveSettings();

    EXPECT_EQ(NewLogLines(), QStringList{QStringLiteral("ERROR: Save settings failed!")});
    if (fs::is_regular_file(broken)) {
        EXPECT_EQ(ReadFile(broken), before);
    }
    if (c.which == Broken::Settings) {
        EXPECT_EQ(ReadFile(mruPath), "http://h/new\n");
    } else {
        EXPECT_EQ(ReadFile(iniPath), "[config]\nlastsavefile=new.bin\nlastfolder=/dl\nlastreferer=\nfollowredirects=0\n");
    }
}

// The folder cases stop even a privileged user. The read-only cases ask more of the save: on
// POSIX, renaming over a file needs write permission on its folder, not on the file, yet mode 0444
// must still count as unwritable.
INSTANTIATE_TEST_SUITE_P(
    Causes, SettingsOneFileUnwritable,
    ::testing::Values(UnwritableCase{"SettingsIsAFolder", Broken::Settings,
                                     [](const std::string& p) {
                                         fs::remove(p);
                                         fs::create_directory(p);
                                     }},
                      UnwritableCase{"SettingsIsReadOnly", Broken::Settings,
                                     [](const std::string& p) { chmod(p.c_str(), 0444); }},
                      UnwritableCase{"HistoryIsAFolder", Broken::History,
                                     [](const std::string& p) {
                                         fs::remove(p);
                                         fs::create_directory(p);
                                     }},
                      UnwritableCase{"HistoryIsReadOnly", Broken::History,
                                     [](const std::string& p) { chmod(p.c_str(), 0444); }}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

// A write that fails half-way (here at a file-size limit, as on a full
// disk) keeps the old settings whole and is reported once.
TEST_F(Settings, FailedWriteKeepsTheOldSettingsWhole) {
    const std::string old = "[config]\nlastsavefile=old.bin\nlastfolder=/old\nlastreferer=\n";
    PutFile(iniPath, old);
    form->ComboBox1.SetItems({QStringLiteral("http://h/a")});
    form->ComboBox1.SetText(QStringLiteral("http://h/a"));
    // 8000 letters exceed the 4096-byte limit, while the 11 bytes of the history file stay far
    // below it, so just the settings file fails.
    form->edOutfile.SetText(QString(8000, QLatin1Char('n')));  // past the limit below
    form->edOutFolder.SetText(QStringLiteral("/new"));
    {
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Passing the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
        // the write return an error that the save can handle.
        auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one stays, as an unprivileged process could not
        // raise it again to restore the old value.
        struct rlimit limit {
            4096, saved.rlim_max
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        form->SaveSettings();
        // Restored right after the save, since the limit covers every file the process writes,
        // also the test's own output.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(NewLogLines(), QStringList{QStringLiteral("ERROR: Save settings failed!")});
    EXPECT_EQ(ReadFile(iniPath), old);
    EXPECT_EQ(ReadFile(mruPath), "http://h/a\n");
    // Two entries are the settings and the history; a third would be a half-written file left
    // beside them.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

TEST_F(Settings, UnwritableHistoryFileIsLoggedOnceAndKeepsTheUpdatedList) {
    fs::create_directory(mruPath);  // a folder where the file should be
    form->ComboBox1.SetItems({"U1", "U2"});
    form->ComboBox1.SetText(QStringLiteral("X"));
    form->SaveSettings();
    EXPECT_EQ(NewLogLines(), QStringList{QStringLiteral("ERROR: Save settings failed!")});
    EXPECT_TRUE(fs::exists(iniPath));
    // The list changes in memory although its file could not be written: X goes to the front, U2
    // drops off the end and the length stays 2.
    EXPECT_EQ(form->ComboBox1.Items(), (QStringList{"X", "U1"}));
}

// A real second run of the program: it starts from the files the first run
// wrote, and its close writes them again unchanged.
TEST(SettingsRoundTrip, FreshProcessReadsAndRewritesTheFilesUnchanged) {
    PrivateInstall install(HOPVANE_EXE);
    const std::string ini = install.dir() + "/hopvane.ini";
    const std::string mru = install.dir() + "/hopvane.mru";
    {
        // The first window is destroyed at the end of this block, before the child process starts
        // on the same files.
        TForm1 first;
        first.settingsPath = From8Bit(ini);
        first.historyPath = From8Bit(mru);
        FillForm(first);
        first.SaveSettings();
    }
    const std::string iniBefore = ReadFile(ini);
    const std::string mruBefore = ReadFile(mru);
    const ino_t iniInode = Inode(ini);
    const ino_t mruInode = Inode(mru);

    ChildProcess server(install.exe(), {}, install.Env(), install.dir());
    // The window has loaded both files once it has freed the slot.
    const std::string shm = NamedSharedMemory::ObjectPath(install.slotName());
    // Stands for "nothing read yet", so a child that never sets up its shared memory fails the
    // check after the loop.
    std::int32_t state = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Ends on the free slot, after 15 s, or as soon as the child dies, so a crash at the start
    // does not cost the full wait.
    while (state != SLOT_FREE && std::chrono::steady_clock::now() < deadline && server.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int fd = open(shm.c_str(), O_RDONLY | O_CLOEXEC);
        // The child may not have created the object yet; try again after the next pause.
        if (fd < 0) continue;
        // Reads just the state field at its offset in the record. A short read, as from an object
        // not yet grown to its size, resets the state and is retried.
        if (pread(fd, &state, sizeof state, offsetof(JobRecord, slotState)) != sizeof state) state = -1;
        close(fd);
    }
    ASSERT_EQ(state, SLOT_FREE) << "the server window never came up";
    server.Signal(SIGTERM);
    const ProcessResult result = server.Wait(std::chrono::seconds(10));
    ASSERT_FALSE(result.timedOut) << "the window did not close on SIGTERM";
    // A close through the window exits 0; killed by the signal it would not.
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Equal bytes alone would also hold if the child had saved nothing; the changed inode shows
    // that it wrote the file anew.
    EXPECT_NE(Inode(ini), iniInode) << "the settings were not saved at the close";
    EXPECT_NE(Inode(mru), mruInode) << "the history was not saved at the close";
    EXPECT_EQ(ReadFile(ini), iniBefore);
    EXPECT_EQ(ReadFile(mru), mruBefore);
    // Equal files do not show that they still load, so another window reads what the child wrote.
    TForm1 third;
    third.settingsPath = From8Bit(ini);
    third.historyPath = From8Bit(mru);
    third.LoadSettings();
    third.LoadHistory();
    ExpectLoaded(third);
}
