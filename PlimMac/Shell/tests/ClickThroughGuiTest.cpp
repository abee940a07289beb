// Click-through on the X server: a window lies under the stage panel; a click on an empty part of the
// panel reaches that window, a click on the character or on a rail button reaches the panel.
#include "Platform/Clock/ManualClock.h"
#include "Platform/Window/InputShape.h"
#include "PlimMac/Shell/ClickThrough.h"
#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/StagePanel.h"
#include "testing/PressCounter.h"
#include "testing/Waits.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

using tavrin::testing::PressCounter;

class ClickThroughOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        beneath.setGeometry(100, 100, 500, 600);
        beneath.setWindowTitle(QStringLiteral("beneath"));
        beneath.show();
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] { return beneath.windowHandle() && beneath.windowHandle()->isExposed(); }, 5000));

        std::vector<RailButton*> rail;
        for (int i = 0; i < 4; ++i)
            rail.push_back(new RailButton(QStringLiteral("mic"), QStringLiteral("b"), QStringLiteral("t"),
                                          false, [this] { ++railRuns; }));
        panel.setRail(new RailStack(rail, true, 0.5, clock));
        panel.move(200, 200);
        panel.show();
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }, 5000));
        // The "character": the middle third of the stage.
        clickThrough = std::make_unique<ClickThrough>(
            panel,
            ClickThrough::Sources{
                [] { return QCursor::pos(); }, [] { return QGuiApplication::mouseButtons() != Qt::NoButton; },
                [] { return false; }, [](QPointF p) { return QRectF(87, 121, 87, 121).contains(p); }},
            clock);
    }

    // Moves the pointer to a point of the panel, lets the click-through see it, clicks there and waits
    // until the click has reached a window.
    void clickAt(QPoint local) {
        const QPoint global = panel.mapToGlobal(local);
        ASSERT_TRUE(
            xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}));
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return QCursor::pos() == global; }, 3000));
        clickThrough->step();
        (void)Platform::InputShape::get(panel); // a round trip: the region is set before the click
        const int before = clicksTaken();
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return clicksTaken() > before; }, 5000));
    }
    // Presses on the window beneath and on the stage, and clicks on a rail button.
    [[nodiscard]] int clicksTaken() const { return beneathPresses.presses + stagePresses.presses + railRuns; }

    Platform::ManualClock clock;
    QWidget beneath;
    PressCounter beneathPresses{beneath};
    StagePanel panel{QSizeF(260, 364)};
    PressCounter stagePresses{*panel.stage()};
    std::unique_ptr<ClickThrough> clickThrough;
    int railRuns = 0;
};

TEST_F(ClickThroughOnScreen, OnlyTheCharacterAndTheRailTakeClicksTheRestReachesTheWindowBeneath) {
    clickAt({60, 100}); // an empty part of the stage
    EXPECT_EQ(beneathPresses.presses, 1) << "the click went through the panel";
    EXPECT_EQ(stagePresses.presses, 0);
    const std::optional<QRegion> shape = Platform::InputShape::get(panel);
    ASSERT_TRUE(shape);
    EXPECT_EQ(*shape, QRegion(panel.rail()->buttonsRect().adjusted(-4, -4, 4, 4)));

    clickAt({130, 180}); // the character
    EXPECT_EQ(stagePresses.presses, 1) << "the character takes its click";
    EXPECT_EQ(beneathPresses.presses, 1);
    EXPECT_EQ(Platform::InputShape::get(panel), QRegion(panel.rect()));

    clickAt(panel.rail()->buttons()[1]->geometry().translated(panel.rail()->pos()).center());
    EXPECT_EQ(railRuns, 1) << "a rail button takes its click";
    EXPECT_EQ(beneathPresses.presses, 1);

    clickAt({250, 350}); // the empty bottom right
    EXPECT_EQ(beneathPresses.presses, 2);
}

TEST_F(ClickThroughOnScreen, APressOnTheCharacterRightAfterThePointerArrivesReachesThePanel) {
    // The input region holds the character's silhouette before the pointer is over it: the first press
    // is the panel's, though no step saw the pointer arrive.
    clickThrough = std::make_unique<ClickThrough>(
        panel,
        ClickThrough::Sources{
            [] { return QCursor::pos(); }, [] { return QGuiApplication::mouseButtons() != Qt::NoButton; },
            [] { return false; }, [](QPointF p) { return QRectF(87, 121, 87, 121).contains(p); },
            [] { return QRegion(87, 121, 87, 121); }},
        clock);
    const QPoint away = panel.mapToGlobal(QPoint(60, 60));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(away.x()), QString::number(away.y())}));
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return QCursor::pos() == away; }, 3000));
    clickThrough->step();
    const QPoint character = panel.mapToGlobal(QPoint(130, 180));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(character.x()),
                         QString::number(character.y()), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(
        tavrin::testing::waitUntil([&] { return stagePresses.presses + beneathPresses.presses > 0; }, 5000));
    EXPECT_EQ(stagePresses.presses, 1) << "the press on the character is the panel's";
    EXPECT_EQ(beneathPresses.presses, 0);
}

} // namespace
