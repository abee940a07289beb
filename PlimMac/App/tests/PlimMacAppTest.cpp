/*
 * Builds the whole application in each test and checks that its parts are wired to each other,
 * acting through the accessors as menus, cards and the stage would. setUp() runs with its default
 * Rest::now, so the set-up window and the status icon exist as soon as it returns, without an
 * event loop. Results are read from window geometry, menu texts, the stored pairing and the saved
 * defaults. Those defaults outlive an app object, so tests that save a height must clear it.
 */
#include "PlimMac/App/PlimMacApp.h"

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Link/PairWindow.h"
#include "PlimMac/Panels/FirstRunWindow.h"
#include "PlimMac/Panels/WorkBoardCard.h"
#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/StageControls.h"
#include "PlimMac/Shell/StagePanel.h"
#include "PlimMac/Shell/StageView.h"
#include "PlimMac/Shell/StatusIcon.h"
#include "testing/ScopedEnv.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// A height left over from another test would change the stage's starting size, so the key is
// removed on both sides of each test.
class CharacterSizeTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::Defaults::standard().remove(QStringLiteral("height")); }
    void TearDown() override { Platform::Defaults::standard().remove(QStringLiteral("height")); }
};

TEST_F(CharacterSizeTest, ApplyKeepsSavesAndResizesTheStageHoldingItsBottomRight) {
    PlimMacApp app;
    app.setUp();
    ASSERT_NE(app.panel(), nullptr);
    // With no saved height the stage is 364 high, and its width is 5/7 of that: 260.
    EXPECT_EQ(app.panel()->size(), QSize(260, 364));
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect start = app.panel()->geometry();
    // QRect::right() and bottom() name the last pixel inside, on both sides of the comparison, so
    // the gaps are exactly 12 and 8 pixels.
    EXPECT_EQ(start.right(), visible.right() - 12);
    EXPECT_EQ(start.bottom(), visible.bottom() - 8);

    app.controls().applyCharacterSize(280);
    EXPECT_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")), 280.0);
    EXPECT_EQ(app.panel()->size(), QSize(200, 280));
    EXPECT_EQ(app.panel()->geometry().bottomRight(), start.bottomRight());

    // Far too tall: the height is cut to the available screen height less 20, and the cut value is
    // what gets saved, not the request.
    app.controls().applyCharacterSize(10'000);
    const double tallest = visible.height() - 20.0;
    EXPECT_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")), tallest);
    EXPECT_EQ(app.panel()->height(), static_cast<int>(tallest));

    // Below the minimum, so 180 is applied and saved.
    app.controls().applyCharacterSize(100);
    EXPECT_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")), 180.0);
    EXPECT_EQ(app.panel()->size(), QSize(129, 180)) << "5/7 of 180 is 128.57";
    EXPECT_EQ(app.panel()->geometry().bottomRight(), start.bottomRight());

    // The hover bar's steps and the stage's resize start from the saved height, or from 364.
    Platform::Defaults::standard().remove(QStringLiteral("height"));
    // Without a saved height the step starts from 364, whatever size the stage has now, and saves
    // 309.4 unrounded. value_or(0) turns a missing value into a failed comparison.
    app.controls().stepSmaller();
    EXPECT_DOUBLE_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")).value_or(0),
                     0.85 * 364);
    // Written straight to the defaults, so the stage itself is not resized; the step must read the
    // saved 600. One step up gives 600 × 1.18 = 708, or the screen's limit where less than 728
    // pixels are available.
    Platform::Defaults::standard().setDouble(QStringLiteral("height"), 600);
    app.controls().stepLarger();
    EXPECT_DOUBLE_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")).value_or(0),
                     std::min(708.0, tallest));
    Platform::Defaults::standard().setDouble(QStringLiteral("height"), 400);
    // Calls the view's callback with a scale factor, as a resize on the stage would: 400 × 1.1 =
    // 440. No limit is allowed for here, so the screen needs at least 460 available pixels.
    app.stageView()->onResize(1.1);
    EXPECT_DOUBLE_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")).value_or(0), 440);
}

TEST_F(CharacterSizeTest, SavedHeightSizesTheStageAtLaunch) {
    // Must be saved before setUp(), which sizes the stage: 420 × 5/7 = 300 wide.
    Platform::Defaults::standard().setDouble(QStringLiteral("height"), 420);
    PlimMacApp app;
    app.setUp();
    EXPECT_EQ(app.panel()->size(), QSize(300, 420));
}

} // namespace

TEST(ChatBookWiring, TheBookGrowsOutOfTheCharactersBookOnTheStage) {
    PlimMacApp app;
    app.setUp();
    // The character's builds must be finished, and the events they queued delivered, before its
    // book is measured.
    app.driver()->waitForBuilds();
    QCoreApplication::processEvents();
    ASSERT_TRUE(app.chatBook().character.bookRectOnScreen);
    const std::optional<QRect> book = app.chatBook().character.bookRectOnScreen();
    ASSERT_TRUE(book);
    EXPECT_GT(book->width(), 0);
    EXPECT_GT(book->height(), 0);
    EXPECT_TRUE(app.panel()->frameGeometry().contains(book->center())) << "the book is held on the stage";
    EXPECT_GE(app.chatBook().character.bookOpen(), 0.0);
}

TEST(PhonePairing, ThePairMenuEntryMakesAPairingOnceAndShowsIt) {
    // Set before the app is made, so its phone link uses this local address, where no relay is
    // expected to answer; the link then reads as offline once paired.
    tavrin::testing::ScopedEnv relay("TAVRIN_LINK_RELAY_URL", QByteArray("ws://127.0.0.1:1"));
    PlimMacApp app;
    app.setUp();
    EXPECT_EQ(app.link()->statusText(), u"No phone paired");
    // The status icon's menu is built anew each time it opens.
    const auto menuItem = [&](const char* name) {
        // The menu is destroyed when the lambda returns, so the text and enabled state are copied
        // out rather than the action. A missing entry gives an empty text and false.
        const std::unique_ptr<QMenu> menu = app.statusIcon().buildMenu(false);
        QAction* item = menu->findChild<QAction*>(QLatin1String(name));
        return item ? std::make_pair(item->text(), item->isEnabled()) : std::make_pair(QString(), false);
    };
    EXPECT_EQ(menuItem("menuLinkStatus"), std::make_pair(QStringLiteral("No phone paired"), false));
    EXPECT_EQ(menuItem("menuPair").first, u"Pair a Phone…");

    app.statusMenuActions().pair();
    // Kept as a copy to compare with later: a second pair() must leave the pairing equal to it,
    // and newCode() must not.
    const auto made = app.link()->client().pairing();
    ASSERT_TRUE(made);
    // The stored pairing must match the one the client holds, so that a later start could find it
    // again.
    EXPECT_EQ(LinkPairing::read(), made);
    ASSERT_NE(app.pairWindow()->window(), nullptr);
    EXPECT_TRUE(app.pairWindow()->window()->isVisible());
    EXPECT_EQ(menuItem("menuLinkStatus").first, u"Phone link offline");

    app.statusMenuActions().pair(); // with a pairing present it is shown unchanged
    EXPECT_EQ(app.link()->client().pairing(), made);

    app.pairWindow()->newCode(); // "New Code" makes another
    EXPECT_NE(app.link()->client().pairing(), made);
    EXPECT_EQ(LinkPairing::read(), app.link()->client().pairing());
    app.pairWindow()->close();
}

TEST(WorkBoardWiring, TheBoardOpensWithTheShellsStateAndItsActionsReachTheShell) {
    PlimMacApp app;
    app.setUp();
    // Depends on the test's settings being those of a first launch; otherwise setUp() would have
    // no set-up window to show.
    ASSERT_NE(FirstRunWindow::current(), nullptr);
    EXPECT_TRUE(FirstRunWindow::current()->window()->isVisible()) << "set-up shows at a first launch";

    app.showWorkBoard();
    ASSERT_TRUE(app.workCard().isOpen());
    WorkBoardView* board = app.workCard().view();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->helpers().size(), 3);
    EXPECT_EQ(board->linkedLine(), QStringLiteral("This computer \u00B7 ") + app.link()->statusText());
    // Closes from the view's side, and the card must notice: if it still counted as open, the next
    // toggle would close it instead of opening it.
    board->close();
    EXPECT_FALSE(app.workCard().isOpen());
    app.toggleWorkBoard();
    EXPECT_TRUE(app.workCard().isOpen());
    app.toggleWorkBoard();
    EXPECT_FALSE(app.workCard().isOpen());
}
