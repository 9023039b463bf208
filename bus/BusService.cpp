/*
 * Serves a download list on the session bus in both directions. Incoming calls pass through
 * handleMessage, which decides whether they are to be answered, to Answer, which checks the
 * signature and picks a handler; handlers read list_ directly and change it through seams_. In the
 * other direction, Follow gives the rows to follower_ and Signal sends what comes back. Start has
 * to succeed first: until nameOn_ is set, calls are not handled and Follow does nothing.
 */
#include "bus/BusService.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/BusIntrospection.h"
#include "bus/BusJob.h"
#include "bus/BusWire.h"
#include "downloads/DownloadList.h"

namespace {

const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
// Callers found to be ours are remembered by their unique name (never
// reused on a bus); past this many the memory starts afresh.
constexpr qsizetype kRememberedCallers = 64;

// A monotonic clock, so setting the system time neither holds back nor hastens progress signals.
// The value is meaningful only as a difference.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QDBusMessage Error(const QDBusMessage& call, const QString& name, const std::string& why) {
    return call.createErrorReply(name, QString::fromStdString(why));
}

QString Word(const std::string& text) {
    return QString::fromStdString(text);
}

// A count given as any of the bus's integer types (gdbus writes a bare
// number as an int32); none when it is another type or below 0.
std::optional<std::uint64_t> Count(const QVariant& value) {
    // QVariant's own conversion would also accept a text or a double, so the type is checked
    // first. An int32 of 2048 gives 2048, -1 gives none instead of wrapping to a huge number, and
    // the string "2048" gives none.
    switch (value.metaType().id()) {
        case QMetaType::UChar:
        case QMetaType::UShort:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toULongLong();
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::LongLong: {
            const qlonglong signedValue = value.toLongLong();
            if (signedValue < 0) return std::nullopt;
            return static_cast<std::uint64_t>(signedValue);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

TBusService::TBusService(const QDBusConnection& bus, const TDownloadList& list, TBusSeams seams)
    : bus_(bus), list_(list), seams_(std::move(seams)) {
    // Has to precede the first List reply, which carries rows as a registered type.
    RegisterBusTypes();
}

TBusService::~TBusService() {
    Stop();
}

// The flags make a second call, such as the destructor's after an explicit Stop, do nothing. The
// name goes before the object, the reverse of Start, so it is not left standing without one.
void TBusService::Stop() {
    if (nameOn_) bus_.unregisterService(QLatin1String(kBusService));
    if (objectOn_) bus_.unregisterObject(QLatin1String(kBusPath));
    nameOn_ = objectOn_ = false;
}

QString TBusService::Start() {
    if (!bus_.isConnected()) {
        const QString why = bus_.lastError().message();
        return why.isEmpty() ? QStringLiteral("no session bus")
                             : QStringLiteral("no session bus (%1)").arg(why);
    }
    // The object first, so a caller who sees the name finds it.
    if (!bus_.registerVirtualObject(QLatin1String(kBusPath), this, QDBusConnection::SingleNode))
        return QStringLiteral("the object %1 could not be registered").arg(QLatin1String(kBusPath));
    objectOn_ = true;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(QLatin1String(kBusService),
                                          QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    // DontQueueService makes a name already held fail here at once instead of being granted later,
    // when nothing would be ready for it. The object is then taken off again, so a failed Start
    // leaves nothing behind.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus_.unregisterObject(QLatin1String(kBusPath));
        objectOn_ = false;
        return QStringLiteral("the name %1 is held by another program").arg(QLatin1String(kBusService));
    }
    nameOn_ = true;
    // Taken along with the seed, so the first Follow makes a whole look only if the list's
    // revision moved in between. Rows present now are not signalled as new.
    revision_ = list_.Revision();
    const std::vector<const TDownload*> rows = list_.Rows();
    follower_.Seed(rows);
    return QString();
}

void TBusService::Follow() {
    if (!nameOn_) return;
    const std::vector<const TDownload*> rows = list_.Rows();
    // While the rows' set and order stand, the ended rows (first in the
    // list) cannot change: only those after them are looked at.
    const bool whole = list_.Revision() != revision_;
    revision_ = list_.Revision();
    std::span<const TDownload* const> looked(rows);
    // With 10 rows of which 7 have ended, only the last 3 are compared. The min keeps the offset
    // inside the span, since a subspan starting past the end is undefined.
    if (!whole) looked = looked.subspan(std::min(list_.EndedCount(), rows.size()));
    Signal(follower_.Look(looked, whole, NowMs()));
}

void TBusService::Signal(const BusChanges& changes) {
    // States go out before progress, so a receiver hears that a row is downloading before it gets
    // byte counts for it. The casts pick the type QtDBus sends as t, whichever type std::uint64_t
    // is an alias of.
    for (const BusRow& row : changes.states) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(kBusPath), QLatin1String(kBusInterface), QStringLiteral("StateChanged"));
        signal << static_cast<qulonglong>(row.id) << Word(row.state) << Word(row.reason);
        bus_.send(signal);
    }
    for (const BusRow& row : changes.progress) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(kBusPath), QLatin1String(kBusInterface), QStringLiteral("Progress"));
        signal << static_cast<qulonglong>(row.id) << static_cast<qulonglong>(row.bytes)
               << static_cast<qulonglong>(row.total) << static_cast<qulonglong>(row.speed);
        bus_.send(signal);
    }
}

QString TBusService::introspect(const QString&) const {
    // QtDBus wraps what this returns in the node with the standard
    // interfaces: the document's interface element alone.
    const QString document = QString::fromUtf8(BusIntrospectionDocument());
    const qsizetype from = document.indexOf(QStringLiteral("<interface "));
    const QString end = QStringLiteral("</interface>");
    const qsizetype to = document.lastIndexOf(end);
    // A missing closing tag gives -1 for `to`, which the second test catches once `from` is valid.
    if (from < 0 || to < from) return QString();
    return document.mid(from, to + end.size() - from) + QLatin1Char('\n');
}

// False leaves the message to QtDBus; true means a reply has been sent. The caller's user is
// checked here, before Answer, because neither Answer nor the handlers look at it.
bool TBusService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage || !nameOn_) return false;
    // Introspection and the other standard interfaces are QtDBus's to answer.
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(kBusInterface)) return false;
    static const QStringList kMethods{
        QStringLiteral("Add"),    QStringLiteral("List"),  QStringLiteral("Pause"), QStringLiteral("Resume"),
        QStringLiteral("Cancel"), QStringLiteral("Retry"), QStringLiteral("Remove")};
    if (!kMethods.contains(message.member())) {
        // D-Bus lets a call leave out the interface. An unlisted member may then belong to a
        // standard interface, so it is passed on instead of being refused.
        if (message.interface().isEmpty()) return false;
        connection.send(
            message.createErrorReply(kUnknownMethod, QStringLiteral("no method %1").arg(message.member())));
        return true;
    }
    if (!CallerIsOurs(message, connection)) {
        connection.send(message.createErrorReply(
            kAccessDenied, QStringLiteral("only the user of this Hopvane may call it")));
        return true;
    }
    connection.send(Answer(message));
    return true;
}

bool TBusService::CallerIsOurs(const QDBusMessage& call, const QDBusConnection& connection) {
    const QString caller = call.service();
    // serviceUid waits for an answer from the bus daemon, so a caller already accepted is not
    // asked about again.
    if (ourCallers_.contains(caller)) return true;
    // The bus daemon vouches for the caller's user; a peer it cannot name
    // one for (a bus reached over TCP, say) is nobody's.
    const QDBusReply<uint> uid = connection.interface()->serviceUid(caller);
    if (!uid.isValid() || uid.value() != getuid()) return false;
    // Forgetting costs an accepted caller one more question to the daemon. Refused callers are not
    // stored and are asked about on each call.
    if (ourCallers_.size() >= kRememberedCallers) ourCallers_.clear();
    ourCallers_.insert(caller);
    return true;
}

// The signature is checked before an argument is read, and Add, Act and Retry index the arguments
// relying on that. Retry needs no test of its own because handleMessage lets only the names in
// kMethods through; a method added there needs its own branch here.
QDBusMessage TBusService::Answer(const QDBusMessage& call) {
    const QString member = call.member();
    const QString signature = call.signature();
    const auto wrong = [&](const char* expected) {
        return call.createErrorReply(
            kInvalidArgs,
            QStringLiteral("%1 takes (%2), not (%3)").arg(member, QLatin1String(expected), signature));
    };
    if (member == QLatin1String("Add"))
        return signature == QLatin1String("sa{sv}") ? Add(call) : wrong("sa{sv}");
    if (member == QLatin1String("List")) return signature.isEmpty() ? List(call) : wrong("");
    if (signature != QLatin1String("t")) return wrong("t");
    if (member == QLatin1String("Pause")) return Act(call, seams_.pause, "paused");
    if (member == QLatin1String("Resume")) return Act(call, seams_.resume, "resumed");
    if (member == QLatin1String("Cancel")) return Act(call, seams_.cancel, "cancelled");
    if (member == QLatin1String("Remove")) return Act(call, seams_.remove, "removed");
    return Retry(call);
}

QDBusMessage TBusService::Add(const QDBusMessage& call) {
    const QList<QVariant> args = call.arguments();
    const std::string url = args[0].toString().toStdString();
    // The dictionary arrives as a still marshalled QDBusArgument inside the variant, so qdbus_cast
    // has to unpack it.
    const QVariantMap given = qdbus_cast<QVariantMap>(args[1]);
    std::map<std::string, std::string> options;
    std::uint64_t speedLimit = 0;
    for (auto at = given.cbegin(); at != given.cend(); ++at) {
        // Taken out here because JobFromBusOptions knows only texts and would refuse this key as
        // unknown.
        if (at.key() == QLatin1String(kBusLimitOption)) {
            const std::optional<std::uint64_t> limit = Count(at.value());
            if (!limit)
                return Error(call, kInvalidArgs, "option \"limit\" is not a number of bytes per second");
            speedLimit = *limit;
            continue;
        }
        // The exact type is required, as toString would turn a number or a boolean into a text
        // unnoticed.
        if (at.value().metaType() != QMetaType::fromType<QString>())
            return Error(call, kInvalidArgs, "option \"" + at.key().toStdString() + "\" is not a string");
        options[at.key().toStdString()] = at.value().toString().toStdString();
    }
    JobTexts job;
    const std::string refusal = JobFromBusOptions(url, options, &job);
    if (!refusal.empty()) return Error(call, QLatin1String(kBusErrorRefused), refusal);
    const std::uint64_t id = seams_.add ? seams_.add(job, speedLimit) : 0;
    if (id == 0) return Error(call, QLatin1String(kBusErrorRefused), "the queue took no job (see the log)");
    return call.createReply(QVariant::fromValue(static_cast<qulonglong>(id)));
}

QDBusMessage TBusService::List(const QDBusMessage& call) const {
    QList<BusRow> rows;
    for (const TDownload* download : list_.Rows()) rows.push_back(ReadBusRow(*download));
    return call.createReply(QVariant::fromValue(rows));
}

const TDownload* TBusService::Row(std::uint64_t id) const {
    for (const TDownload* download : list_.Rows())
        if (download->id == id) return download;
    return nullptr;
}

QDBusMessage TBusService::Act(const QDBusMessage& call, const std::function<bool(std::uint64_t)>& action,
                              const char* verb) {
    const std::uint64_t id = call.arguments()[0].toULongLong();
    const TDownload* row = Row(id);
    if (!row)
        return Error(call, QLatin1String(kBusErrorNoSuchDownload),
                     "no download has the id " + std::to_string(id));
    // Copied before the action runs, since the action may change the row or take it off the list,
    // and the error has to name the state the call met.
    const std::string state = BusStateWord(*row);
    if (!action || !action(id))
        return Error(call, QLatin1String(kBusErrorNotApplicable),
                     "download " + std::to_string(id) + " cannot be " + verb + " while " + state);
    return call.createReply();
}

QDBusMessage TBusService::Retry(const QDBusMessage& call) {
    const std::uint64_t id = call.arguments()[0].toULongLong();
    const TDownload* row = Row(id);
    if (!row)
        return Error(call, QLatin1String(kBusErrorNoSuchDownload),
                     "no download has the id " + std::to_string(id));
    const std::string state = BusStateWord(*row);
    // The reply carries the id the retried download waits under, and nothing here assumes it
    // equals the one asked with. 0 means that no retry took place.
    const std::uint64_t fresh = seams_.retry ? seams_.retry(id) : 0;
    if (fresh == 0)
        return Error(call, QLatin1String(kBusErrorNotApplicable),
                     "download " + std::to_string(id) + " cannot be retried while " + state);
    return call.createReply(QVariant::fromValue(static_cast<qulonglong>(fresh)));
}
