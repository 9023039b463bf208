// The left column's texts show whole at the window's default font: the
// check boxes' captions, and the progress lines after a download (its size
// and time) or a failure (the cause in words), which wrap within the
// column instead of being cut.
#include <QCheckBox>
#include <QLabel>
#include <memory>

#include "ServerForm.h"
#include "window/FitCaption.h"
#include "window/ProgressText.h"
#include "worker/UThreadCurl.h"

namespace {

// Whole: it fits its line, or it wraps into no more lines than it has room for.
::testing::AssertionResult ShowsWhole(const QLabel* label) {
    const QString text = label->text();
    // For a wrapping label the width is given and the height decides: heightForWidth tells how
    // tall the text becomes at the present width. For a single line the width of the text in the
    // label's own font decides, and the height is not looked at.
    const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                        : label->fontMetrics().horizontalAdvance(text) <= label->width();
    if (fits) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cut: \"" << text.toStdString() << "\" in " << label->width() << " x "
                                         << label->height();
}

// Shared by the plain tests and the parameterised failure cases. Each gets a new form, so no
// progress text of an earlier case can influence a measurement.
class LeftColumnText : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        form = std::make_unique<TForm1>();
        form->show();
    }
    void TearDown() override {
        form->FormClose();
        // The pointer has to be read while the form still exists; the worker itself is deleted
        // after the form is gone.
        TThreadCurl* worker = form->threadCurl;
        form.reset();
        delete worker;
        ResetProcessState();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(LeftColumnText, CheckBoxCaptionsShowWhole) {
    for (TCheckBox* box : {&form->cbHeader, &form->cbPause, &form->cbFollowRedirects, &form->CheckBox1}) {
        EXPECT_TRUE(CaptionFits(box->widget())) << box->widget()->text().toStdString();
        // Without this check a caption could be made to fit simply by shrinking its font.
        EXPECT_EQ(box->widget()->font().pixelSize(), 11) << "the caption keeps its height";
    }
    EXPECT_EQ(form->cbFollowRedirects.widget()->text(), "Follow redirects");
}

TEST_F(LeftColumnText, SizeAndTimeAfterADownloadShowWhole) {
    const QLabel* line = form->progressColumn.speedLine.widget();
    // The pairs vary the length of both numbers: 21 million bytes in 4 seconds, almost a billion
    // in one second less than an hour, and 100 million in 99999 seconds, which is more than 27
    // hours.
    for (const auto& [bytes, seconds] : {std::pair<std::uint64_t, std::int64_t>{21000000, 4},
                                         {999900000, 3599},
                                         {100000000, 99999}}) {
        form->progressColumn.Start(0);
        // Done takes the time in milliseconds and before the size, DoneText takes the size first
        // and then seconds. The first pair is therefore passed as 4000 here and as 4.0 below.
        form->progressColumn.Done(seconds * 1000, bytes);
        EXPECT_EQ(line->text().toStdString(), DoneText(bytes, static_cast<double>(seconds)));
        EXPECT_TRUE(ShowsWhole(line));
    }
    form->progressColumn.Start(0);
    form->progressColumn.Update(1000, 1000000000, 1.0);  // centuries left
    EXPECT_TRUE(ShowsWhole(form->progressColumn.speedLine.widget()));
    EXPECT_TRUE(ShowsWhole(form->progressColumn.leftLine.widget()));
}

// Inherits the form fixture and adds the cause as a parameter, so every cause is measured on a
// form of its own.
class FailureText : public LeftColumnText, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailureText, TheCauseInWordsShowsWholeUnderFailed) {
    form->progressColumn.Start(0);
    form->progressColumn.Failed(QString::fromUtf8(GetParam()));
    EXPECT_TRUE(ShowsWhole(form->progressColumn.speedLine.widget()));
    EXPECT_TRUE(ShowsWhole(form->progressColumn.leftLine.widget()));
    // ShowsWhole judges only the fit, whatever the label says; this comparison ties the line to
    // the cause, which the tooltip must repeat word for word.
    EXPECT_EQ(form->progressColumn.leftLine.widget()->toolTip(), QString::fromUtf8(GetParam()));
}

// The causes run from a short HTTP status to the 54 characters of the disk error, which is the
// hardest to fit. No naming function is given, so the cases are named by their index, and
// inserting a text in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Causes, FailureText,
                         ::testing::Values("HTTP 404 Not Found", "HTTP 416 Range Not Satisfiable",
                                           "no progress after 10 tries", "the server sent bytes that do not fit",
                                           "not enough disk space", "the server could not be reached",
                                           "the server announced a length too large for a file",
                                           "the file could not be written: No space left on device",
                                           "the finished file could not be put in place",
                                           "the server's certificate was not accepted"));

}  // namespace
