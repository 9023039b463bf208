// The host as a browser runs it: frames on its standard input, answers on
// its standard output, the jobs handed to a server that this test process
// plays on a private slot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "HostProcess.h"
#include "SlotFixtures.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Takes jobs in from the slot on a thread of its own for its whole life.
class Intake {
public:
    // Members are built in declaration order and thread_ is declared last, so server_, stop_ and
    // jobs_ exist before Run starts to use them. Moving thread_ up would let the thread touch
    // members not yet built.
    explicit Intake(const std::string& slotName) : server_(slotName), thread_([this] { Run(); }) {}
    // Joins the thread when a failed assertion leaves the test before its own call of Stop;
    // destroying a std::thread that is still joinable would terminate the process.
    ~Intake() { Stop(); }
    bool ok() const { return server_.ok(); }
    // Stops taking in and returns every job taken in, in order.
    std::vector<JobTexts> Stop() {
        // The flag must be set before the join, since Run leaves its loop only on seeing it. The
        // joinable check lets Stop run twice, first from the test and then from the destructor.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return jobs_;
    }

private:
    void Run() {
        // With no slot to serve the thread ends at once, and Stop can still join it.
        if (!server_.ok()) return;
        JobRecord record;
        while (!stop_) {
            // A successful take loops straight on to the next job; the 5 ms pause comes only when
            // nothing was taken, so that an idle slot does not keep a core busy.
            if (server_.TakeOne(&record)) jobs_.push_back(ReadJobTexts(record));
            else std::this_thread::sleep_for(5ms);
        }
    }

    InProcessServer server_;
    std::atomic<bool> stop_{false};
    std::vector<JobTexts> jobs_;  // the thread's until Stop has joined it
    std::thread thread_;
};

std::string Message(const Json& message) {
    // dump() gives compact JSON and Frame puts its byte count in front. dump() throws on text that
    // is not UTF-8, so a case that needs such bytes passes its raw text to Frame.
    return Frame(message.dump());
}

std::string Job(const std::string& url) {
    return Message({{"url", url}});
}

const std::string kUrl = "http://127.0.0.1:9/file.bin";

// Expected answers: "ok" (a job taken in), "ping", or "error:" and a text
// that the error holds.
void ExpectAnswer(const std::string& body, const std::string& expected) {
    // With exceptions turned off, a body that does not parse becomes a discarded value, which is
    // no object; the next assertion then fails and shows the body.
    const Json answer = Json::parse(body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << body;
    // The key is looked for before it is read, because operator[] on a const Json must not be
    // given a key that is absent.
    ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_boolean()) << body;
    if (expected == "ok") {
        // Compares the whole object, so an "ok" answer with an additional key fails as well.
        EXPECT_EQ(answer, Json({{"ok", true}})) << body;
    } else if (expected == "ping") {
        EXPECT_EQ(answer["ok"], true) << body;
        EXPECT_EQ(answer["version"], HOPVANE_VERSION) << body;
    } else {
        EXPECT_EQ(answer["ok"], false) << body;
        ASSERT_TRUE(answer.contains("error") && answer["error"].is_string()) << body;
        // substr(6) drops the six characters of "error:"; "error:cut short" thus looks for "cut
        // short" anywhere in the answer's error text.
        EXPECT_NE(answer["error"].get<std::string>().find(expected.substr(6)), std::string::npos) << body;
    }
}

struct PortCase {
    const char* name;
    std::string input;  // what the browser writes before it closes the port
    std::vector<std::string> answers;
    std::vector<JobTexts> jobs;  // what reaches the server's queue, in order
    // Stays 0 for cases in which the port ends by an orderly close, even after refusals; cases
    // with a broken frame set it to 2.
    int exitCode = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class HostPort : public ::testing::TestWithParam<PortCase> {};

// Writes the case's whole input, closes the port, and then checks four results against each other:
// the exit code, the framed answers, the words on standard error and the jobs that reached the
// slot. Intake has to run before the host starts and until it has ended, because the host hands
// jobs over while it is working through its input.
TEST_P(HostPort, AnswersEachFrameAndHandsOverExactlyTheSoundJobs) {
    const PortCase& c = GetParam();
    ScopedSlotName slot;
    Intake intake(slot.name());
    ASSERT_TRUE(intake.ok());
    // No server may ever be launched here: the test plays the only one.
    HostProcess host(HOPVANE_HOST_EXE, {"chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/"},
                     {{"HOPVANE_SLOT_NAME", slot.name()}, {"HOPVANE_TEST_EXE", "/nonexistent/hopvane"}});
    host.Send(c.input);  // a host that ended early reads no more
    host.CloseInput();
    // Read to the end before waiting for the exit: a host blocked on a full output pipe could not
    // end.
    const std::string output = host.ReadOutputToEnd(60s);
    const HostProcess::Ended ended = host.Wait(30s);
    // Stopped only after the host has ended, and ahead of the assertions, so that the jobs are
    // complete and no longer shared with the thread when they are compared.
    const std::vector<JobTexts> jobs = intake.Stop();

    ASSERT_TRUE(ended.ended);
    EXPECT_EQ(ended.exitCode, c.exitCode) << ended.err;
    std::vector<std::string> answers;
    ASSERT_TRUE(SplitFrames(output, &answers)) << "standard output holds more than frames: " << output;
    // Must be an assertion that leaves the test, as the loop below indexes both lists with the
    // same i. The job counts further down are asserted for the same reason.
    ASSERT_EQ(answers.size(), c.answers.size()) << output;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ExpectAnswer(answers[i], c.answers[i]);
        // Each refusal is also said where a browser shows its host's words.
        if (c.answers[i].starts_with("error:")) {
            EXPECT_NE(ended.err.find(c.answers[i].substr(6)), std::string::npos) << ended.err;
        }
    }
    ASSERT_EQ(jobs.size(), c.jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].url, c.jobs[i].url);
        EXPECT_EQ(jobs[i].referer, c.jobs[i].referer);
        EXPECT_EQ(jobs[i].cookie, c.jobs[i].cookie);
        EXPECT_EQ(jobs[i].nameHint, c.jobs[i].nameHint);
        EXPECT_EQ(jobs[i].outFolder, c.jobs[i].outFolder);
        // The messages of these cases have no key for these two texts, so they must arrive empty.
        EXPECT_EQ(jobs[i].outFile, "");
        EXPECT_EQ(jobs[i].comment, "");
    }
}

// The job expected from a message with a URL alone: the other texts keep their defaults, so the
// comparison also shows that nothing was filled in for them.
JobTexts Url(const std::string& url) {
    JobTexts t;
    t.url = url;
    return t;
}

JobTexts EveryField() {
    JobTexts t;
    t.url = "https://127.0.0.1:9/dl?id=7&k=v";
    t.referer = "https://127.0.0.1:9/page.html";
    t.cookie = "session=abc; theme=dark";
    // The literal is split after \xbc because a hex escape takes in as many hex digits as follow,
    // and the "be" of "ber" would count as two more.
    t.nameHint = "Bericht \xc3\xbc" "ber \xc3\x96l (final).pdf";
    t.outFolder = "/tmp/hopvane browser/out";
    return t;
}

// The message's keys differ from the field names: referrer fills referer, cookies fills cookie,
// filename fills nameHint and folder fills outFolder.
Json EveryFieldMessage() {
    const JobTexts t = EveryField();
    return {{"url", t.url}, {"referrer", t.referer}, {"cookies", t.cookie}, {"filename", t.nameHint},
            {"folder", t.outFolder}};
}

JobTexts AtLimits() {
    JobTexts t;
    t.url = "http://127.0.0.1:9/" + std::string(1023 - 19, 'u');
    t.referer = "http://127.0.0.1:9/" + std::string(1023 - 19, 'r');
    t.cookie = "c=" + std::string(4095 - 2, 'k');
    t.nameHint = std::string(4095, 'n');
    t.outFolder = "/" + std::string(1022, 'd');
    return t;
}

Json MessageOf(const JobTexts& t) {
    return {{"url", t.url}, {"referrer", t.referer}, {"cookies", t.cookie}, {"filename", t.nameHint},
            {"folder", t.outFolder}};
}

// A sound job whose one field is replaced by `value`.
std::string JobWith(const std::string& key, const Json& value) {
    // The URL stays sound unless `key` is "url" itself, so a refusal can be put down to the
    // replaced field.
    Json m = {{"url", kUrl}};
    m[key] = value;
    return Message(m);
}

// A length and a body of any bytes.
std::string RawFrame(std::uint32_t length, const std::string& body) {
    // Frame("") yields four zero bytes, which the copy overwrites with `length`. Nothing ties that
    // number to the body: PortClosedInsideTheBody announces 100 bytes and sends 28.
    std::string f = Frame("");
    std::memcpy(f.data(), &length, 4);
    return f + body;
}

// A message of exactly `size` bytes: a job padded with blanks.
std::string PaddedJob(std::size_t size) {
    std::string body = Json({{"url", kUrl}}).dump();
    // The blanks go right behind the opening brace, where JSON allows whitespace. The unpadded
    // body has 37 bytes, so a size of 1048576 inserts 1048539 blanks. `size` must not be below the
    // unpadded length, or the unsigned subtraction wraps.
    body.insert(1, size - body.size(), ' ');
    return Frame(body);
}

const std::string kPing = Message({{"ping", true}});

INSTANTIATE_TEST_SUITE_P(
    Frames, HostPort,
    ::testing::Values(
        PortCase{"UrlAlone", Job(kUrl), {"ok"}, {Url(kUrl)}},
        PortCase{"EveryField", Message(EveryFieldMessage()), {"ok"}, {EveryField()}},
        PortCase{"UpperCaseScheme", Job("HTTPS://127.0.0.1:9/a"), {"ok"}, {Url("HTTPS://127.0.0.1:9/a")}},
        PortCase{"EveryTextAtItsLimit", Message(MessageOf(AtLimits())), {"ok"}, {AtLimits()}},
        PortCase{"NullCountsAsAbsentAndUnknownKeysAreIgnored",
                 Message({{"url", kUrl}, {"referrer", nullptr}, {"tabId", 12}, {"ping", false}}), {"ok"}, {Url(kUrl)}},
        PortCase{"Ping", kPing, {"ping"}, {}},
        PortCase{"TwoJobsInOneSession", Job(kUrl) + Job(kUrl + "?2"), {"ok", "ok"}, {Url(kUrl), Url(kUrl + "?2")}},
        PortCase{"PingBetweenJobs", Job(kUrl) + kPing + Job(kUrl + "?2"), {"ok", "ping", "ok"},
                 {Url(kUrl), Url(kUrl + "?2")}},
        PortCase{"AMessageOfExactlyTheLimit", PaddedJob(1024 * 1024), {"ok"}, {Url(kUrl)}},
        PortCase{"EmptyFrameIsRefusedAndThePortGoesOn", RawFrame(0, "") + Job(kUrl),
                 {"error:the message is empty", "ok"}, {Url(kUrl)}},
        PortCase{"LengthOverTheLimitEndsThePort", RawFrame(1024 * 1024 + 1, "{\"url\":\"") + Job(kUrl),
                 {"error:longer than 1048576 bytes"}, {}, 2},
        PortCase{"HugeLengthEndsThePortWithoutWaitingForItsBody", RawFrame(0xffffffffu, "{"),
                 {"error:longer than 1048576 bytes"}, {}, 2},
        PortCase{"PortClosedInsideTheLength", Job(kUrl) + std::string("\x05\x00", 2), {"ok", "error:cut short"},
                 {Url(kUrl)}, 2},
        PortCase{"PortClosedInsideTheBody", RawFrame(100, "{\"url\": \"http://127.0.0.1:9/"),
                 {"error:cut short"}, {}, 2},
        PortCase{"InvalidJsonIsRefusedAndThePortGoesOn", Frame("{url: nope") + kPing,
                 {"error:not valid JSON", "ping"}, {}},
        PortCase{"TextThatIsNotUtf8", Frame("{\"url\": \"http://127.0.0.1:9/\xff\"}"), {"error:not valid JSON"}, {}},
        PortCase{"AnArray", Frame("[\"http://127.0.0.1:9/a\"]"), {"error:not a JSON object"}, {}},
        PortCase{"AString", Frame("\"http://127.0.0.1:9/a\""), {"error:not a JSON object"}, {}},
        PortCase{"UrlMissing", Message({{"referrer", "http://127.0.0.1:9/"}}), {"error:url is missing"}, {}},
        PortCase{"UrlNull", Message({{"url", nullptr}}), {"error:url is missing"}, {}},
        PortCase{"PingFalseIsNoPing", Message({{"ping", false}}), {"error:url is missing"}, {}},
        PortCase{"UrlNotAString", Message({{"url", 42}}), {"error:url is not a string"}, {}},
        PortCase{"FtpUrl", Job("ftp://127.0.0.1/file.bin"), {"error:not an http or https URL"}, {}},
        PortCase{"FileUrl", Job("file:///etc/passwd"), {"error:not an http or https URL"}, {}},
        PortCase{"JavascriptUrl", Job("javascript:alert(1)"), {"error:not an http or https URL"}, {}},
        PortCase{"SchemeOnly", Job("http://"), {"error:not an http or https URL"}, {}},
        PortCase{"UrlTooLong", Job("http://127.0.0.1:9/" + std::string(1024 - 19, 'u')),
                 {"error:url is longer than 1023 bytes"}, {}},
        PortCase{"ReferrerTooLong", JobWith("referrer", std::string(1024, 'r')),
                 {"error:referrer is longer than 1023 bytes"}, {}},
        PortCase{"CookiesTooLong", JobWith("cookies", std::string(4096, 'k')),
                 {"error:cookies is longer than 4095 bytes"}, {}},
        PortCase{"FilenameTooLong", JobWith("filename", std::string(4096, 'n')),
                 {"error:filename is longer than 4095 bytes"}, {}},
        PortCase{"FolderTooLong", JobWith("folder", "/" + std::string(1023, 'd')),
                 {"error:folder is longer than 1023 bytes"}, {}},
        PortCase{"CrInReferrer", JobWith("referrer", "http://a/\rX-Injected: 1"),
                 {"error:referrer holds a CR, LF or NUL byte"}, {}},
        PortCase{"LfInReferrer", JobWith("referrer", "http://a/\nX-Injected: 1"),
                 {"error:referrer holds a CR, LF or NUL byte"}, {}},
        PortCase{"NulInReferrer", JobWith("referrer", std::string("http://a/\0b", 11)),
                 {"error:referrer holds a CR, LF or NUL byte"}, {}},
        PortCase{"CrInCookies", JobWith("cookies", "a=1\rX: 2"), {"error:cookies holds a CR, LF or NUL byte"}, {}},
        PortCase{"LfInCookies", JobWith("cookies", "a=1\nX: 2"), {"error:cookies holds a CR, LF or NUL byte"}, {}},
        PortCase{"NulInCookies", JobWith("cookies", std::string("a=1\0b=2", 7)),
                 {"error:cookies holds a CR, LF or NUL byte"}, {}},
        PortCase{"NulInFolder", JobWith("folder", std::string("/tmp/a\0/b", 9)), {"error:folder holds a NUL byte"}, {}},
        PortCase{"NulInUrl", Job(std::string("http://127.0.0.1:9/a\0b", 22)), {"error:url holds a NUL byte"}, {}},
        PortCase{"RelativeFolder", JobWith("folder", "Downloads"), {"error:folder is not an absolute path"}, {}},
        PortCase{"TildeFolder", JobWith("folder", "~/Downloads"), {"error:folder is not an absolute path"}, {}},
        PortCase{"CookiesNotAString", JobWith("cookies", Json::array({"a=1"})), {"error:cookies is not a string"}, {}},
        PortCase{"RefusalThenASoundJob", JobWith("folder", "rel") + Job(kUrl),
                 {"error:folder is not an absolute path", "ok"}, {Url(kUrl)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
