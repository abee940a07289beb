// Card panels without a display: where cards go, and opening, refreshing, closing and releasing.

#include "PlimMac/Panels/GlassPanel.h"

#include "Platform/Clock/ManualClock.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

namespace {

CardMaker plainCard(QSize size, int* askedMaxHeight = nullptr) {
    return [size, askedMaxHeight](int maxHeight) {
        if (askedMaxHeight)
            *askedMaxHeight = maxHeight;
        return CardView{std::make_unique<QLabel>(QStringLiteral("card")), size, QMargins(4, 2, 4, 6)};
    };
}

} // namespace

TEST(GlassPanelPlacement, BesideOrUnderTheAnchorAndKeptOnScreen) {
    struct Case {
        const char* what;
        QSize card;
        QRect anchor;
        bool under;
        QRect expected;
        QMargins room{};   // the shadow's room around the card, which stays on screen too
        QRect keepClear{}; // what a card under the anchor must not cover (the stage)
    };
    const QMargins shadow(24, 12, 24, 36);
    const QRect visible(0, 30, 1440, 870); // a panel along the top
    const std::vector<Case> cases{
        {"left of the character, bottoms 6 apart",
         {300, 400},
         {1100, 500, 260, 364},
         false,
         {792, 458, 300, 400}},
        {"a character at the left edge: to its right",
         {300, 400},
         {20, 500, 260, 364},
         false,
         {288, 458, 300, 400}},
        {"under the status icon, centred", {300, 400}, {700, 40, 24, 24}, true, {562, 70, 300, 400}},
        {"an icon at the top right: pushed left", {300, 400}, {1410, 40, 24, 24}, true, {1132, 70, 300, 400}},
        {"taller than the room: 8 from the top",
         {300, 900},
         {1100, 500, 260, 364},
         false,
         {792, 38, 300, 900}},
        {"wider than the room: 8 from the right", {1500, 400}, {700, 40, 24, 24}, true, {-68, 70, 1500, 400}},
        {"an anchor above the visible area: 8 inside",
         {300, 400},
         {700, 2, 24, 24},
         true,
         {562, 38, 300, 400}},
        {"an icon at the top right, with shadow room: the shadow stays on screen",
         {300, 400},
         {1410, 40, 24, 24},
         true,
         {1116, 70, 300, 400},
         shadow},
        {"taller than the room, with shadow room: its room from the top",
         {300, 900},
         {1100, 500, 260, 364},
         false,
         {792, 42, 300, 900},
         shadow},
        {"a character at the bottom, with shadow room: the bottom shadow stays on screen",
         {300, 400},
         {1100, 520, 260, 380},
         false,
         {792, 464, 300, 400},
         shadow},
        {"a character at the left edge, with shadow room: its room from the left",
         {300, 400},
         {-300, 500, 290, 364},
         false,
         {24, 458, 300, 400},
         shadow},
    };
    // The stage on the right, under the icon's column and high enough for the card to reach it.
    const QRect stage(1172, 400, 260, 364);
    const std::vector<Case> clear{
        {"under an icon above the stage: left of the stage",
         {300, 400},
         {1410, 40, 24, 24},
         true,
         {864, 70, 300, 400},
         {},
         stage},
        {"the same with shadow room: 8 between card and stage all the same",
         {300, 400},
         {1410, 40, 24, 24},
         true,
         {864, 70, 300, 400},
         shadow,
         stage},
        {"a stage at the left edge: right of the stage",
         {300, 400},
         {20, 40, 24, 24},
         true,
         {276, 70, 300, 400},
         {},
         {8, 100, 260, 364}},
        {"a card that misses the stage stays under the icon",
         {300, 300},
         {700, 40, 24, 24},
         true,
         {562, 70, 300, 300},
         {},
         stage},
        {"no room on either side: it stays",
         {700, 400},
         {700, 40, 24, 24},
         true,
         {362, 70, 700, 400},
         {},
         {600, 100, 260, 364}},
        {"beside the anchor the stage is the anchor: nothing moves",
         {300, 400},
         {1100, 500, 260, 364},
         false,
         {792, 458, 300, 400},
         {},
         {1100, 500, 260, 364}},
    };
    for (const std::vector<Case>* table : {&cases, &clear})
        for (const Case& c : *table)
            EXPECT_EQ(GlassPanel::placement(c.card, c.anchor, c.under, visible, c.room, c.keepClear),
                      c.expected)
                << c.what;
}

TEST(GlassPanel, OpensClosesOnceAndRefreshesInPlace) {
    GlassPanel card;
    int closes = 0;
    card.onClose = [&] { ++closes; };
    card.close();
    EXPECT_EQ(closes, 0) << "closing a closed card does nothing";
    card.refreshCard(plainCard({100, 100}));
    EXPECT_EQ(card.panel(), nullptr);

    int maxHeight = 0;
    const QRect anchor(500, 300, 200, 280);
    card.showCard(plainCard({200, 150}, &maxHeight), anchor, false);
    ASSERT_TRUE(card.isOpen());
    EXPECT_EQ(maxHeight, GlassPanel::visibleFrame(anchor).height() - 16);
    const QRect placed = card.panel()->cardGeometry();
    EXPECT_EQ(placed, GlassPanel::placement({200, 150}, anchor, false, GlassPanel::visibleFrame(anchor),
                                            QMargins(4, 2, 4, 6)));
    EXPECT_EQ(card.panel()->geometry(), placed.marginsAdded(QMargins(4, 2, 4, 6)));
    EXPECT_GE(card.monitorCount(), 1u);

    card.refreshCard(plainCard({240, 90}));
    EXPECT_EQ(card.panel()->cardGeometry(), QRect(placed.topLeft(), QSize(240, 90))) << "left and top kept";
    const QRect visible = card.panel()->screen()->availableGeometry();
    card.refreshCard(plainCard({240, visible.height() - 16}));
    EXPECT_EQ(card.panel()->cardGeometry(), QRect(placed.x(), visible.y() + 8, 240, visible.height() - 16))
        << "a card grown past the visible bottom rises as far as it must";
    card.refreshCard(plainCard({240, 90}));

    CardPanel* window = card.panel();
    card.showCard(plainCard({200, 150}), anchor, false);
    EXPECT_EQ(card.panel(), window) << "the window is kept for every opening";
    EXPECT_LE(card.monitorCount(), 2u);

    card.close();
    card.close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(card.isOpen());
    EXPECT_EQ(card.monitorCount(), 0u);
    EXPECT_FALSE(card.panel()->isVisible());
}

TEST(GlassPanel, OpenCardsAreListedUntilTheyCloseOrGo) {
    GlassPanel first;
    auto second = std::make_unique<GlassPanel>();
    EXPECT_TRUE(GlassPanel::openCardFrames().empty());
    first.showCard(plainCard({200, 150}), QRect(500, 300, 200, 280), false);
    second->showCard(plainCard({120, 100}), QRect(100, 200, 200, 280), true);
    first.showCard(plainCard({200, 150}), QRect(500, 300, 200, 280), false); // re-opened: listed once
    EXPECT_EQ(GlassPanel::openCardFrames(),
              (std::vector<QRect>{first.panel()->cardGeometry(), second->panel()->cardGeometry()}));
    first.close();
    EXPECT_EQ(GlassPanel::openCardFrames(), std::vector<QRect>{second->panel()->cardGeometry()});
    second.reset(); // destroyed while open
    EXPECT_TRUE(GlassPanel::openCardFrames().empty());
}

// A closed card's window (and the content in it) is destroyed kReleaseAfter after the card closed, unless
// the card opened again before; a later opening makes the window again with its maker's content.
TEST(GlassPanel, AClosedCardsWindowGoesAfterAWhileAndAReopeningMakesItAgain) {
    Platform::ManualClock clock;
    GlassPanel card(nullptr, clock);
    int released = 0;
    QObject::connect(&card, &GlassPanel::released, [&] { ++released; });
    int made = 0;
    const CardMaker maker = [&made](int) {
        ++made;
        return CardView{std::make_unique<QLabel>(QStringLiteral("state %1").arg(made)), QSize(200, 150)};
    };
    const QRect anchor(500, 300, 200, 280);
    const double wait = std::chrono::duration<double>(GlassPanel::kReleaseAfter).count();
    const auto shown = [&card] {
        const auto* label = card.panel() ? qobject_cast<QLabel*>(card.panel()->content()) : nullptr;
        return label ? label->text() : QString();
    };

    card.showCard(maker, anchor, false);
    QPointer<CardPanel> window = card.panel();
    clock.advanceSeconds(2 * wait);
    EXPECT_EQ(card.panel(), window) << "an open card keeps its window";

    card.close();
    clock.advanceSeconds(wait - 1);
    card.showCard(maker, anchor, false); // opened again before its window went
    EXPECT_EQ(card.panel(), window);
    clock.advanceSeconds(2);
    ASSERT_EQ(card.panel(), window) << "the earlier close's release does not reach the card opened again";
    EXPECT_EQ(shown(), QStringLiteral("state 2"));

    card.close();
    QPointer<QWidget> content = card.panel()->content();
    clock.advanceSeconds(wait - 0.1);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(released, 0);
    clock.advanceSeconds(0.1);
    EXPECT_FALSE(window) << "the window is destroyed";
    EXPECT_FALSE(content) << "with its content";
    EXPECT_EQ(card.panel(), nullptr);
    EXPECT_EQ(released, 1);
    clock.advanceSeconds(2 * wait);
    EXPECT_EQ(released, 1) << "released once";

    card.showCard(maker, anchor, false);
    ASSERT_NE(card.panel(), nullptr) << "made again";
    EXPECT_TRUE(card.isOpen());
    EXPECT_EQ(card.panel()->cardGeometry(), GlassPanel::placement({200, 150}, anchor, false,
                                                                  GlassPanel::visibleFrame(anchor)));
    EXPECT_EQ(shown(), QStringLiteral("state 3")) << "with what its maker makes now";

    card.close();
    auto gone = std::make_unique<GlassPanel>(nullptr, clock);
    gone->showCard(maker, anchor, false);
    gone->close();
    gone.reset(); // destroyed with its release still to come
    clock.advanceSeconds(wait);
    EXPECT_EQ(card.panel(), nullptr);
    EXPECT_EQ(released, 2);
}
