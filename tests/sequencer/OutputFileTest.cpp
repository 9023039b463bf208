// The output file of a download, with the real worker and the test HTTP
// server: set up before any body is fetched, written only under a hidden
// name until whole, published under a free name, and what is left when a
// download cannot finish.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;

namespace {

// Sorted, because a directory is listed in no fixed order. With the error code a folder that does
// not exist gives an empty list and no exception, so an empty result does not prove that the
// folder is there.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> HiddenEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& n : Entries(folder)) {
        // Searching backwards from position 0 can match just at the start, so this is a test for
        // the prefix: ".hopvane-x" passes and "a.hopvane-x" does not.
        if (n.rfind(".hopvane-", 0) == 0) names.push_back(n);
    }
    return names;
}

// The methods of the requests for one path, in the order the server lists them. A result of just
// "HEAD" is how the tests show that no body was asked for.
std::vector<std::string> Methods(const TestHttpServer& http, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : http.Requests(path)) out.push_back(r.method);
    return out;
}

// A disk that is full from its first byte on.
ssize_t FullDisk(int, const void*, std::size_t, off_t) {
    // Fails the way pwrite does, with -1 and the reason in errno, so the writing code sees an
    // ordinary full disk.
    errno = ENOSPC;
    return -1;
}

}  // namespace

class OutputFile : public ServerForm {
protected:
    TestHttpServer http;
};

TEST_F(OutputFile, UncreatableFolderEndsTheDownloadBeforeAnyBodyAndTheQueueGoesOn) {
    // A plain file in the middle of the path makes creating the folder fail even for root, whom
    // missing permissions would not stop.
    std::ofstream(dir + "/plain") << "a file where a folder should be";
    const std::string bad = dir + "/plain/sub";
    http.SetRoute("/a.bin", TestRoute::Pattern(5000));
    http.SetRoute("/b.bin", TestRoute::Pattern(6000));
    // The last field is the job's own folder, so the two jobs can differ in it: the first gets the
    // impossible one, the second the usual one.
    Post({http.Url("/a.bin"), "", "", bad});
    Tick();
    Post({http.Url("/b.bin"), "", "", OutDir()});
    ASSERT_GT(RunToIdle(), 0);  // the first job
    Tick();                     // the second is dispatched on the next tick
    ASSERT_GT(RunToIdle(), 0);

    EXPECT_TRUE(InOrder(NewLog(), {"HTTP code: 200", "ERROR: Create directory failed!", From8Bit(bad),
                                   "download step 3", "Download terminated", "download step 1"}));
    // The folder is tried between the header answer and the data request, so the server sees the
    // HEAD and no GET.
    EXPECT_EQ(Methods(http, "/a.bin"), std::vector<std::string>{"HEAD"});
    EXPECT_TRUE(BodyIs(OutDir() + "/b.bin", 6000));
}

TEST_F(OutputFile, NotEnoughDiskSpaceIsToldBeforeAnyBody) {
    // The route has no body of its own and just claims a size in its headers, so the space check
    // can be tested without such a file.
    TestRoute route = TestRoute::Pattern(0);
    route.headers.emplace_back("Content-Length", "9000000000000000");  // 8 PiB
    http.SetRoute("/huge.iso", route);
    Download(http.Url("/huge.iso"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(InOrder(NewLog(),
                        {"HTTP code: 200",
                         QStringLiteral("ERROR: not enough disk space: 9000000000000000 bytes needed in ") +
                             From8Bit(OutDir()),
                         "download step 3", "Download terminated"}));
    EXPECT_EQ(Methods(http, "/huge.iso"), std::vector<std::string>{"HEAD"});
    // No hidden partial file may be left either; the list would show it.
    EXPECT_TRUE(Entries(OutDir()).empty());
}

TEST_F(OutputFile, FailedWriteEndsTheDownloadAndLeavesNoFile) {
    // Takes the place of the real write, so the first block of the body already fails, whatever
    // the disk under the test has free.
    form->Downloads().transferSettings.writeAt = &FullDisk;
    TestRoute route = TestRoute::Pattern(300000);
    // A chunked answer gives no length, so the check for disk space has nothing to compare and the
    // failure comes from the write itself.
    route.framing = TestRoute::Framing::Chunked;
    http.SetRoute("/c.bin", route);
    Download(http.Url("/c.bin"));
    ASSERT_GT(RunToIdle(), 0);
    const QStringList log = NewLog();
    // The position is needed because the next two lines are checked right behind it, where InOrder
    // is not used.
    const qsizetype at = log.indexOf("ERROR: Write file failed!");
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    // Just the start of the hidden name is compared. value() gives an empty string past the end of
    // the log, so a missing line fails the check and does not crash.
    EXPECT_TRUE(log.value(at + 1).startsWith(From8Bit(OutDir() + "/.hopvane-")));
    EXPECT_EQ(log.value(at + 2), "Download terminated");
    // A failed write must not be treated like a broken connection, which is answered with a
    // restart.
    EXPECT_FALSE(log.contains("--- unfinished download, restart curl ---"));
    EXPECT_TRUE(Entries(OutDir()).empty());
}

// A real full file system: a 1 MiB tmpfs (needs the right to mount).
TEST_F(OutputFile, SmallFileSystemFillsUpWithTheRightLinesAndNoFileLeft) {
    // A file system can be mounted only on a folder that exists.
    fs::create_directories(OutDir());
    if (::mount("tmpfs", OutDir().c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // 3 << 20 is 3145728 bytes, three times what the file system holds. Without a length this
    // route fills the disk while writing; the sized one below must be refused before its body.
    TestRoute unsized = TestRoute::Pattern(3u << 20);
    unsized.framing = TestRoute::Framing::Chunked;
    http.SetRoute("/unsized.bin", unsized);
    http.SetRoute("/sized.bin", TestRoute::Pattern(3u << 20));
    Download(http.Url("/unsized.bin"));
    const int first = RunToIdle();
    // The first download leaves its name in this field. Clearing it lets the second take its name
    // from its own URL.
    form->edOutfile.SetText(QString());
    Download(http.Url("/sized.bin"));
    const int second = RunToIdle();
    // Listed while the file system is still mounted, and checked after the unmount: a failing
    // ASSERT returns at once and would otherwise leave the mount behind.
    const std::vector<std::string> left = Entries(OutDir());
    ::umount2(OutDir().c_str(), MNT_DETACH);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"ERROR: Write file failed!", "Download terminated",
                              QStringLiteral("ERROR: not enough disk space: 3145728 bytes needed in ") +
                                  From8Bit(OutDir()),
                              "Download terminated"}))
        << log.join('\n').toStdString();
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(Methods(http, "/sized.bin"), std::vector<std::string>{"HEAD"});
}

TEST_F(OutputFile, NothingStandsUnderTheNameBeforeTheEndAndACloseKeepsThePartialFile) {
    TestRoute route = TestRoute::Pattern(50000);
    // The server stops after 20000 of 50000 bytes and keeps the request open, which gives a steady
    // moment to look at the folder.
    route.stallAfter = 20000;
    http.SetRoute("/slow.bin", route);
    form->edOutfile.SetText("slow.bin");
    Download(http.Url("/slow.bin"));
    TTransferRecord* w = &form->Downloads().Current().Record();
    ASSERT_TRUE(Eventually(
        [&] {
            Tick();
            // Both must hold: the 20000 bytes have been counted, and the sequencer still watches
            // the data request.
            return w->lastByte.load() == 20000 && form->Downloads().Current().seqState == SEQ_WATCH_DATA;
        },
        std::chrono::seconds(20)));
    // symlink_status does not follow links, so even a dangling link under the final name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(OutDir() + "/slow.bin")));
    const auto hidden = HiddenEntries(OutDir());
    // The partial file alone: none of its bytes is synced yet, so there is
    // nothing a record could resume.
    ASSERT_EQ(hidden.size(), 1u);
    form->FormClose();
    // The close syncs the bytes that came and records them beside it.
    const auto left = HiddenEntries(OutDir());
    ASSERT_EQ(left.size(), 2u);
    // The partial file must keep its hidden name through the close; the second entry is the record
    // written beside it.
    EXPECT_NE(std::find(left.begin(), left.end(), hidden[0]), left.end());
    EXPECT_FALSE(fs::exists(OutDir() + "/slow.bin"));
}

TEST_F(OutputFile, TwoJobsOfTheSameNameKeepBothFiles) {
    http.SetRoute("/one/same.bin", TestRoute::Pattern(4000));
    http.SetRoute("/two/same.bin", TestRoute::Pattern(7000));
    Download(http.Url("/one/same.bin"));
    ASSERT_GT(RunToIdle(), 0);
    // Without this the second job would take the first one's name from the field, and the clash
    // would not come from the two URLs.
    form->edOutfile.SetText(QString());
    Download(http.Url("/two/same.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(InOrder(NewLog(), {QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/same.bin"),
                                   "File exists, saving as: same (1).bin",
                                   QStringLiteral("FINISHED, writing file: ") +
                                       From8Bit(OutDir() + "/same (1).bin")}));
    // Both files are checked by their sizes: the earlier one keeps its 4000 bytes, and the later
    // one goes beside it with the number placed before the extension.
    EXPECT_TRUE(BodyIs(OutDir() + "/same.bin", 4000));
    EXPECT_TRUE(BodyIs(OutDir() + "/same (1).bin", 7000));
    EXPECT_TRUE(HiddenEntries(OutDir()).empty());
}

TEST_F(OutputFile, NameOfThreeHundredBytesFromTheServerIsShortenedToFit) {
    // 296 letters and the four characters of ".pdf" make 300 bytes.
    const std::string offered = std::string(296, 'r') + ".pdf";
    TestRoute route = TestRoute::Pattern(3000);
    route.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + offered + "\"");
    http.SetRoute("/long", route);
    Download(http.Url("/long"));
    ASSERT_GT(RunToIdle(), 0);
    // 251 + 4 = 255 bytes, the longest name common Linux file systems take. The stem is cut and
    // the extension stays whole.
    const std::string fitted = std::string(251, 'r') + ".pdf";
    EXPECT_TRUE(InOrder(NewLog(), {QStringLiteral("name shortened to fit the file system: ") + From8Bit(fitted),
                                   QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/" + fitted)}));
    EXPECT_TRUE(BodyIs(OutDir() + "/" + fitted, 3000));
}
