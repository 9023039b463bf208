// The Ref and Cookie fields become request header lines: a text that would
// break its line is refused when Download starts the download.
#include <gtest/gtest.h>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "downloads/SequencerState.h"

namespace {

// Puts a line-breaking character into the referer or the cookie and expects the download to stop
// after its first step, with an error line and no request. The same form then starts a second
// download with plain values, so anything left over from the refusal would show as a download that
// does not run. The local HTTP server is the witness for both halves: first it must have seen no
// request at all, then it must have received exactly the typed header values.
struct HeaderFieldCase {
    const char* name;
    QString referer, cookie;
    const char* logged;
};

void PrintTo(const HeaderFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderFields : public ServerForm, public ::testing::WithParamInterface<HeaderFieldCase> {
protected:
    TestHttpServer http;
};

TEST_P(HeaderFields, BrokenLineIsLoggedNothingIsSentAndTheNextDownloadRuns) {
    const HeaderFieldCase& c = GetParam();
    http.SetRoute("/file.bin", TestRoute::Pattern(100));
    form->edOutfile.SetText(QStringLiteral("file.bin"));
    form->edReferer.SetText(c.referer);
    form->edCookie.SetText(c.cookie);
    Download(http.Url("/file.bin"));
    Tick();
    EXPECT_TRUE(InOrder(NewLog(), {"download step 1", c.logged}));
    EXPECT_FALSE(NewLog().contains("download step 2"));
    // The refusal has to leave the form as if no download had begun: idle state, ready flag back
    // at 1, button enabled.
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    EXPECT_EQ(form->Downloads().readyForNext, 1);
    EXPECT_TRUE(form->btDownload.Enabled());
    EXPECT_TRUE(http.Requests().empty());

    form->edReferer.SetText(QStringLiteral("http://127.0.0.1/page"));
    form->edCookie.SetText(QStringLiteral("a=1"));
    Download(http.Url("/file.bin"));
    ASSERT_GT(RunToIdle(), 0);
    const auto sent = http.Requests("/file.bin");
    // This one has to stop the test, because sent[0] below would index an empty list.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].referer, "http://127.0.0.1/page");
    EXPECT_EQ(sent[0].cookie, "a=1");
}

// The NUL case is joined from three pieces into a QString of five characters, so the NUL sits
// inside the text instead of ending it.
INSTANTIATE_TEST_SUITE_P(
    Texts, HeaderFields,
    ::testing::Values(
        HeaderFieldCase{"LineFeedInRef", QStringLiteral("http://a/\nX-Injected: 1"), QStringLiteral("a=1"),
                        "ERROR: Ref holds a CR, LF or NUL character, download not started"},
        HeaderFieldCase{"CarriageReturnLineFeedInCookie", QString(), QStringLiteral("a=1\r\nX-Injected: 1"),
                        "ERROR: Cookie holds a CR, LF or NUL character, download not started"},
        HeaderFieldCase{"NulInCookie", QString(), QStringLiteral("a=1") + QChar(0) + QStringLiteral("b"),
                        "ERROR: Cookie holds a CR, LF or NUL character, download not started"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
