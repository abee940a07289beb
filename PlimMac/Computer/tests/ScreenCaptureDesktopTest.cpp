// The screen capture on a private desktop of its own (testing/PrivateDesktop.h): it leaves out our own
// windows and gives them back. On the X server the other window tests share, a window of another test
// lying under ours keeps showing our pixels until its program repaints it, which a busy machine delays.

#include "Platform/Clock/QtClock.h"
#include "Platform/ScreenCapture/X11ScreenCapture.h"
#include "testing/CardTesting.h"
#include "testing/Waits.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using tavrin::testing::waitUntil;

namespace {

bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(ScreenCaptureOnScreen, LeavesOutTheProgramsOwnWindowsAndRestoresThem) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QWidget own;
    own.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    own.setStyleSheet(QStringLiteral("background: #ff0000;"));
    own.setGeometry(100, 100, 200, 150);
    own.show();
    ASSERT_TRUE(waitUntil([&] { return own.windowHandle()->isExposed(); }, 5000));
    ASSERT_TRUE(
        waitUntil([&] { return near(screen->grabWindow(0).toImage().pixelColor(200, 175), Qt::red); }, 5000));

    Platform::QtClock clock;
    Platform::X11ScreenCapture capture(clock);
    QCursor::setPos(screen, 600, 500);
    const auto result = QCoro::waitFor(capture.capture());
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    tavrin::testing::keepPicture(result.image, "capture.png");
    EXPECT_EQ(result.image.size(), screen->geometry().size() * screen->devicePixelRatio());
    EXPECT_FALSE(near(result.image.pixelColor(200, 175), Qt::red)) << "our window is not in the picture";
    EXPECT_TRUE(
        waitUntil([&] { return near(screen->grabWindow(0).toImage().pixelColor(200, 175), Qt::red); }, 5000))
        << "and it is back on screen";
}
