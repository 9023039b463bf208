// How long the host lives and how browsers start it: it answers while the
// port is open, ends when the port closes (or breaks), and is the same host
// under every launch a browser makes and under "hopvane --native-messaging-host".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HostProcess.h"
#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const std::string kPing = Frame(R"({"ping": true})");
const std::string kUrl = "http://127.0.0.1:9/life.bin";

struct LaunchCase {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
};

void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class HostLaunchedAs : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(HostLaunchedAs, AnswersWhileThePortIsOpenAndEndsWhenItCloses) {
    ScopedSlotName slot;
    InProcessServer server(slot.name());
    ASSERT_TRUE(server.ok());
    // xcb with no display: the host must answer before any Qt application
    // object exists, which could not start here.
    HostProcess host(GetParam().exe, GetParam().args,
                     {{"HOPVANE_SLOT_NAME", slot.name()},
                      {"HOPVANE_TEST_EXE", "/nonexistent/hopvane"},
                      {"QT_QPA_PLATFORM", "xcb"}});

    ASSERT_TRUE(host.Send(kPing));
    const auto pong = host.ReadAnswer(30s);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(Json::parse(*pong), Json({{"ok", true}, {"version", HOPVANE_VERSION}}));

    ASSERT_TRUE(host.Send(Frame(Json({{"url", kUrl}}).dump())));
    const auto jobs = server.TakeIn(1, 30s);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(ReadJobTexts(jobs[0]).url, kUrl);
    const auto taken = host.ReadAnswer(30s);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(Json::parse(*taken), Json({{"ok", true}}));

    EXPECT_TRUE(host.Running());  // the port is still open
    host.CloseInput();
    EXPECT_EQ(host.ReadOutputToEnd(30s), "");
    const HostProcess::Ended ended = host.Wait(30s);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Launches, HostLaunchedAs,
    ::testing::Values(
        LaunchCase{"FirefoxArguments",
                   HOPVANE_HOST_EXE,
                   {"/usr/lib/mozilla/native-messaging-hosts/hopvane.json", "browser@hopvane"}},
        LaunchCase{"ChromiumArguments",
                   HOPVANE_HOST_EXE,
                   {"chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/", "--parent-window=0"}},
        LaunchCase{"NoArguments", HOPVANE_HOST_EXE, {}},
        LaunchCase{"ProgramOptionAlone", HOPVANE_EXE, {"--native-messaging-host"}},
        LaunchCase{"ProgramOptionWithOrigin",
                   HOPVANE_EXE,
                   {"--native-messaging-host", "chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostLife, ALengthOverTheLimitIsAnsweredAndEndsTheHostWhileThePortIsStillOpen) {
    ScopedSlotName slot;
    HostProcess host(HOPVANE_HOST_EXE, {}, {{"HOPVANE_SLOT_NAME", slot.name()}});
    // The text of an HTTP request read as a length: some 542 MB announced.
    ASSERT_TRUE(host.Send("GET / HTTP/1.1\r\n"));
    const auto answer = host.ReadAnswer(30s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Json::parse(*answer)["ok"], false);
    const HostProcess::Ended ended = host.Wait(30s);
    EXPECT_TRUE(ended.ended) << "the host waited for a body it would never take";
    EXPECT_EQ(ended.exitCode, 2);
}

TEST(HostLife, AServerThatCannotBeStartedIsAnErrorAnswerAndThePortGoesOn) {
    ScopedSlotName slot;  // nobody serves it
    HostProcess host(HOPVANE_HOST_EXE, {},
                     {{"HOPVANE_SLOT_NAME", slot.name()}, {"HOPVANE_TEST_EXE", "/nonexistent/hopvane"}});
    ASSERT_TRUE(host.Send(Frame(Json({{"url", kUrl}}).dump())));
    const auto answer = host.ReadAnswer(60s);
    ASSERT_TRUE(answer.has_value());
    const Json refused = Json::parse(*answer);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "the job was not handed over: the server could not be started");
    ASSERT_TRUE(host.Send(kPing));
    const auto pong = host.ReadAnswer(30s);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(Json::parse(*pong)["ok"], true);
    host.CloseInput();
    const HostProcess::Ended ended = host.Wait(30s);
    EXPECT_EQ(ended.exitCode, 0);
    // The launch's own message and the refusal, on standard error only.
    EXPECT_NE(ended.err.find("path not found"), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("could not be started"), std::string::npos) << ended.err;
}

}  // namespace
