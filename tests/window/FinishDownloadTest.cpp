// Writing a finished download: path choice, folder creation, the exact
// bytes, and every failure with its log lines, the settings save and the
// buffer's release.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "FormFixture.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/OutputFile.h"
#include "window/WindowState.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;

namespace {
const std::string kBody = std::string("body\0bytes\xFF", 11);
}

class FinishDownload : public FormTest {
protected:
    void Finish(const std::string& outfile, const std::string& folder) {
        form->edOutfile.SetText(From8Bit(outfile));
        form->edOutFolder.SetText(From8Bit(folder));
        form->FixCurrentJob();
        form->FinishDownload();
    }
    QString Writing(const std::string& path) const {
        return QStringLiteral("FINISHED, writing file: ") + From8Bit(path);
    }
    bool SettingsSaved() const { return fs::exists(iniPath) && fs::exists(mruPath); }
    // A full disk of the test's own: a node of the /dev/full device in the
    // test folder where the system allows it, else a link to /dev/full, so
    // that even a faulty removal never takes the system's device away.
    std::string FullDisk() const {
        const std::string path = dir + "/full";
        if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) fs::create_symlink("/dev/full", path);
        return path;
    }
};

TEST_F(FinishDownload, RelativeOutfileGoesIntoTheFolderByItsFileNamePart) {
    GiveBody(kBody, kBody.size());
    Finish("sub/y.bin", dir + "/dl");
    const std::string path = dir + "/dl/y.bin";
    EXPECT_EQ(NewLogLines(), QStringList{Writing(path)});
    EXPECT_EQ(ReadFile(path), kBody);
    EXPECT_FALSE(fs::exists(dir + "/dl/sub"));
    EXPECT_EQ(lastFolder, dir + "/dl");
    EXPECT_TRUE(SettingsSaved());
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, AbsoluteOutfileIsWrittenAsTypedWithoutTouchingTheFolder) {
    fs::create_directory(dir + "/abs");
    lastFolder = "before";
    GiveBody(kBody, kBody.size());
    Finish(dir + "/abs/y.bin", dir + "/other");
    EXPECT_EQ(NewLogLines(), QStringList{Writing(dir + "/abs/y.bin")});
    EXPECT_EQ(ReadFile(dir + "/abs/y.bin"), kBody);
    EXPECT_FALSE(fs::exists(dir + "/other"));
    EXPECT_EQ(lastFolder, "before");
    EXPECT_TRUE(SettingsSaved());
}

TEST_F(FinishDownload, FolderFromJobOverridesAnAbsoluteOutfile) {
    folderFromJob = 1;
    GiveBody(kBody, kBody.size());
    Finish(dir + "/abs/y.bin", dir + "/job");
    EXPECT_EQ(NewLogLines(), QStringList{Writing(dir + "/job/y.bin")});
    EXPECT_EQ(ReadFile(dir + "/job/y.bin"), kBody);
    EXPECT_EQ(lastFolder, dir + "/job");
}

TEST_F(FinishDownload, CreatesMissingParentsAndJoinsTheFolderTextUnchanged) {
    GiveBody(kBody, kBody.size());
    const std::string folder = dir + "/a/b/c/";
    Finish("y.bin", folder);
    EXPECT_EQ(NewLogLines(), QStringList{Writing(folder + "/y.bin")});
    EXPECT_EQ(ReadFile(dir + "/a/b/c/y.bin"), kBody);
}

TEST_F(FinishDownload, NonAsciiNamesSurvive) {
    GiveBody(kBody, kBody.size());
    Finish("Grüße 日本.bin", dir + "/dossier é");
    EXPECT_EQ(ReadFile(dir + "/dossier é/Grüße 日本.bin"), kBody);
}

TEST_F(FinishDownload, WritesExactlyContentLengthBytes) {
    GiveBody("0123456789trailing", 10);
    Finish("y.bin", dir);
    EXPECT_EQ(ReadFile(dir + "/y.bin"), "0123456789");

    GiveBody("header text", 0);
    Finish("empty.bin", dir);
    EXPECT_TRUE(fs::exists(dir + "/empty.bin"));
    EXPECT_EQ(fs::file_size(dir + "/empty.bin"), 0u);
}

TEST_F(FinishDownload, ReplacesAnExistingFile) {
    {
        std::FILE* f = std::fopen((dir + "/y.bin").c_str(), "wb");
        std::fputs("a much longer old content", f);
        std::fclose(f);
    }
    GiveBody("new", 3);
    Finish("y.bin", dir);
    EXPECT_EQ(ReadFile(dir + "/y.bin"), "new");
}

TEST_F(FinishDownload, FailedJobWritesNothingSavesNothingAndReleasesTheBuffer) {
    GiveBody(kBody, kBody.size());
    worker->failed.store(1);
    Finish("y.bin", dir + "/dl");
    EXPECT_EQ(NewLogLines(), QStringList{QStringLiteral("Download terminated")});
    EXPECT_FALSE(fs::exists(dir + "/dl"));
    EXPECT_FALSE(fs::exists(iniPath));
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, FolderThatCannotBeCreatedLogsItAndWritesNothing) {
    {
        std::FILE* f = std::fopen((dir + "/plain").c_str(), "wb");
        std::fclose(f);
    }
    const std::string folder = dir + "/plain/sub";
    GiveBody(kBody, kBody.size());
    Finish("y.bin", folder);
    EXPECT_EQ(NewLogLines(),
              (QStringList{QStringLiteral("ERROR: Create directory failed!"), From8Bit(folder)}));
    EXPECT_EQ(lastFolder, folder);
    EXPECT_FALSE(fs::exists(iniPath));
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, EmptyFolderTextShowsAMessageAndEndsTheDownload) {
    RecordedMessages messages;
    lastFolder = "before";
    GiveBody(kBody, kBody.size());
    Finish("y.bin", "");
    EXPECT_EQ(RecordedMessages::texts(), std::vector<std::string>{"Unable to create directory"});
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_EQ(lastFolder, "");
    EXPECT_FALSE(fs::exists("/y.bin"));
    EXPECT_FALSE(fs::exists(iniPath));
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, FullDiskIsReportedAndTheFinishGoesOn) {
    const std::string full = FullDisk();
    GiveBody(std::string(200000, 'x'), 200000);
    Finish(full, dir + "/unused");
    EXPECT_EQ(NewLogLines(),
              (QStringList{Writing(full), QStringLiteral("ERROR: Write file failed!"), From8Bit(full)}));
    EXPECT_FALSE(fs::is_regular_file(full));  // a device is never removed
    EXPECT_TRUE(fs::exists(full));
    EXPECT_TRUE(SettingsSaved());
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, SmallWriteToFullDiskIsCaughtAtClose) {
    const std::string full = FullDisk();
    GiveBody("tiny", 4);  // stays in the stdio buffer until the end
    Finish(full, dir);
    EXPECT_EQ(NewLogLines().value(1), QStringLiteral("ERROR: Write file failed!"));
    EXPECT_FALSE(fs::is_regular_file(full));
}

TEST_F(FinishDownload, PathThatCannotBeOpenedIsReported) {
    fs::create_directory(dir + "/taken");
    GiveBody(kBody, kBody.size());
    Finish(dir + "/taken", dir);
    EXPECT_EQ(NewLogLines(),
              (QStringList{Writing(dir + "/taken"), QStringLiteral("ERROR: Write file failed!"),
                           From8Bit(dir + "/taken")}));
    EXPECT_TRUE(fs::is_directory(dir + "/taken"));
    EXPECT_TRUE(SettingsSaved());
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, BufferShorterThanContentLengthIsNeverReadPast) {
    GiveBody("0123", 4000);  // as after an enlargement that failed
    Finish("y.bin", dir);
    EXPECT_EQ(NewLogLines().value(1), QStringLiteral("ERROR: Write file failed!"));
    EXPECT_FALSE(fs::exists(dir + "/y.bin"));
    EXPECT_EQ(worker->buffer.load(), nullptr);
}

TEST_F(FinishDownload, WaitsForTheWorkersEnd) {
    GiveBody(kBody, kBody.size());
    worker->status.store(CURL_RECEIVING);
    Finish("y.bin", dir);
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_FALSE(fs::exists(dir + "/y.bin"));
    EXPECT_NE(worker->buffer.load(), nullptr);
}

// A write cut short (here by a file-size limit) leaves no partial file.
TEST(WriteWholeFile, RemovesThePartialFileWhenTheWriteFails) {
    const std::string dir = MakeTempDir("hopvane-write");
    const std::string path = dir + "/partial.bin";
    const std::string data(1 << 20, 'x');
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok =
            WriteWholeFile(path, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short write was reported as success";
    EXPECT_FALSE(fs::exists(path));
    RemoveTree(dir);
}
