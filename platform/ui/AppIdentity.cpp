#include "ui/AppIdentity.h"

#include <QGuiApplication>
#include <QString>

namespace {
// Rendered from data/hopvane.svg by scripts/render-icons.sh.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
}  // namespace

QIcon HopvaneIcon() {
    // A resource of a static library is registered only once its
    // initialiser runs; naming it here keeps the linker from dropping it.
    Q_INIT_RESOURCE(hopvane_icons);
    QIcon icon;
    for (const int size : kIconSizes)
        icon.addFile(QStringLiteral(":/hopvane/icons/hopvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

void SetApplicationIdentity() {
    QGuiApplication::setDesktopFileName(QStringLiteral("hopvane"));
    QGuiApplication::setWindowIcon(HopvaneIcon());
}
