// The onboarding window on a desktop with a window manager (testing/PrivateDesktop.h), which frames it
// with a title bar: the window, frame and all, opens in the middle of the screen's visible area, keeps
// a place the user moved it to while it stays open, and opens in the middle again after it was hidden.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Panels/FirstRunWindow.h"
#include "testing/PrivateDesktop.h"
#include "testing/Waits.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using tavrin::testing::waitUntil;

constexpr int kWait = 20000; // milliseconds, for the sanitizer build on a busy machine

TEST(FirstRunWindowOnTheDesktop, OpensCentredFrameAndAllUnderAWindowManager) {
    ASSERT_NE(tavrin::testing::PrivateDesktop::current(), nullptr);
    QTemporaryDir dir;
    Platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    Platform::Permissions::FakeProbe probe;
    Platform::ManualClock clock;
    FirstRun setup(defaults, false, probe, clock);
    FirstRunWindow window(setup, clock);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centred = [&] {
        const QWidget* w = window.window();
        return (w->frameGeometry().center() - area.center()).manhattanLength() <= 2;
    };
    window.present();
    QWidget* w = window.window();
    ASSERT_TRUE(waitUntil([&] { return w->windowHandle()->isExposed(); }, kWait));
    ASSERT_TRUE(waitUntil([&] { return w->frameGeometry().height() > w->height(); }, kWait))
        << "the window manager gives the window a title bar";
    EXPECT_TRUE(waitUntil(centred, kWait))
        << "frame at " << w->frameGeometry().x() << "," << w->frameGeometry().y() << ", window at " << w->x()
        << "," << w->geometry().y();

    const QPoint moved = area.topLeft() + QPoint(40, 40);
    w->move(moved);
    ASSERT_TRUE(waitUntil([&] { return w->pos() == moved; }, kWait));
    window.present(); // still open: keeps its place
    EXPECT_EQ(w->pos(), moved);

    window.hide();
    window.present();
    ASSERT_TRUE(waitUntil([&] { return w->windowHandle()->isExposed(); }, kWait));
    EXPECT_TRUE(waitUntil(centred, kWait)) << "opened again in the middle: frame at " << w->frameGeometry().x()
                                           << "," << w->frameGeometry().y();
}

} // namespace
