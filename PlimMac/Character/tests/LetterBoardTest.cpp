// The letter shelf as a model (on Qt's offscreen windows): layout, slots and tiles, lifting, carrying
// and dropping, what a point hits, and when the shelf lets clicks through.

#include "PlimMac/Character/LetterBoard.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "testing/character/WalkingFakes.h"

#include <QWidget>
#include <gtest/gtest.h>

using tavrin::testing::FakeDesk;

namespace {

struct Shelf : ::testing::Test {
    Platform::ManualClock clock;
    FakeDesk desk;
    QWidget stage; // the character's panel, 260 × 364 with its middle at x 230
    LetterBoard board{desk, clock};

    Shelf() { stage.setGeometry(100, 1024 - 44 - 364, 260, 364); }
    void show(const char* word, double ppu = 100, double y = 300, QRectF keepClear = {}) {
        board.show(QString::fromUtf8(word), desk.screenList.front(), &stage, y, ppu, keepClear);
    }
};

} // namespace

TEST_F(Shelf, AWordStandsInTheMiddleSlotsWithAnEmptySlotAtEachEnd) {
    show("CAT");
    ASSERT_TRUE(board.isOut());
    EXPECT_EQ(board.names, (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("T")}));
    ASSERT_EQ(board.slots.size(), 5u);
    EXPECT_EQ(board.slotOf, (std::vector<std::optional<int>>{1, 2, 3}));
    EXPECT_EQ(board.outlineShown(), (std::vector<bool>{true, false, false, false, true}));
    EXPECT_TRUE(board.isSlotFree(0));
    EXPECT_FALSE(board.isSlotFree(2));
    EXPECT_FALSE(board.isSlotFree(5));
    // The shelf panel spans the screen at the bottom of the visible area, at most 620 high.
    EXPECT_EQ(board.shelfFrame(), QRectF(0, 40, 1280, 620));
    EXPECT_EQ(board.panel()->geometry(), QRect(0, 1024 - 40 - 620, 1280, 620));
    // Tile centres at the given height.
    EXPECT_DOUBLE_EQ(board.slotPosition(2).y(), 300);
    EXPECT_EQ(*board.tilePosition(1), board.slotPosition(2));
}

TEST_F(Shelf, TheShelfIsNeverAsLargeAsTheScreen) {
    // A small screen with nothing taking room from it: the shelf would be a frameless window of the
    // screen's size, which a window manager takes for a full-screen one and keeps above our windows.
    desk.screenList = {{QRectF(0, 0, 800, 600), QRectF(0, 0, 800, 600), 1}};
    stage.setGeometry(100, 600 - 8 - 364, 260, 364);
    show("CAT", 60);
    ASSERT_TRUE(board.isOut());
    EXPECT_EQ(board.shelfFrame(), QRectF(0, 0, 800, 599));
    EXPECT_NE(board.panel()->geometry().size(), QSize(800, 600));
}

TEST_F(Shelf, TilesAreSizedByTheCharactersScale) {
    struct Case {
        double ppu;
        QSizeF tile;
        double gap;
    };
    for (const Case& c : {Case{100, {40, 46}, 8}, Case{20, {21, 24}, 4}, Case{300, {62, 72}, 13}}) {
        show("HELLO", c.ppu);
        EXPECT_EQ(board.tile, c.tile) << c.ppu;
        EXPECT_DOUBLE_EQ(board.gap, c.gap) << c.ppu;
    }
    show("HELLO", 100);
    EXPECT_DOUBLE_EQ(board.shelfWidth(), 7 * 40 + 6 * 8);
    EXPECT_DOUBLE_EQ(board.slotPosition(1).x() - board.slotPosition(0).x(), 48);
}

TEST_F(Shelf, TheShelfStandsBesideTheCharacterAndKeepsOffTheEdges) {
    // In the left half: to the right, 1.6 units from its middle (230).
    show("HELLO");
    EXPECT_DOUBLE_EQ(board.slotPosition(0).x() - 20, 230 + 160);
    // In the right half: to the left, ending 1.6 units before its middle.
    stage.move(1000, stage.y());
    show("HELLO");
    EXPECT_DOUBLE_EQ(board.slotPosition(0).x() - 20, 1130 - 160 - 328);
    // Near the left edge: pushed in to 24 points from it.
    stage.move(-100, stage.y());
    desk.screenList.front().frame = QRectF(0, 0, 300, 1024);
    desk.screenList.front().visibleFrame = QRectF(0, 40, 300, 960);
    stage.move(200, stage.y());
    show("HI");
    EXPECT_DOUBLE_EQ(board.slotPosition(0).x() - 20, 24);
    // Wider than the screen less 48 points: it ends 24 points before the right edge.
    show("ABCDEFGHI");
    EXPECT_DOUBLE_EQ(board.slotPosition(10).x() + 20, 300 - 24);
}

TEST_F(Shelf, TheTilesKeepClearOfTheRail) {
    // The character in the right half (middle 1130): "HELLO" (328 wide, tiles 40 × 46 at height 300)
    // would stand at 642…970.
    stage.move(1000, stage.y());
    const struct {
        const char* what;
        QRectF rail;
        double start;
    } cases[] = {
        {"no rail", {}, 642},
        {"a rail under the row's right end: the row ends a gap (8) before it", {950, 250, 44, 180}, 614},
        {"a rail below the tiles' height", {950, 52, 44, 200}, 642},
        {"a rail just touching the row's end", {970, 250, 44, 180}, 642},
        {"no room before it: the row starts a gap after it", {300, 250, 400, 40}, 708},
        {"no room on either side: the row stays", {30, 250, 1200, 40}, 642},
    };
    for (const auto& c : cases) {
        show("HELLO", 100, 300, c.rail);
        EXPECT_DOUBLE_EQ(board.slotPosition(0).x() - 20, c.start) << c.what;
        EXPECT_DOUBLE_EQ(board.slotPosition(6).x() - board.slotPosition(0).x(), 6 * 48) << c.what;
    }
}

TEST_F(Shelf, LettersAreLookedUpOnTheShelfOnly) {
    show("ABBA");
    EXPECT_EQ(board.indexOfLetter(QStringLiteral("B")), 1);
    EXPECT_EQ(board.indexOfLetter(QStringLiteral("Z")), std::nullopt);
    board.liftTile(1);
    EXPECT_EQ(board.indexOfLetter(QStringLiteral("B")), 2);
    EXPECT_EQ(board.tilePosition(1), std::nullopt);
    board.liftTile(2); // one tile in the hand at a time is the walker's rule; the board takes it out
    EXPECT_EQ(board.indexOfLetter(QStringLiteral("B")), std::nullopt);
    board.hide();
    EXPECT_EQ(board.indexOfLetter(QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(board.slotPosition(0), QPointF());
    EXPECT_EQ(board.tilePosition(0), std::nullopt);
}

TEST_F(Shelf, PointsHitTilesAndFreeSlotsWithinTwoPoints) {
    show("AB");
    const QPointF slot0 = board.slotPosition(0), slot1 = board.slotPosition(1);
    using Kind = LetterBoard::Hit::Kind;
    struct Case {
        const char* name;
        QPointF at;
        std::optional<LetterBoard::Hit> hit;
    };
    const std::vector<Case> cases{
        {"a free slot's middle", slot0, LetterBoard::Hit{Kind::slot, 0}},
        {"a tile's middle", slot1, LetterBoard::Hit{Kind::tile, 0}},
        {"two points beyond a tile's edge", slot1 + QPointF(20 + 2, 0), LetterBoard::Hit{Kind::tile, 0}},
        {"three points beyond it, in the gap", slot1 + QPointF(20 + 3, 0), std::nullopt},
        {"two points above it", slot1 + QPointF(0, 23 + 2), LetterBoard::Hit{Kind::tile, 0}},
        {"three points above it", slot1 + QPointF(0, 23 + 3), std::nullopt},
        {"far from the shelf", QPointF(5, 900), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(board.hitTest(c.at), c.hit) << c.name;
    board.liftTile(0);
    EXPECT_EQ(board.hitTest(slot1), (LetterBoard::Hit{Kind::slot, 1})); // the carried tile is never hit
}

TEST_F(Shelf, ClicksGoThroughExceptOverSlots) {
    show("AB");
    std::vector<int> picked, slotted;
    board.onPick = [&](int t) { picked.push_back(t); };
    board.onSlot = [&](int s) { slotted.push_back(s); };
    EXPECT_TRUE(board.passesClicks());
    desk.pointerAt = board.slotPosition(1);
    clock.advanceSeconds(0.05);
    EXPECT_FALSE(board.passesClicks());
    // A press that began over a slot keeps the shelf taking events until the button is released.
    desk.pressed = true;
    desk.pointerAt = {5, 900};
    clock.advanceSeconds(0.1);
    EXPECT_FALSE(board.passesClicks());
    desk.pressed = false;
    clock.advanceSeconds(0.05);
    EXPECT_TRUE(board.passesClicks());

    board.clicked(desk.toQt(board.slotPosition(1)));
    board.clicked(desk.toQt(board.slotPosition(0)));
    board.clicked(desk.toQt(board.slotPosition(0) + QPointF(24, 0))); // between the slots: nothing
    EXPECT_EQ(picked, std::vector<int>{0});
    EXPECT_EQ(slotted, std::vector<int>{0});
}

TEST_F(Shelf, ACarriedTileTrailsTheHandAndSlidesIntoItsSlot) {
    show("AB");
    board.setHighlight(0, true);
    board.liftTile(0);
    ASSERT_TRUE(board.carriedPanel());
    EXPECT_TRUE(board.looks()[0].hidden);
    EXPECT_EQ(board.outlineShown()[1], true);
    EXPECT_EQ(board.carriedAt, board.slotPosition(1));
    const QPointF hand = board.slotPosition(1) + QPointF(100, 50);
    board.moveCarried(0, hand, 0.1);
    EXPECT_EQ(board.carriedAt, board.slotPosition(1) + QPointF(45, 22.5));
    EXPECT_DOUBLE_EQ(board.carriedAngle(), 0.1);
    EXPECT_EQ(board.carriedPanel()->size(), QSize(46 + 28, 46 + 28)); // the tile's larger side + 28
    EXPECT_LE(
        (QRectF(board.carriedPanel()->geometry()).center() - desk.toQt(board.carriedAt)).manhattanLength(),
        1);

    board.dropTile(0, 1); // the slot it came from is free again
    EXPECT_FALSE(board.carriedPanel());
    EXPECT_EQ(board.slotOf[0], 1);
    EXPECT_FALSE(board.looks()[0].hidden);
    EXPECT_FALSE(board.looks()[0].highlighted);
    EXPECT_EQ(board.outlineShown()[1], false);
    // It slides from where the hand held it into the slot in 0.22 s.
    const QPointF from = board.carriedAt - QPointF(board.shelfFrame().x(), board.shelfFrame().y());
    EXPECT_EQ(board.drawnCentre(0), from);
    clock.advanceSeconds(0.11);
    const QPointF half = board.drawnCentre(0);
    EXPECT_LT(half.x(), from.x());
    EXPECT_GT(half.x(), board.slots[1].x());
    clock.advanceSeconds(0.12);
    EXPECT_EQ(board.drawnCentre(0), board.slots[1]);

    // With less motion the tile is in its slot at once.
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    board.liftTile(1);
    board.moveCarried(1, {900, 600}, 0);
    board.dropTile(1, 3);
    EXPECT_EQ(board.drawnCentre(1), board.slots[3]);
    Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
    board.dropTile(0, 3); // not carried, slot taken: nothing
    EXPECT_EQ(board.slotOf[0], 1);
}

TEST_F(Shelf, HidingPutsEverythingAwayAndANewWordStartsClean) {
    show("AB");
    board.liftTile(0);
    board.hide();
    EXPECT_FALSE(board.isOut());
    EXPECT_FALSE(board.carriedPanel());
    EXPECT_TRUE(board.names.isEmpty() && board.slots.empty() && board.slotOf.empty());
    show("XYZ");
    EXPECT_EQ(board.slotOf, (std::vector<std::optional<int>>{1, 2, 3}));
    EXPECT_FALSE(board.carriedPanel());
    // Showing a word replaces the one that is out.
    show("Q");
    EXPECT_EQ(board.names, QStringList{QStringLiteral("Q")});
    EXPECT_EQ(board.slots.size(), 3u);
}
