// A download fetched over several connections that the user pauses or
// cancels: every connection closes (as the server sees it); a pause keeps
// the partial file and the map of its ranges, and the resume fetches only
// the ranges missing, each once, into a byte-exact file; a cancel leaves
// nothing behind and asks nothing more.
#include <filesystem>
#include <fstream>
#include <optional>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "segments/RangeSet.h"
#include "storage/ResumeRecord.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kLength = 8u << 20;

int HiddenFiles(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().filename().string().rfind(".hopvane-", 0) == 0;
    return n;
}

std::optional<TResumeRecord> RecordIn(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".hopvane-", 0) == 0 && name.size() > 7 && name.substr(name.size() - 7) == ".resume")
            return ParseResumeRecord(ReadFile(e.path().string()));
    }
    return std::nullopt;
}

// "bytes=F-L" as the range [F, L + 1).
std::optional<TByteRange> AskedRange(const std::optional<std::string>& header) {
    if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string v = header->substr(6);
    const std::size_t dash = v.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return TByteRange{std::stoull(v.substr(0, dash)), std::stoull(v.substr(dash + 1)) + 1};
}

}  // namespace

class SegmentedRow : public ServerForm {
protected:
    void BeforeShow() override { std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxconnections=8\n"; }
    void SetUp() override {
        ServerForm::SetUp();
        TestRoute paced = TestRoute::Pattern(kLength);
        paced.etag = "\"v1\"";
        // About 1.6 MiB/s per connection: seconds even over eight.
        paced.paceBytes = 64u << 10;
        paced.paceMs = 40;
        http.SetRoute("/big.bin", paced);
    }
    bool TickUntil(const std::function<bool()>& done) {
        return Eventually(
            [&] {
                Tick();
                return done();
            },
            60s);
    }
    // Starts the download and waits until the server answers it on three
    // connections at once.
    std::uint64_t StartOverSeveral() {
        Download(http.Url("/big.bin"));
        EXPECT_TRUE(TickUntil([&] { return http.AnsweringNow() >= 3; })) << NewLog().join("\n").toStdString();
        return form->Downloads().Current().id;
    }
    const TDownload* Row(std::uint64_t id) { return form->Downloads().Find(id); }

    ScopedEnv env{{{"HOPVANE_TEST_SEGMENT_BYTES", std::string("262144")}}};
    TestHttpServer http;
};

TEST_F(SegmentedRow, PauseClosesEveryConnectionAndResumeFetchesOnlyTheMissingRanges) {
    const std::uint64_t id = StartOverSeveral();
    ASSERT_TRUE(form->PauseRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->paused; })) << NewLog().join("\n").toStdString();
    EXPECT_TRUE(Eventually([&] { return http.AnsweringNow() == 0; }, 20s)) << http.AnsweringNow() << " still answered";
    // The partial file and its record stay, the record with the ranges of
    // several connections; nothing is published.
    EXPECT_EQ(HiddenFiles(OutDir()), 2);
    EXPECT_FALSE(fs::exists(OutDir() + "/big.bin"));
    const auto kept = RecordIn(OutDir());
    ASSERT_TRUE(kept);
    EXPECT_GE(kept->ranges.Ranges().size(), 2u) << kept->ranges.Format();
    EXPECT_FALSE(kept->ranges.Holds(0, kLength));
    const std::size_t requestsBefore = http.Requests("/big.bin").size();
    const std::uint64_t sentBefore = http.BodyBytesSent();
    // Paused means idle: no request goes out until the resume.
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(http.Requests("/big.bin").size(), requestsBefore);

    ASSERT_TRUE(form->ResumeRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->outcome == TDownload::Outcome::Finished; }))
        << NewLog().join("\n").toStdString();
    EXPECT_TRUE(BodyIs(OutDir() + "/big.bin", kLength));
    // Every GET of the resume starts at a byte the record did not hold;
    // together they ask for every missing byte; and the server sent each
    // of them about once (a split ends a request a piece or two late).
    const auto requests = http.Requests("/big.bin");
    TRangeSet whole = kept->ranges;
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        if (requests[i].method != "GET") continue;
        const auto range = AskedRange(requests[i].range);
        ASSERT_TRUE(range) << "a GET without a range";
        EXPECT_EQ(requests[i].ifRange, std::optional<std::string>("\"v1\""));
        const std::uint64_t end = std::min<std::uint64_t>(range->end, kLength);
        for (const TByteRange& held : kept->ranges.Ranges())
            EXPECT_TRUE(range->first < held.first || range->first >= held.end)
                << "asked from " << range->first << " again, on disk " << held.first << "-" << held.end;
        whole.Add(range->first, end);
    }
    EXPECT_TRUE(whole.Holds(0, kLength));
    const std::uint64_t missing = kLength - kept->ranges.Bytes();
    const std::uint64_t sent = http.BodyBytesSent() - sentBefore;
    EXPECT_GE(sent, missing);
    EXPECT_LE(sent, missing + (1u << 20)) << "bytes on disk were fetched again";
}

TEST_F(SegmentedRow, CancelClosesEveryConnectionAndLeavesNothingBehind) {
    const std::uint64_t id = StartOverSeveral();
    ASSERT_TRUE(form->CancelRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->outcome == TDownload::Outcome::Cancelled; }))
        << NewLog().join("\n").toStdString();
    EXPECT_TRUE(Eventually([&] { return http.AnsweringNow() == 0; }, 20s)) << http.AnsweringNow() << " still answered";
    EXPECT_EQ(HiddenFiles(OutDir()), 0);
    EXPECT_FALSE(fs::exists(OutDir() + "/big.bin"));
    const std::size_t requests = http.Requests("/big.bin").size();
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(http.Requests("/big.bin").size(), requests);
}
