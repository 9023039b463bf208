#pragma once
#include <QString>
#include <string>

// Window texts are UTF-16 (QString); job texts, URLs and paths are 8-bit.
// On this platform the 8-bit encoding is UTF-8 whatever the locale says, so
// every character survives both conversions.
inline std::string To8Bit(const QString& text) {
    return text.toUtf8().toStdString();
}
inline QString From8Bit(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
