// The queue listing over a real download list, shown in a real view:
// after every change of the waiting jobs its text and the view's lines are
// those a listing built anew gives; an intake or a dispatch is an edit of
// the lines that changed, a line the view would break is never edited.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "downloads/DownloadList.h"
#include "ui/Memo.h"
#include "ui/TextCodec.h"
#include "window/QueueListing.h"

namespace {

QString Fresh(const TDownloadList& list) {
    QString text;
    for (std::size_t i = 0; i < list.WaitingCount(); ++i)
        text += From8Bit(list.WaitingJob(i).url) + QStringLiteral("\r\n");
    return text;
}

void Add(TDownloadList& list, const std::string& url) {
    JobTexts job;
    job.url = url;
    list.AddWaiting(job);
}

std::uint64_t IdOf(const TDownloadList& list, const std::string& url) {
    for (std::size_t i = 0; i < list.WaitingCount(); ++i)
        if (list.WaitingJob(i).url == url) return list.WaitingId(i);
    return 0;
}

struct ListingStep {
    const char* name;
    std::function<void(TDownloadList&)> change;
    // An edit of the lines that changed, a listing built anew, or either
    // (when all lines change, an edit drops them all).
    enum { Edit, Rebuilt, Either } expect;
};

const std::vector<ListingStep> kSteps = {
    {"FirstIntakes", [](TDownloadList& l) { for (int i = 0; i < 5; ++i) Add(l, "http://h/" + std::to_string(i)); },
     ListingStep::Edit},
    {"Dispatch", [](TDownloadList& l) { l.Dispatch(); }, ListingStep::Edit},
    {"DispatchAndIntake", [](TDownloadList& l) { l.Dispatch(); Add(l, "http://h/5"); }, ListingStep::Edit},
    {"Nothing", [](TDownloadList&) {}, ListingStep::Edit},
    {"MoveToTop", [](TDownloadList& l) { l.MoveWaiting(IdOf(l, "http://h/4"), TDownloadList::Move::Top); },
     ListingStep::Either},
    {"RemoveWithin", [](TDownloadList& l) { l.Remove(IdOf(l, "http://h/3")); }, ListingStep::Either},
    {"SameUrlAgain", [](TDownloadList& l) { Add(l, "http://h/5"); }, ListingStep::Edit},
    {"UrlWithALineBreak", [](TDownloadList& l) { Add(l, "http://h/a\nb"); }, ListingStep::Rebuilt},
    {"IntakeAfterALineBreak", [](TDownloadList& l) { Add(l, "http://h/6"); }, ListingStep::Rebuilt},
    {"DrainedToEmpty", [](TDownloadList& l) { while (l.WaitingCount() > 0) l.Dispatch(); }, ListingStep::Rebuilt},
    {"FilledAgain", [](TDownloadList& l) { Add(l, "http://h/7"); Add(l, "http://h/8"); }, ListingStep::Edit},
    {"ManyDropped", [](TDownloadList& l) {
         for (int i = 0; i < 30; ++i) Add(l, "http://h/m" + std::to_string(i));
         for (int i = 0; i < 20; ++i) l.Dispatch();
     }, ListingStep::Either},
};

TEST(QueueListing, FollowsEveryChangeOfTheWaitingJobsAsAListingBuiltAnew) {
    TDownloadList list;
    TQueueListing listing;
    QWidget parent;
    TMemo view(&parent);
    view.SetText(QStringLiteral("Memo1"));
    for (const ListingStep& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.change(list);
        const QString before = listing.Text();
        const auto edit = listing.Follow(list);
        if (step.expect != ListingStep::Either) {
            EXPECT_EQ(edit.has_value(), step.expect == ListingStep::Edit);
        }
        ASSERT_EQ(listing.Text(), Fresh(list));
        if (edit)
            view.SetListing(before, listing.Text(), *edit);
        else
            view.SetText(listing.Text());
        TMemo fresh(&parent);
        fresh.SetText(Fresh(list));
        ASSERT_EQ(view.Text(), fresh.Text());
        ASSERT_EQ(view.LineCount(), fresh.LineCount());
        EXPECT_TRUE(view.HoldsSetText());
    }
}

TEST(QueueListing, AnEditOfAViewThatHoldsOtherTextSetsTheWholeText) {
    TDownloadList list;
    TQueueListing listing;
    QWidget parent;
    TMemo view(&parent);
    Add(list, "http://h/0");
    QString before = listing.Text();
    auto edit = listing.Follow(list);
    ASSERT_TRUE(edit);
    view.SetText(QStringLiteral("Memo1"));  // not what the edit starts from
    view.SetListing(before, listing.Text(), *edit);
    EXPECT_EQ(view.Text(), QStringLiteral("http://h/0\n"));
    // Typed into: the next edit cannot build on it either.
    view.widget()->setPlainText(QStringLiteral("typed"));
    EXPECT_FALSE(view.HoldsSetText());
    Add(list, "http://h/1");
    before = listing.Text();
    edit = listing.Follow(list);
    ASSERT_TRUE(edit);
    view.SetListing(before, listing.Text(), *edit);
    EXPECT_EQ(view.Text(), QStringLiteral("http://h/0\nhttp://h/1\n"));
}

}  // namespace
