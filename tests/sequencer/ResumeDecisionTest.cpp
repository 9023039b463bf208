// Whether a download continues the bytes a partial file holds: only when
// the server still shows the recorded length and version, and only as far
// as the file really holds them. A file is never published as the head of
// one version and the tail of another.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ServerForm.h"
#include "base/UniqueFd.h"
#include "http/TestBody.h"
#include "http/TestHttpServer.h"
#include "storage/PartialFile.h"
#include "storage/ResumeRecord.h"
#include "ui/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// Must differ from 0, the version the planted bytes have, so that BodyIs fails on a file that
// mixes old and new bytes.
constexpr std::uint64_t kNewVersion = 7;  // TestRoute::version of a changed resource
// One row uses this text twice, as the recorded version and as the route's Last-Modified, so the
// two match.
constexpr const char* kDate = "Tue, 01 Dec 2026 10:00:00 GMT";
const QString kChangedLine = QStringLiteral("resource changed on the server, starting again from byte 0");

// "RANGE|IF-RANGE" of the first GET of `path`, "-" for a header not sent.
std::string FirstGet(const TestHttpServer& http, const std::string& path) {
    // The HEAD that comes before the first GET is skipped. A resume of a strongly tagged file
    // gives bytes=3000-5000|"one". "no GET" matches no row, so a download that never fetched fails
    // the comparison.
    for (const auto& r : http.Requests(path)) {
        if (r.method == "GET") return r.range.value_or("-") + "|" + r.ifRange.value_or("-");
    }
    return "no GET";
}

// What an earlier run left in the folder: `onDisk` bytes of the resource
// as it was (version 0) and a record of them.
struct PlantCase {
    const char* name;
    // The validator as the header carried it: an ETag with its quotes, a date, or empty when the
    // server gave none.
    std::string recordedVersion;
    // recordedBytes and onDisk are separate so that a row can plant a file shorter than its record
    // claims, such as 1000 bytes against 3000.
    std::uint64_t recordedLength, recordedBytes, onDisk;
    // The resource when the download runs again.
    std::string etag, lastModified;
    std::uint64_t length, version;
    bool ignoresIfRange;
    // What the download must do.
    std::string firstGet;
    // Must appear in the log after the 200 and before step 3.
    QString line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure, not
// the raw bytes of the struct.
void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

class PartialFileLeft : public ServerForm, public ::testing::WithParamInterface<PlantCase> {
protected:
    // The url must be the very one passed to Download later, since both file names are derived
    // from it and the folder.
    void Plant(const std::string& url, const PlantCase& c) {
        // The folder must exist before the stream and the directory descriptor below are opened.
        fs::create_directories(OutDir());
        const TPartialFile::TNames names = TPartialFile::NamesFor(url, OutDir());
        // The stream is a temporary, so the data is flushed and closed at the end of this
        // statement, before the record that vouches for it is written.
        std::ofstream(OutDir() + "/" + names.data, std::ios::binary)
            .write(reinterpret_cast<const char*>(TestBody::Span(0, c.onDisk)), static_cast<std::streamsize>(c.onDisk));
        TUniqueFd dirFd(::open(OutDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(WriteResumeRecord(dirFd.get(), names.record,
                                    {url, c.recordedVersion, c.recordedLength, c.recordedBytes}),
                  0);
    }

    TestHttpServer http;
};

TEST_P(PartialFileLeft, IsContinuedOnlyWhereItIsStillTheSameFile) {
    const PlantCase& c = GetParam();
    const std::string url = http.Url("/r.bin");
    Plant(url, c);
    // The length served now, which one row sets to 6000 while the record still says 5000.
    TestRoute route = TestRoute::Pattern(c.length);
    route.etag = c.etag;
    route.lastModified = c.lastModified;
    route.version = c.version;
    route.ignoreIfRange = c.ignoresIfRange;
    http.SetRoute("/r.bin", route);

    Download(url);
    ASSERT_GT(RunToIdle(), 0);
    const QStringList log = NewLog();
    EXPECT_EQ(FirstGet(http, "/r.bin"), c.firstGet);
    EXPECT_TRUE(InOrder(log, {"HTTP code: 200", c.line, "download step 3",
                              QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/r.bin")}))
        << log.join('\n').toStdString();
    // Checks the whole body against one version. In a resumed row the first 3000 bytes come from
    // the planted file and the last 2000 from the server.
    EXPECT_TRUE(BodyIs(OutDir() + "/r.bin", c.length, c.version));
}

// The range's end is the full length, one past the last byte: 5000 for bytes 0 to 4999, which HTTP
// lets a server cut to the end. Rows with a changed validator or length ask from 0 at once and
// send no If-Range. A weak ETag is compared but not sent, because If-Range needs a strong
// validator; a Last-Modified date beside it is sent instead.
INSTANTIATE_TEST_SUITE_P(
    Records, PartialFileLeft,
    ::testing::Values(
        PlantCase{"SameVersionResumesUnderItsETag", "\"one\"", 5000, 3000, 3000, "\"one\"", "", 5000, 0, false,
                  "bytes=3000-5000|\"one\"", "resuming from the partial file: 3000 bytes on disk"},
        PlantCase{"NewETagIgnoredByTheServerStartsAgain", "\"one\"", 5000, 3000, 3000, "\"two\"", "", 5000,
                  kNewVersion, true, "bytes=0-5000|-", kChangedLine},
        PlantCase{"NewLengthUnderTheSameETagStartsAgain", "\"one\"", 5000, 3000, 3000, "\"one\"", "", 6000,
                  kNewVersion, false, "bytes=0-6000|-", kChangedLine},
        PlantCase{"WeakETagUnchangedIsKeptWithoutIfRange", "W/\"one\"", 5000, 3000, 3000, "W/\"one\"", "", 5000, 0,
                  false, "bytes=3000-5000|-", "resuming from the partial file: 3000 bytes on disk"},
        PlantCase{"WeakETagChangedStartsAgain", "W/\"one\"", 5000, 3000, 3000, "W/\"two\"", "", 5000, kNewVersion,
                  true, "bytes=0-5000|-", kChangedLine},
        PlantCase{"LastModifiedBesideAWeakETagIsSent", kDate, 5000, 3000, 3000, "W/\"one\"", kDate, 5000, 0, false,
                  std::string("bytes=3000-5000|") + kDate, "resuming from the partial file: 3000 bytes on disk"},
        PlantCase{"NoValidatorAndTheSameLengthIsKept", "", 5000, 3000, 3000, "", "", 5000, 0, false,
                  "bytes=3000-5000|-", "resuming from the partial file: 3000 bytes on disk"},
        PlantCase{"FileShorterThanItsRecordResumesFromItsSize", "\"one\"", 5000, 3000, 1000, "\"one\"", "", 5000, 0,
                  false, "bytes=1000-5000|\"one\"", "partial file shorter than its record: 1000 bytes, not 3000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The resource changes while the connection is down, within one run.
struct InRunCase {
    const char* name;
    // etag1 is served until the change and etag2 after it.
    std::string etag1, etag2;
    bool ignoresIfRange;  // the server after the change
};

void PrintTo(const InRunCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangeWhileConnectionIsDown : public ServerForm, public ::testing::WithParamInterface<InRunCase> {
protected:
    TestHttpServer http;
};

TEST_P(ChangeWhileConnectionIsDown, PublishesTheNewVersionWhole) {
    const InRunCase& c = GetParam();
    // Both versions are 5000 bytes long, so the length cannot give the change away; the ETag has
    // to.
    auto after = std::make_shared<TestRoute>(TestRoute::Pattern(5000));
    after->etag = c.etag2;
    after->version = kNewVersion;
    after->ignoreIfRange = c.ignoresIfRange;
    TestRoute before = TestRoute::Pattern(5000);
    before.etag = c.etag1;
    // The first GET breaks off after 3000 of 5000 bytes, which leaves a partial file of the old
    // version to continue.
    before.dropAfter = 3000;
    before.changed = after;
    before.changeAfter = 2;  // the HEAD and the first GET
    http.SetRoute("/c.bin", before);

    Download(http.Url("/c.bin"));
    ASSERT_GT(RunToIdle(), 0);
    const QStringList log = NewLog();
    // The first restart follows the dropped connection. The second follows the discovery that the
    // resource changed, and that pass fetches from byte 0.
    EXPECT_TRUE(InOrder(log, {"--- unfinished download, restart curl ---", kChangedLine,
                              "--- unfinished download, restart curl ---", "download step 3",
                              QStringLiteral("FINISHED, writing file: ") + From8Bit(OutDir() + "/c.bin")}))
        << log.join('\n').toStdString();
    EXPECT_TRUE(BodyIs(OutDir() + "/c.bin", 5000, kNewVersion));
}

// The weak case leaves If-Range honoured, since a weak ETag is not sent in that header anyway.
INSTANTIATE_TEST_SUITE_P(Servers, ChangeWhileConnectionIsDown,
                         ::testing::Values(InRunCase{"StrongETagIgnored", "\"v1\"", "\"v2\"", true},
                                           InRunCase{"WeakETag", "W/\"v1\"", "W/\"v2\"", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
