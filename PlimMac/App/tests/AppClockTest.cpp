// The application's clock reaches the parts it builds: a manual clock given to the application moves
// the chat book's wait for the character's book, the work board's refresh, the plan engine's routine
// clock and the release of closed cards' windows, and nothing of them happens while it stands still.
// Offscreen.
#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/App/PlimMacApp.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Panels/WorkBoardCard.h"
#include "PlimMac/Panels/WorkBoardModel.h"
#include "PlimMac/Plans/PlanFiles.h"
#include "PlimMac/Plans/Plans.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/MenuCard.h"

#include <QCoreApplication>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class AppClockTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), false); }
    void TearDown() override { Platform::Defaults::standard().remove(QStringLiteral("reduceMotion")); }

    Platform::ManualClock clock;
};

TEST_F(AppClockTest, TheChatBookWaitsForTheCharactersBookOnTheAppsClock) {
    PlimMacApp app(clock);
    app.chatBook().showInChat(); // no character yet: the book opens once the wait is over
    clock.advance(1s);
    EXPECT_FALSE(app.chat().isOpen());
    clock.advance(1s);
    EXPECT_TRUE(app.chat().isOpen());
}

TEST_F(AppClockTest, TheWorkBoardRefreshesOnTheAppsClock) {
    PlimMacApp app(clock);
    app.showWorkBoard();
    EXPECT_FALSE(app.workModel().state().reduceMotion);
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    clock.advance(1s);
    EXPECT_FALSE(app.workModel().state().reduceMotion) << "refreshed every 2 s, not sooner";
    clock.advance(1s);
    EXPECT_TRUE(app.workModel().state().reduceMotion);
    app.toggleWorkBoard();
}

TEST_F(AppClockTest, ClosedCardsWindowsGoOnTheAppsClock) {
    PlimMacApp app(clock);
    struct Card {
        const char* what;
        GlassPanel& panel;
        std::function<void()> open;
    };
    const std::vector<Card> cards{
        {"the menu card", app.menuCard().card(), [&] { app.menuCard().showBesideStage(); }},
        {"the locker", app.style().lockerCard(), [&] { app.showCustomizeCard(); }},
        {"the work board", app.workCard().panel(), [&] { app.showWorkBoard(); }},
    };
    for (const Card& card : cards) {
        card.open();
        ASSERT_TRUE(card.panel.isOpen()) << card.what;
        card.panel.close();
        clock.advance(GlassPanel::kReleaseAfter - 1s);
        EXPECT_NE(card.panel.panel(), nullptr) << card.what;
        clock.advance(1s);
        EXPECT_EQ(card.panel.panel(), nullptr) << card.what;
    }
}

TEST_F(AppClockTest, ThePlanEnginesRoutineClockTicksOnTheAppsClock) {
    PlanFiles files;
    ASSERT_TRUE(files.makeFolder());
    PlanRoutine due;
    due.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    due.title = QStringLiteral("Water the plants");
    due.work = QStringLiteral("Check the plants were watered.");
    due.doneWhen = QStringLiteral("They were.");
    due.everyDays = 1;
    due.nextRun = clock.now();
    due.active = true;
    due.plan = QStringLiteral("plan-20270115-093000");
    ASSERT_TRUE(files.saveRoutines({due}));

    ASSERT_EQ(files.loadRoutines().size(), 1) << files.folder().toStdString();
    PlimMacApp app(clock);
    ASSERT_EQ(app.plans().files().folder(), files.folder());
    ASSERT_EQ(app.plans().routines().size(), 1);
    const auto tick = clock.now() + Plans::kClockInterval;
    clock.advance(Plans::kClockInterval - 1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.plans().routines().at(0).nextRun, due.nextRun) << "no tick before a minute has passed";
    // The tick starts the routine; without an engine it is skipped and falls due an hour later.
    clock.advance(1s);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(app.plans().routines().at(0).nextRun, tick + 1h);
}

} // namespace
