// The application's own icon and desktop file name, as the program sets
// them when its Qt application starts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include "FormFixture.h"
#include "ui/AppIdentity.h"

namespace {

TEST(AppIdentity, IconHoldsEverySizeOfTheArtwork) {
    const QIcon icon = HopvaneIcon();
    ASSERT_FALSE(icon.isNull()) << "the built-in icon is missing";
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The rounded square: clear at the corner, the sky's blue inside.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        const QRgb inside = image.pixel(size / 8 + 1, size / 2);
        EXPECT_GT(qBlue(inside), qRed(inside) + 60) << size;
        EXPECT_EQ(qAlpha(inside), 255) << size;
    }
}

TEST(AppIdentity, EveryWindowShowsTheIconAndTheAppNamesItsDesktopFile) {
    SetApplicationIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("hopvane"));
    EXPECT_EQ(QGuiApplication::windowIcon().availableSizes(), HopvaneIcon().availableSizes());
    TForm1 form;
    const QImage shown = form.windowIcon().pixmap(QSize(32, 32)).toImage();
    EXPECT_EQ(shown, HopvaneIcon().pixmap(QSize(32, 32)).toImage());
}

}  // namespace
