#pragma once
#include <QDBusArgument>
#include <QList>
#include <QMetaType>

#include "bus/BusRow.h"

// The session-bus interface's names and its one composite type: a row
// travels as the struct (tsssttts), the list as an array of them.

inline constexpr const char* kBusService = "org.hopvane.Hopvane";
inline constexpr const char* kBusPath = "/org/hopvane/Hopvane";
inline constexpr const char* kBusInterface = "org.hopvane.Hopvane.Downloads";
// The Add option that is a number, not a text: the job's own speed limit.
inline constexpr const char* kBusLimitOption = "limit";

// The errors a call can end with, besides the bus's own InvalidArgs and
// AccessDenied.
inline constexpr const char* kBusErrorRefused = "org.hopvane.Hopvane.Error.Refused";
inline constexpr const char* kBusErrorNoSuchDownload = "org.hopvane.Hopvane.Error.NoSuchDownload";
inline constexpr const char* kBusErrorNotApplicable = "org.hopvane.Hopvane.Error.NotApplicable";

Q_DECLARE_METATYPE(BusRow)

QDBusArgument& operator<<(QDBusArgument& argument, const BusRow& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusRow& row);

// Makes BusRow and QList<BusRow> known to QtDBus; idempotent. Before the
// first call that carries a row.
void RegisterBusTypes();
