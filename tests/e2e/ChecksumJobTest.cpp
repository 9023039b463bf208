// A job handed over with --checksum by the built client: the server checks
// the published file against it and says so in the row it keeps, and a
// digest that is no digest never leaves the client.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "ServerProcess.h"
#include "checksum/Digest.h"
#include "http/TestBody.h"
#include "http/TestHttpServer.h"
#include "queue/EndedRows.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Two tests drive a private install's server and clients against a local HTTP server. The first
// posts two jobs for the same pattern, one with the digest worked out here and one with a digit
// changed, then polls the rows on disk until both downloads have ended. The second posts a
// malformed digest and looks at the client's refusal and at the requests the HTTP server recorded.
constexpr std::uint64_t kLength = 200000;

// Hashes the pattern's bytes at offsets 0 to 199999 straight from TestBody, so the expected digest
// does not depend on any downloaded file.
std::string PatternSha256() {
    TDigest digest(TDigestKind::Sha256);
    for (std::uint64_t i = 0; i < kLength; ++i) {
        const unsigned char byte = TestBody::Byte(i);
        digest.Update(&byte, 1);
    }
    return digest.FinishHex();
}

// The kept row of the download whose file is `name`, once there is one.
std::optional<EndedRow> RowNamed(const PrivateInstall& install, const std::string& name) {
    EndedRowsContents contents;
    // A failed read counts as no row yet, which lets a polling caller simply try again.
    if (ReadEndedRows(install.dir() + "/hopvane.rows", &contents) != 0) return std::nullopt;
    for (const EndedRow& row : contents.rows)
        if (row.name == name) return row;
    return std::nullopt;
}

TEST(ChecksumJob, TheServerChecksTheFileAgainstTheClientsDigestAndKeepsItEitherWay) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/good.bin", TestRoute::Pattern(kLength));
    http.SetRoute("/bad.bin", TestRoute::Pattern(kLength));
    const std::string out = install.dir() + "/out";
    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());

    const std::string right = PatternSha256();
    std::string wrong = right;
    // A leading f becomes 0 and anything else becomes f, so 3a... turns into fa...: the length
    // stays right and only the comparison can fail.
    wrong[0] = wrong[0] == 'f' ? '0' : 'f';
    ChildProcess good(install.exe(), {"-d", out, "--checksum", "sha256:" + right, http.Url("/good.bin")},
                      install.Env());
    // Exit code 1 means the job was handed over, not that the checksum held, so the wrong digest
    // below ends with 1 too.
    const ProcessResult goodEnd = good.Wait(40s);
    EXPECT_EQ(goodEnd.exitCode, 1) << goodEnd.err;
    // The joined spelling, with capitals and a second equals sign, is tried on the job that must
    // fail: its row shows that the digest was understood.
    ChildProcess bad(install.exe(), {"-d", out, "--checksum=SHA256=" + wrong, http.Url("/bad.bin")}, install.Env());
    const ProcessResult badEnd = bad.Wait(40s);
    EXPECT_EQ(badEnd.exitCode, 1) << badEnd.err;

    std::optional<EndedRow> goodRow, badRow;
    EXPECT_TRUE(WaitUntil(
        [&] {
            goodRow = RowNamed(install, "good.bin");
            badRow = RowNamed(install, "bad.bin");
            return goodRow && badRow;
        },
        60s));
    ASSERT_TRUE(goodRow && badRow);
    EXPECT_EQ(goodRow->outcome, EndedRow::Outcome::Finished);
    EXPECT_EQ(badRow->outcome, EndedRow::Outcome::Failed);
    EXPECT_EQ(badRow->words, "checksum DOES NOT match");
    // Both files stand under their names, whole.
    EXPECT_TRUE(HoldsTestBody(out + "/good.bin", kLength));
    EXPECT_TRUE(HoldsTestBody(out + "/bad.bin", kLength));
    EXPECT_EQ(badRow->path, out + "/bad.bin");
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(10s).exitCode, 0);
}

TEST(ChecksumJob, ADigestThatIsNoDigestIsRefusedByTheClient) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/x.bin", TestRoute::Pattern(100));
    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    // Four digits instead of 64. The server is already serving, so exit code 2 cannot come from a
    // missing one; the message pins down the reason.
    ChildProcess client(install.exe(), {"--checksum", "sha256:1234", http.Url("/x.bin")}, install.Env());
    const ProcessResult end = client.Wait(40s);
    EXPECT_EQ(end.exitCode, 2);
    EXPECT_NE(end.err.find("--checksum: a SHA-256 digest is 64 hexadecimal digits"), std::string::npos) << end.err;
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(10s).exitCode, 0);
    // Looked at only after the server has ended, when no late fetch can follow.
    EXPECT_TRUE(http.Requests("/x.bin").empty());
}

}  // namespace
