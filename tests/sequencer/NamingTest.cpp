// The output's name comes from the download's own answers: derived once the
// data request's headers are in, so that a name the server gives only with
// the body counts, and logged after those headers.
#include <QFile>
#include <QStringList>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace {

// The server is a member of the fixture, so it is destroyed after TearDown has run and can still
// answer while the form is being taken down.
class Naming : public ServerForm {
protected:
    TestHttpServer http;
};

TEST_F(Naming, DispositionSentOnlyWithTheBodyNamesTheFile) {
    TestRoute route = TestRoute::Pattern(6000);
    // Put with the GET headers alone, so the answer to the HEAD request does not give the name and
    // a choice made at that point would miss it.
    route.getHeaders.emplace_back("Content-Disposition", "attachment; filename=\"made per request.pdf\"");
    http.SetRoute("/get", route);
    Download(http.Url("/get?id=7"));
    ASSERT_GT(RunToIdle(), 0);

    // The spaces of the offered name become underscores: "made per request.pdf" is saved as
    // "made_per_request.pdf".
    const QString path = From8Bit(OutDir() + "/made_per_request.pdf");
    EXPECT_TRUE(BodyIs(To8Bit(path), 6000));
    EXPECT_EQ(form->edOutfile.Text(), "made_per_request.pdf");
    // The naming comes after the data request's headers, the name among them.
    EXPECT_TRUE(InOrder(NewLog(), {"STEP_DOWNLOAD_DATA_FIRST", "HEADER: HTTP/1.1 206 Partial Content",
                                   "HEADER: Content-Disposition: attachment; filename=\"made per request.pdf\"",
                                   "UNESCAPE: " + From8Bit(http.Url("/get?id=7")), "download step 3",
                                   "FINISHED, writing file: " + path}));
    // That log line carries the name taken from the URL, here "get" from "/get?id=7". Its absence
    // shows that the fallback was not used.
    EXPECT_FALSE(NewLog().contains("====================================get"));
    const auto requests = http.Requests("/get");
    // One HEAD for the headers and one GET that brings both the name and the whole body.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
}

TEST_F(Naming, DispositionOfTheBodyRequestAfterOneCutBeforeItsHeadersNamesTheFile) {
    TestRoute route = TestRoute::Pattern(6000);
    route.getHeaders.emplace_back("Content-Disposition", "attachment; filename=\"made per request.pdf\"");
    // The first GET brings no answer at all; the next one brings the name.
    route.dropBeforeHeaders = true;
    http.SetRoute("/get", route);
    Download(http.Url("/get?id=7"));
    ASSERT_GT(RunToIdle(), 0);

    const QString path = From8Bit(OutDir() + "/made_per_request.pdf");
    EXPECT_TRUE(BodyIs(To8Bit(path), 6000));
    // A file called "get" would mean that the name had been fixed from the URL when the first GET
    // failed, before the second could offer a better one.
    EXPECT_FALSE(QFile::exists(From8Bit(OutDir() + "/get"))) << NewLog().join('\n').toStdString();
    EXPECT_EQ(form->edOutfile.Text(), "made_per_request.pdf");
    EXPECT_TRUE(InOrder(NewLog(), {"STEP_DOWNLOAD_DATA_FIRST", "--- unfinished download, restart curl ---",
                                   "STEP_DOWNLOAD_DATA",
                                   "HEADER: Content-Disposition: attachment; filename=\"made per request.pdf\"",
                                   "UNESCAPE: " + From8Bit(http.Url("/get?id=7")), "download step 3",
                                   "FINISHED, writing file: " + path}));
    const auto requests = http.Requests("/get");
    // The HEAD, the GET that was cut, and the GET that was answered.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[2].method, "GET");
}

TEST_F(Naming, DataRequestsThatNeverAnswerEndNamedFromTheUrl) {
    TestRoute route = TestRoute::Pattern(6000);
    route.dropBeforeHeaders = true;
    // Extends the drop from the first GET, as in the test before, to all of them, so no data
    // request can bring a name.
    route.dropOn = TestRoute::DropOn::EveryGet;
    http.SetRoute("/never.bin", route);
    Download(http.Url("/never.bin?x=1"));
    ASSERT_GT(RunToIdle(), 0);
    // Named once, at the end, from the URL, and nothing is written.
    const QStringList log = NewLog();
    // However many data requests go unanswered, the naming step must run just once.
    EXPECT_EQ(log.filter("UNESCAPE: ").size(), 1);
    EXPECT_TRUE(InOrder(log, {"====================================never.bin",
                              "UNESCAPE: " + From8Bit(http.Url("/never.bin?x=1")), "download step 3",
                              "Download terminated"}));
    EXPECT_EQ(form->edOutfile.Text(), "never.bin");
    EXPECT_FALSE(QFile::exists(From8Bit(OutDir() + "/never.bin")));
}

TEST_F(Naming, NameFromTheUrlIsLoggedAfterTheDataRequestsHeaders) {
    http.SetRoute("/plain.bin", TestRoute::Pattern(3000));
    Download(http.Url("/plain.bin?x=1"));
    ASSERT_GT(RunToIdle(), 0);
    // The 200 is the answer to the HEAD and the 206 the answer to the GET. The line with the URL's
    // name has to come after the GET's own Content-Length, since until then a header could still
    // have given another name.
    EXPECT_TRUE(InOrder(NewLog(), {"HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST", "HEADER: HTTP/1.1 206 Partial Content",
                                   "HEADER: Content-Length: 3000", "====================================plain.bin",
                                   "UNESCAPE: " + From8Bit(http.Url("/plain.bin?x=1")), "download step 3"}));
    EXPECT_TRUE(BodyIs(OutDir() + "/plain.bin", 3000));
}

TEST_F(Naming, NameIsShownWhileTheBodyStillArrives) {
    TestRoute route = TestRoute::Pattern(50000);
    // The name is unquoted and followed by a space, which must not end up in the file name.
    route.getHeaders.emplace_back("Content-Disposition", "attachment; filename=slow.iso ");
    route.stallAfter = 1000;  // the request stays open, receiving
    http.SetRoute("/slow", route);
    Download(http.Url("/slow"));
    // Taken once the download has been started, so Current() is this job. The checks below read
    // the worker's progress from this record through its atomic fields.
    TTransferRecord* w = &form->Downloads().Current().Record();
    // The condition itself calls Tick, because the window picks up what the worker has done on its
    // ticks; waiting alone would leave the name field empty.
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return !form->edOutfile.Text().isEmpty();
    }, std::chrono::seconds(20)));
    EXPECT_EQ(form->edOutfile.Text(), "slow.iso");
    // The data request is still running (its body may not have begun).
    EXPECT_NE(w->status.load(), CURL_TERMINATED);
    // Together with the state checked next, this shows that the name appeared during the first
    // data request and not in the closing steps.
    EXPECT_EQ(w->command.load(), STEP_DOWNLOAD_DATA_FIRST);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_WATCH_DATA);
    // The stalled request would stay open, so the test cancels it to let the sequencer come to
    // rest.
    form->btCancelClick();
    ASSERT_GT(RunToIdle(), 0);
}

TEST_F(Naming, FailedHeaderRequestIsNamedWithoutADataRequest) {
    http.SetRoute("/gone.bin", TestRoute::Error(404));
    Download(http.Url("/gone.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(InOrder(NewLog(), {"HTTP code: 404", "UNESCAPE: " + From8Bit(http.Url("/gone.bin")),
                                   "download step 3", "Download terminated"}));
    EXPECT_EQ(form->edOutfile.Text(), "gone.bin");
    // The failed header request is the whole traffic: the name comes from the URL without a GET
    // being sent.
    EXPECT_EQ(http.Requests("/gone.bin").size(), 1u);
}

}  // namespace
