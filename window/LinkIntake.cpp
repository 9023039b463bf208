#include "window/LinkIntake.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QObject>
#include <QPlainTextEdit>
#include <vector>

#include "handoff/JobRecord.h"
#include "handoff/ProcessState.h"
#include "ui/TextCodec.h"
#include "window/LinkHarvest.h"
#include "window/UMain.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
// A refused item is shown in the log only so far: a dropped document is
// no log line.
constexpr qsizetype kShownChars = 120;
// How ExtendLinkIntake finds the form's filter.
const QString kFilterName = QStringLiteral("linkIntake");

bool Offers(const QMimeData* data) {
    return data && (data->hasFormat(kUriList) || data->hasText());
}

QString Shown(const QString& text) {
    QString shown = text.left(kShownChars);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    return text.size() > kShownChars ? shown + QStringLiteral("...") : shown;
}

// Watches the window itself (drops anywhere but on a text field, keys that
// no child took) and the two memos (their keys, and drops on their views).
class LinkIntakeFilter : public QObject {
public:
    explicit LinkIntakeFilter(TForm1& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm1& form_;
};

bool LinkIntakeFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!Offers(drag->mimeData())) return false;
            // Always a copy: a source told "moved" would delete what it gave.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (QueueLinks(form_, drop->mimeData(), LinkSource::Drop) > 0) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        case QEvent::KeyPress:
            if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
            QueueLinks(form_, QGuiApplication::clipboard()->mimeData(), LinkSource::Paste);
            event->accept();
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace

void InstallLinkIntake(TForm1& form) {
    auto* filter = new LinkIntakeFilter(form);  // owned by the form
    filter->setObjectName(kFilterName);
    form.setAcceptDrops(true);
    form.installEventFilter(filter);
    for (TMemo* memo : {&form.Memo1, &form.Memo2}) {
        memo->widget()->installEventFilter(filter);
        memo->widget()->viewport()->installEventFilter(filter);
    }
}

void ExtendLinkIntake(TForm1& form, QWidget* widget) {
    QObject* filter = form.findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly);
    if (!filter) return;
    widget->setAcceptDrops(true);
    widget->installEventFilter(filter);
}

int QueueLinks(TForm1& form, const QMimeData* data, LinkSource source) {
    const bool drop = source == LinkSource::Drop;
    const auto refuse = [&](const QString& why) {
        form.Memo1.AppendLine((drop ? QStringLiteral("Drop") : QStringLiteral("Paste")) +
                              QStringLiteral(" refused: ") + why);
    };
    // A window that does not serve the queue never runs what it holds.
    if (instanceRole != ROLE_SERVER) {
        refuse(QStringLiteral("this window does not serve the download queue"));
        return 0;
    }
    if (form.Downloads().Closed()) return 0;
    const QString uriList =
        data && data->hasFormat(kUriList) ? QString::fromUtf8(data->data(kUriList)) : QString();
    const QString text = data && data->hasText() ? data->text() : QString();
    const std::vector<LinkItem> items = HarvestLinks(uriList, text);
    if (items.empty()) {
        refuse(drop ? QStringLiteral("no http or https link in what was dropped")
                    : QStringLiteral("no http or https link on the clipboard"));
        return 0;
    }
    const std::string folder = To8Bit(form.edOutFolder.Text());
    int queued = 0;
    for (const LinkItem& item : items) {
        if (!item.link) {
            refuse(QStringLiteral("\"%1\" is not an http or https link").arg(Shown(item.text)));
            continue;
        }
        JobTexts job;
        job.url = To8Bit(item.text);
        job.outFolder = folder;
        if (form.QueueJob(job)) ++queued;
    }
    // One write for the whole drop: the journal is rewritten whole each time.
    if (queued > 0) form.Downloads().SaveJournal();
    return queued;
}
