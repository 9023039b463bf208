/*
 * Converts a row to and from its D-Bus struct. Both operators must go through the fields in the
 * same order, which is also the order of the signature tsssttts, so a field added to one belongs
 * in the other and in the signature too.
 */
#include "bus/BusWire.h"

#include <QDBusMetaType>
#include <QString>

QDBusArgument& operator<<(QDBusArgument& argument, const BusRow& row) {
    argument.beginStructure();
    argument << static_cast<qulonglong>(row.id) << QString::fromStdString(row.url)
             << QString::fromStdString(row.path) << QString::fromStdString(row.state)
             << static_cast<qulonglong>(row.bytes) << static_cast<qulonglong>(row.total)
             << static_cast<qulonglong>(row.speed) << QString::fromStdString(row.reason);
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusRow& row) {
    qulonglong id = 0, bytes = 0, total = 0, speed = 0;
    QString url, path, state, reason;
    argument.beginStructure();
    argument >> id >> url >> path >> state >> bytes >> total >> speed >> reason;
    argument.endStructure();
    row.id = id;
    row.url = url.toStdString();
    row.path = path.toStdString();
    row.state = state.toStdString();
    row.bytes = bytes;
    row.total = total;
    row.speed = speed;
    row.reason = reason.toStdString();
    return argument;
}

void RegisterBusTypes() {
    // The initializer of a function's static runs once, on the first call, so each new service can
    // call this freely.
    static const bool registered = [] {
        qDBusRegisterMetaType<BusRow>();
        qDBusRegisterMetaType<QList<BusRow>>();
        return true;
    }();
    (void)registered;
}
