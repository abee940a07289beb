// The stage's input (StageView), its buttons (RailButton, RailStack) and the click-through rule
// (ClickThrough), offscreen.
#include "Platform/Clock/ManualClock.h"
#include "PlimMac/Shell/ClickThrough.h"
#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/StagePanel.h"
#include "PlimMac/Shell/StageView.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A stage view that records what its callbacks were told.
struct RecordedStage {
    explicit RecordedStage(Platform::Clock& clock)
        : view(clock) {
        panel.move(100, 100);
        view.watch(panel.stage());
        view.onClick = [this] { told.push_back("click"); };
        view.onDoubleClick = [this] { told.push_back("double"); };
        view.onDrag = [this](bool on) { told.push_back(on ? "drag" : "drop"); };
        view.onSwipe = [this](int step) { told.push_back(step > 0 ? "next" : "previous"); };
        view.onResize = [this](double f) { factors.push_back(f); };
        view.onMenu = [this] { told.push_back("card"); };
        view.menuForStage = [this] {
            told.push_back("menu");
            return std::make_unique<QMenu>();
        };
    }
    StagePanel panel{QSizeF(260, 364)};
    StageView view;
    std::vector<std::string> told;
    std::vector<double> factors;
};

TEST(StageView, APressThatMovesLessThanFourPointsIsAClickAndFourStartADragThatMovesThePanel) {
    Platform::ManualClock clock;
    RecordedStage stage(clock);
    stage.view.press({200, 200}, 1);
    stage.view.moveTo({203, 200});
    stage.view.release();
    EXPECT_EQ(stage.told, (std::vector<std::string>{"click"}));
    EXPECT_EQ(stage.panel.pos(), QPoint(100, 100));

    stage.told.clear();
    stage.view.press({200, 200}, 1);
    stage.view.moveTo({202, 198}); // 2 right and 2 up: 4 in all
    EXPECT_TRUE(stage.view.dragging());
    EXPECT_EQ(stage.panel.pos(), QPoint(102, 98));
    stage.view.moveTo({250, 150});
    EXPECT_EQ(stage.panel.pos(), QPoint(150, 50)) << "the panel follows the pointer exactly";
    stage.view.release();
    EXPECT_EQ(stage.told, (std::vector<std::string>{"drag", "drop"}));

    // A double click: a click at the first release, the hang-up at the second press, nothing after.
    stage.told.clear();
    stage.view.press({150, 150}, 1);
    stage.view.release();
    stage.view.press({150, 150}, 2);
    stage.view.release();
    EXPECT_EQ(stage.told, (std::vector<std::string>{"click", "double"}));

    // A move without a press does nothing.
    stage.told.clear();
    stage.view.moveTo({400, 400});
    EXPECT_TRUE(stage.told.empty());
    EXPECT_EQ(stage.panel.pos(), QPoint(150, 50));
}

// A press judged where it lands: the character (a 40-point square at the stage's middle) may have moved
// away since the panel's input region let the press in.
TEST(StageView, APressCountsOnlyOverTheCharacterAtTheMomentOfThePress) {
    Platform::ManualClock clock;
    RecordedStage stage(clock);
    QRectF character(110, 162, 40, 40);
    stage.view.hitsCharacter = [&character](QPointF p) { return character.contains(p); };
    QWidget* view = stage.panel.stage();
    view->resize(260, 364);
    const auto send = [view](QEvent::Type type, Qt::MouseButton button, QPointF at) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    struct Case {
        const char* what;
        Qt::MouseButton button;
        QPointF at;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"a left press on the character", Qt::LeftButton, {130, 182}, {"click"}},
        {"a left press beside it", Qt::LeftButton, {20, 20}, {}},
        {"a right press on the character", Qt::RightButton, {130, 182}, {"card"}},
        {"a right press beside it", Qt::RightButton, {240, 340}, {}},
    };
    for (const Case& c : cases) {
        stage.told.clear();
        send(QEvent::MouseButtonPress, c.button, c.at);
        send(QEvent::MouseButtonRelease, c.button, c.at);
        EXPECT_EQ(stage.told, c.told) << c.what;
    }
    // The character walks off between the press that let the pointer in and the next press.
    stage.told.clear();
    send(QEvent::MouseButtonPress, Qt::LeftButton, {130, 182});
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {130, 182});
    character.moveLeft(200);
    send(QEvent::MouseButtonPress, Qt::LeftButton, {130, 182});
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {130, 182});
    EXPECT_EQ(stage.told, (std::vector<std::string>{"click"})) << "the second press found no character";
}

TEST(StageView, ScrollingWithCtrlResizesAndAHorizontalGestureSwipesOnce) {
    Platform::ManualClock clock;
    RecordedStage stage(clock);
    stage.view.scroll({0, 10}, true, true, Qt::NoScrollPhase); // touchpad, 10 points
    stage.view.scroll({0, 1}, false, true, Qt::NoScrollPhase); // one wheel notch
    stage.view.magnify(0.1);
    ASSERT_EQ(stage.factors.size(), 3u);
    EXPECT_DOUBLE_EQ(stage.factors[0], 1.04);
    EXPECT_DOUBLE_EQ(stage.factors[1], 1.04);
    EXPECT_DOUBLE_EQ(stage.factors[2], 1.1);

    // Without Ctrl a wheel does nothing; a touchpad gesture summing to −80 swipes +1 once.
    stage.view.scroll({-200, 0}, false, false, Qt::NoScrollPhase);
    EXPECT_TRUE(stage.told.empty());
    for (int i = 0; i < 4; ++i)
        stage.view.scroll({-20, 0}, true, false, i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate);
    for (int i = 0; i < 4; ++i)
        stage.view.scroll({-40, 0}, true, false, Qt::ScrollUpdate);
    EXPECT_EQ(stage.told, (std::vector<std::string>{"next"}));
    // A new gesture may swipe again; without phases (X11) a pause of more than 0.3 s begins one.
    stage.view.scroll({50, 0}, true, false, Qt::ScrollBegin);
    stage.view.scroll({30, 0}, true, false, Qt::ScrollUpdate);
    clock.advanceSeconds(0.2);
    stage.view.scroll({30, 0}, true, false, Qt::NoScrollPhase); // the same gesture
    clock.advanceSeconds(0.5);
    stage.view.scroll({70, 0}, true, false, Qt::NoScrollPhase);
    EXPECT_EQ(stage.told, (std::vector<std::string>{"next", "previous", "previous"}));
}

TEST(StageView, ARightClickOpensTheCardAndWithAltTheClassicMenu) {
    Platform::ManualClock clock;
    RecordedStage stage(clock);
    stage.view.rightPress({10, 10}, false);
    stage.view.rightPress({10, 10}, true);
    stage.view.onMenu = nullptr;
    stage.view.rightPress({10, 10}, false);
    EXPECT_EQ(stage.told, (std::vector<std::string>{"card", "menu", "menu"}));
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

TEST(RailStack, LaysOutItsButtonsEightApartAndFadesOnlyForChangesAboveAHundredth) {
    Platform::ManualClock clock;
    int ran = 0;
    std::vector<RailButton*> buttons;
    for (int i = 0; i < 4; ++i)
        buttons.push_back(new RailButton(QStringLiteral("mic"), QStringLiteral("b"), QStringLiteral("t"),
                                         i == 3, [&ran] { ++ran; }));
    RailStack column(buttons, true, 0.5, clock);
    EXPECT_EQ(RailStack::buttonsSize(4, true), QSize(32, 152));
    EXPECT_EQ(RailStack::buttonsSize(4, false), QSize(152, 32));
    EXPECT_EQ(RailStack::buttonsSize(0, false), QSize(0, 32));
    column.placeButtonsAt({8, 200});
    EXPECT_EQ(column.buttonsRect(), QRect(8, 200, 32, 152));
    EXPECT_EQ(buttons[1]->geometry().top() - buttons[0]->geometry().bottom() - 1, 8);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(buttons[3]->filled());

    column.fadeTo(0.505);
    EXPECT_DOUBLE_EQ(column.targetOpacity(), 0.5);
    column.fadeTo(1.0);
    EXPECT_DOUBLE_EQ(column.targetOpacity(), 1.0);
    clock.advanceSeconds(0.1);
    EXPECT_GT(column.opacity(), 0.5);
    EXPECT_LT(column.opacity(), 1.0);
    clock.advanceSeconds(0.2);
    EXPECT_DOUBLE_EQ(column.opacity(), 1.0);
}

// The panel at (100, 100), 260 × 364, with its rail and hover bar; the "character" is the middle third.
class ClickThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel.move(100, 100);
        std::vector<RailButton*> rail, hover;
        for (int i = 0; i < 4; ++i) {
            rail.push_back(new RailButton(QStringLiteral("mic"), {}, {}, false, {}));
            hover.push_back(new RailButton(QStringLiteral("mic"), {}, {}, false, {}));
        }
        panel.setRail(new RailStack(rail, true, 0.5, clock));
        panel.setHoverBar(new RailStack(hover, false, 0.0, clock));
        clickThrough = std::make_unique<ClickThrough>(
            panel,
            ClickThrough::Sources{[this] { return pointer; }, [this] { return held; },
                                  [this] { return bookOpen; },
                                  [](QPointF p) { return QRectF(87, 121, 87, 121).contains(p); }},
            clock);
    }
    // A point of the panel on the screen.
    static QPoint at(int x, int y) { return {100 + x, 100 + y}; }
    void stepAndSettle() {
        clickThrough->step();
        clock.advanceSeconds(0.5);
    }

    Platform::ManualClock clock;
    StagePanel panel{QSizeF(260, 364)};
    std::unique_ptr<ClickThrough> clickThrough;
    QPoint pointer{0, 0};
    bool held = false;
    bool bookOpen = false;
};

TEST_F(ClickThroughTest, TheLayoutPutsTheRailBottomLeftAndTheHoverBarTopRight) {
    EXPECT_EQ(panel.rail()->buttonsRect(), QRect(8, 364 - 8 - 152, 32, 152));
    EXPECT_EQ(panel.hoverBar()->buttonsRect(), QRect(260 - 8 - 152, 8, 152, 32));
    panel.resizeStage(QSizeF(300, 420));
    EXPECT_EQ(panel.hoverBar()->buttonsRect().topRight(), QPoint(300 - 9, 8)) << "corners are kept";
}

TEST_F(ClickThroughTest, OnlyTheCharacterTheRailAndTheHoverBarTakeTheMouse) {
    const QRegion railOnly(panel.rail()->buttonsRect().adjusted(-4, -4, 4, 4));
    const QRegion whole(panel.rect());
    const struct {
        QPoint pointer;
        bool takes;
        const char* where;
    } cases[] = {
        {{5, 5}, false, "outside the panel"},
        {at(60, 100), false, "an empty part of the stage"},
        {at(130, 180), true, "the character"},
        {at(20, 300), true, "a rail button"},
        {at(4 + 1, 300), true, "4 points beside the rail"},
        {at(120, 20), true, "the hover bar"},
        {at(250, 300), false, "the empty bottom right"},
    };
    for (const auto& c : cases) {
        pointer = c.pointer;
        clickThrough->step();
        EXPECT_EQ(clickThrough->takesMouse(), c.takes) << c.where;
        EXPECT_EQ(panel.inputRegion(), c.takes ? whole : railOnly) << c.where;
    }
}

TEST_F(ClickThroughTest, TheBarsShowWhileThePointerIsOverThePanelAndADragIsLeftAlone) {
    pointer = {5, 5};
    stepAndSettle();
    EXPECT_DOUBLE_EQ(panel.rail()->opacity(), 0.5);
    EXPECT_DOUBLE_EQ(panel.hoverBar()->opacity(), 0.0);
    bookOpen = true;
    stepAndSettle();
    EXPECT_DOUBLE_EQ(panel.rail()->opacity(), 1.0) << "the rail stays up while the book is open";
    EXPECT_DOUBLE_EQ(panel.hoverBar()->opacity(), 0.0);
    bookOpen = false;
    pointer = at(60, 100);
    stepAndSettle();
    EXPECT_DOUBLE_EQ(panel.rail()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(panel.hoverBar()->opacity(), 1.0);

    // Pressed on the character and dragged off it: the panel keeps the mouse until the release.
    pointer = at(130, 180);
    clickThrough->step();
    ASSERT_TRUE(clickThrough->takesMouse());
    held = true;
    pointer = {5, 5};
    stepAndSettle();
    EXPECT_TRUE(clickThrough->takesMouse());
    EXPECT_DOUBLE_EQ(panel.hoverBar()->opacity(), 1.0);
    held = false;
    stepAndSettle();
    EXPECT_FALSE(clickThrough->takesMouse());
    EXPECT_DOUBLE_EQ(panel.hoverBar()->opacity(), 0.0);
}

TEST_F(ClickThroughTest, StepsThirtyTimesASecondOnceStarted) {
    pointer = at(130, 180);
    clock.advanceSeconds(1);
    EXPECT_FALSE(clickThrough->takesMouse());
    clickThrough->start();
    clickThrough->start();
    clock.advanceSeconds(1.0 / 30 + 0.001);
    EXPECT_TRUE(clickThrough->takesMouse());
    EXPECT_EQ(clickThrough->rate(), 30);
}

// Far from the panel the pointer is looked at ten times a second; near it, thirty.
TEST_F(ClickThroughTest, APointerFarAwayIsLookedAtLessOften) {
    pointer = {1000, 900}; // more than 400 points right of and below the panel
    clickThrough->start();
    clock.advanceSeconds(0.05);
    EXPECT_EQ(clickThrough->rate(), 10);
    pointer = at(130, 180);
    clock.advanceSeconds(0.1);
    EXPECT_TRUE(clickThrough->takesMouse());
    EXPECT_EQ(clickThrough->rate(), 30);
    pointer = at(260 + 399, 180); // just near
    clock.advanceSeconds(0.05);
    EXPECT_EQ(clickThrough->rate(), 30);
    EXPECT_FALSE(clickThrough->takesMouse());
}

} // namespace
