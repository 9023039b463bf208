// Publishing a finished download: path choice, the exact bytes, never
// replacing what stands at the path, names that do not fit, and every
// failure with its log lines, the settings save and the partial file's end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "FormFixture.h"
#include "storage/PartialFile.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;

namespace {
// The length is given because the constructor from a plain literal would stop at the zero byte: 4
// letters, the zero, 5 letters and 0xFF make 11. Code that treats the body as a C string or as
// UTF-8 text would change it and fail the comparisons.
const std::string kBody = std::string("body\0bytes\xFF", 11);

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Files whose names begin with ".hopvane-": partial files and their records.
int HiddenFiles(const std::string& folder) {
    int n = 0;
    // With the error code a folder that cannot be opened gives an empty listing instead of an
    // exception, so a count of 0 also comes back for a folder that does not exist.
    std::error_code ec;
    // rfind from position 0 can match at the start alone, which makes it a prefix test; its true
    // or false is added as 1 or 0.
    for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().filename().string().rfind(".hopvane-", 0) == 0;
    return n;
}
}  // namespace

// A test first hands over a body with GiveBody, changes the download's record if it wants a
// failure, and then calls Finish. What follows is read from the log, the disk and the form's
// state.
class FinishDownload : public FormTest {
protected:
    // The order matters: FixCurrentJob takes the folder and the name from the fields, and
    // FinishDownload publishes under what was fixed. The body has to be given before, in the
    // folder where the file is expected.
    void Finish(const std::string& outfile, const std::string& folder) {
        form->edOutfile.SetText(From8Bit(outfile));
        form->edOutFolder.SetText(From8Bit(folder));
        form->FixCurrentJob();
        form->FinishDownload();
    }
    QString Writing(const std::string& path) const {
        return QStringLiteral("FINISHED, writing file: ") + From8Bit(path);
    }
    // Both files must be there, since a finished download writes the settings and the URL history.
    bool SettingsSaved() const { return fs::exists(iniPath) && fs::exists(mruPath); }
};

TEST_F(FinishDownload, RelativeOutfileGoesIntoTheFolderByItsFileNamePart) {
    GiveBody(dir + "/dl", kBody, kBody.size());
    Finish("sub/y.bin", dir + "/dl");
    const std::string path = dir + "/dl/y.bin";
    EXPECT_EQ(NewLogLines(), QStringList{Writing(path)});
    EXPECT_EQ(ReadFile(path), kBody);
    EXPECT_FALSE(fs::exists(dir + "/dl/sub"));
    EXPECT_EQ(HiddenFiles(dir + "/dl"), 0);
    EXPECT_EQ(form->Downloads().lastFolder, dir + "/dl");
    EXPECT_TRUE(SettingsSaved());
    // After publishing, the download no longer holds the partial file, and the count above shows
    // that its hidden name has gone from the folder too.
    EXPECT_EQ(form->Downloads().Current().partialFile, nullptr);
}

TEST_F(FinishDownload, AbsoluteOutfileIsWrittenAsTypedWithoutTouchingTheFolder) {
    // A marker that is no real folder, so any update of the last folder would show. An absolute
    // outfile must leave it alone.
    form->Downloads().lastFolder = "before";
    GiveBody(dir + "/abs", kBody, kBody.size());
    Finish(dir + "/abs/y.bin", dir + "/other");
    EXPECT_EQ(NewLogLines(), QStringList{Writing(dir + "/abs/y.bin")});
    EXPECT_EQ(ReadFile(dir + "/abs/y.bin"), kBody);
    EXPECT_FALSE(fs::exists(dir + "/other"));
    EXPECT_EQ(form->Downloads().lastFolder, "before");
    EXPECT_TRUE(SettingsSaved());
}

TEST_F(FinishDownload, FolderFromJobOverridesAnAbsoluteOutfile) {
    // Set before Finish, because the choice between the two folders is made when the job is fixed
    // there.
    form->Downloads().folderFromJob = 1;
    GiveBody(dir + "/job", kBody, kBody.size());
    Finish(dir + "/abs/y.bin", dir + "/job");
    EXPECT_EQ(NewLogLines(), QStringList{Writing(dir + "/job/y.bin")});
    EXPECT_EQ(ReadFile(dir + "/job/y.bin"), kBody);
    EXPECT_EQ(form->Downloads().lastFolder, dir + "/job");
}

// The names pass through the window's text fields and back to bytes. The file is then looked up by
// the original bytes, so a lossy conversion in either direction would miss it.
TEST_F(FinishDownload, NonAsciiNamesSurvive) {
    GiveBody(dir + "/dossier é", kBody, kBody.size());
    Finish("Grüße 日本.bin", dir + "/dossier é");
    EXPECT_EQ(ReadFile(dir + "/dossier é/Grüße 日本.bin"), kBody);
}

TEST_F(FinishDownload, WritesExactlyContentLengthBytes) {
    // 18 bytes are handed over with a length of 10, so the 8 of "trailing" must not reach the
    // file.
    GiveBody(dir, "0123456789trailing", 10);
    Finish("y.bin", dir);
    EXPECT_EQ(ReadFile(dir + "/y.bin"), "0123456789");

    // A second download on the same form, with a length of 0: it still has to publish a file, an
    // empty one.
    GiveBody(dir, "", 0, "http://127.0.0.1/empty");
    Finish("empty.bin", dir);
    EXPECT_TRUE(fs::exists(dir + "/empty.bin"));
    EXPECT_EQ(fs::file_size(dir + "/empty.bin"), 0u);
}

// What may stand at the output path; none of it is ever replaced, followed
// or opened: the body goes to the next free name.
struct TakenCase {
    const char* name;
    // Puts something at the path. The second argument is a file outside the folder that the link
    // rows aim at; the other rows ignore it.
    void (*make)(const std::string& path, const std::string& outside);
};

void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class TakenPath : public FinishDownload, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenPath, IsLeftAloneAndTheBodyGetsTheNextFreeName) {
    const std::string folder = dir + "/dl";
    // The folder has to exist before the row puts its obstacle into it.
    fs::create_directories(folder);
    const std::string outside = dir + "/outside.txt";
    WriteText(outside, "precious");
    GetParam().make(folder + "/y.bin", outside);
    // symlink_status looks at the link itself, so a link counts as a link even when its target is
    // missing. Comparing the type afterwards shows that the entry was not swapped for a regular
    // file.
    const auto before = fs::symlink_status(folder + "/y.bin").type();
    GiveBody(folder, kBody, kBody.size());
    Finish("y.bin", folder);
    EXPECT_EQ(NewLogLines(), (QStringList{QStringLiteral("File exists, saving as: y (1).bin"),
                                          Writing(folder + "/y (1).bin")}));
    EXPECT_EQ(ReadFile(folder + "/y (1).bin"), kBody);
    EXPECT_EQ(fs::symlink_status(folder + "/y.bin").type(), before);
    // In the row that links here, a write through the link would have changed this text.
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_EQ(HiddenFiles(folder), 0);
}

// The dangling link is the case a plain exists check misses, since that follows the link and
// reports nothing there. The FIFO would block a writer that opened it, as it has no reader.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TakenPath,
    ::testing::Values(
        TakenCase{"RegularFile", [](const std::string& p, const std::string&) { WriteText(p, "old"); }},
        TakenCase{"SymlinkToAFileOutside",
                  [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
        TakenCase{"DanglingSymlink",
                  [](const std::string& p, const std::string& o) { fs::create_symlink(o + ".missing", p); }},
        TakenCase{"Fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        TakenCase{"Folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

// With "a.tar.gz" and "a (1).tar.gz" taken, the next try is 2. The number goes before ".tar.gz" as
// a whole and not before the last ".gz".
TEST_F(FinishDownload, NumberedNamesGoOnUntilOneIsFreeAndKeepTheWholeExtension) {
    WriteText(dir + "/a.tar.gz", "0");
    WriteText(dir + "/a (1).tar.gz", "1");
    GiveBody(dir, kBody, kBody.size());
    Finish("a.tar.gz", dir);
    EXPECT_EQ(NewLogLines().value(0), QStringLiteral("File exists, saving as: a (2).tar.gz"));
    EXPECT_EQ(ReadFile(dir + "/a (2).tar.gz"), kBody);
    EXPECT_EQ(ReadFile(dir + "/a.tar.gz"), "0");
    EXPECT_EQ(ReadFile(dir + "/a (1).tar.gz"), "1");
}

TEST_F(FinishDownload, NameLongerThanTheFileSystemTakesIsShortenedKeepingItsExtension) {
    // 150 + 75 + 2 + 80 + 4 = 311 bytes, more than the 255 that common file systems allow for a
    // name. The limit counts bytes, and the accented letter takes two of them.
    const std::string longName = std::string(150, 'x') + std::string(75, 'e') + "\xC3\xA9" + std::string(80, 'z') + ".iso";
    GiveBody(dir, kBody, kBody.size());
    Finish(longName, dir);
    const QStringList lines = NewLogLines();
    // Stops the test here if a line is missing, because both are indexed below.
    ASSERT_EQ(lines.size(), 2);
    ASSERT_TRUE(lines[0].startsWith(QStringLiteral("name shortened to fit the file system: ")));
    // 39 is the length of the log line's fixed beginning, its last space included; the rest is the
    // chosen name. Change both together.
    const std::string shortName = To8Bit(lines[0].mid(39));
    EXPECT_LE(shortName.size(), 255u);
    EXPECT_EQ(shortName.substr(shortName.size() - 4), ".iso");
    // Without its extension the short name must be a prefix of the long one, so it was cut at the
    // end and nothing was put in.
    EXPECT_EQ(longName.rfind(shortName.substr(0, shortName.size() - 4), 0), 0u);
    EXPECT_EQ(lines[1], Writing(dir + "/" + shortName));
    EXPECT_EQ(ReadFile(dir + "/" + shortName), kBody);
}

TEST_F(FinishDownload, FailedJobRemovesThePartialFileAndSavesNothing) {
    const std::string partial = GiveBody(dir + "/dl", kBody, kBody.size());
    // The body itself is complete, so the failed flag alone has to keep it from being published.
    form->Downloads().Current().Record().failed.store(1);
    Finish("y.bin", dir + "/dl");
    EXPECT_EQ(NewLogLines(), QStringList{QStringLiteral("Download terminated")});
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dir + "/dl/y.bin"));
    EXPECT_EQ(HiddenFiles(dir + "/dl"), 0);
    EXPECT_FALSE(fs::exists(iniPath));
}

TEST_F(FinishDownload, WriteErrorIsReportedWithThePathAndEndsTheDownload) {
    const std::string partial = GiveBody(dir, kBody, kBody.size());
    // Stands in for a full disk by setting the error in the record. The log then names the partial
    // file, where the writing went wrong, and not the output path.
    form->Downloads().Current().Record().writeError.store(ENOSPC);
    Finish("y.bin", dir);
    EXPECT_EQ(NewLogLines(), (QStringList{QStringLiteral("ERROR: Write file failed!"), From8Bit(partial),
                                          QStringLiteral("Download terminated")}));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dir + "/y.bin"));
    EXPECT_FALSE(fs::exists(iniPath));
}

TEST_F(FinishDownload, WaitsForTheWorkersEnd) {
    const std::string partial = GiveBody(dir, kBody, kBody.size());
    // All the bytes are there, but the status says the worker is still receiving. FinishDownload
    // then has to return without a log line and leave the partial file with the download.
    form->Downloads().Current().Record().status.store(CURL_RECEIVING);
    Finish("y.bin", dir);
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_FALSE(fs::exists(dir + "/y.bin"));
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_NE(form->Downloads().Current().partialFile, nullptr);
}
