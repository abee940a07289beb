// Our windows on a desktop as a user sees it: a private 1920 × 1080 X server with a window manager,
// with and without a compositing manager (testing/PrivateDesktop.h). A green window fills the screen
// beneath ours; what a user would see is read back from the screen.
//
// - a card shows the desktop just outside its rounded corner and in the room for its shadow;
// - every card window lies inside the screen, also a card taller than the screen and one under an
//   icon in the screen's corner;
// - a card capped to the screen, which scrolls inside, keeps all four corners round and its shadow
//   wherever it is scrolled to;
// - the chat book shows the desktop just outside its rounded corner and in the room for its shadow;
// - the stage shows the desktop beside the character, the character where it stands;
// - the marker that circles a point shows its ring and nothing of the box around it;
// - the letter shelf shows the desktop beside its slots and tiles; its free slots take clicks, and
//   clicks elsewhere reach the desktop from the first, also under a carried tile, which shows the
//   desktop around it;
// - the pair window, framed by the window manager, opens centred frame and all and takes the keyboard;
// - the cut of the windows follows a compositor that starts and stops.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/QuickStage.h"
#include "Platform/Window/Compositor.h"
#include "Platform/Window/InputShape.h"
#include "Platform/Window/X11Connection.h"
#include "PlimMac/Character/LetterBoard.h"
#include "PlimMac/Computer/ScreenMarker.h"
#include "PlimMac/Link/PairWindow.h"
#include "PlimMac/Panels/CardPresenter.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Shell/StagePanel.h"
#include "PlimMac/Shell/StageShape.h"
#include "testing/PressCounter.h"
#include "testing/PrivateDesktop.h"
#include "testing/Waits.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <xcb/shape.h>
#include <xcb/xcb.h>

using namespace Platform::Scene;

namespace {

constexpr int kWait = 20000; // milliseconds, for the sanitizer build on a busy machine

// Keeps what the screen shows in `area` as `name` in $TAVRIN_TEST_PICTURES, when that is set.
void keep(const QRect& area, const QString& name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage()
            .save(folder + QLatin1Char('/') + name);
}

QColor onScreen(QPoint at) {
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

// The backdrop's green, a little darkened at most (a soft shadow over it).
bool desktopShows(const QColor& c) {
    return c.green() > 150 && c.red() < 110 && c.blue() < 110;
}

// Waits until the screen shows the desktop at `at` (or, with `desktop` false, anything else).
bool waitForDesktopAt(QPoint at, bool desktop = true) {
    return tavrin::testing::waitUntil([&] { return desktopShows(onScreen(at)) == desktop; }, kWait);
}

// Waits until the screen shows something light at `at` (a card's glass, the character's white), not the
// desktop's green nor the black of a window mapped before its first picture.
bool waitForLightAt(QPoint at) {
    return tavrin::testing::waitUntil([&] { return onScreen(at).red() > 150; }, kWait);
}

const char* kCard = R"(
import QtQuick
import Tavrin.Glass
Item {
    id: root
    property int tall: 200
    property bool striped: false
    implicitWidth: 300
    implicitHeight: tall
    GlassCard { anchors.fill: parent; cornerRadius: 26 }
    // Bands across the whole card, its corners included: content a scroll can bring under a corner.
    Repeater {
        model: striped ? Math.ceil(tall / 60) : 0
        Rectangle { y: index * 60; width: root.width; height: 30; color: Qt.rgba(0.1, 0.1, 0.3, 0.3) }
    }
}
)";

class OnTheDesktop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        desktop = tavrin::testing::PrivateDesktop::current();
        ASSERT_NE(desktop, nullptr);
        ASSERT_TRUE(GetParam() ? desktop->startCompositor() : desktop->stopCompositor());
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] { return Platform::Compositor::shared().active() == GetParam(); }, kWait));
        backdrop.setWindowFlags(Qt::FramelessWindowHint);
        backdrop.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0, 200, 0));
        backdrop.setPalette(palette);
        // A pixel short of the whole screen: the window manager would take a frameless window of the
        // screen's size for a full-screen one and keep it above ours.
        backdrop.setGeometry(0, 0, 1920, 1079);
        backdrop.show();
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return backdrop.windowHandle()->isExposed(); }, kWait));
        ASSERT_TRUE(waitForDesktopAt({960, 540}));

        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("Card.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kCard);
        file.close();
        source = QUrl::fromLocalFile(file.fileName());
    }
    void TearDown() override { card.close(); }

    void open(int tall, const QRect& anchor, bool under, bool striped = false) {
        card.showCard(CardPresenter::qmlCard(
                          source, {{QStringLiteral("tall"), tall}, {QStringLiteral("striped"), striped}}),
                      anchor, under);
        ASSERT_TRUE(
            tavrin::testing::waitUntil([&] { return card.panel()->windowHandle()->isExposed(); }, kWait));
    }
    [[nodiscard]] QString mode() const {
        return GetParam() ? QStringLiteral("composited") : QStringLiteral("plain");
    }

    tavrin::testing::PrivateDesktop* desktop = nullptr;
    QWidget backdrop;
    QTemporaryDir dir;
    QUrl source;
    GlassPanel card;
};

TEST_P(OnTheDesktop, ACardShowsTheDesktopOutsideItsRoundedCorner) {
    open(200, QRect(1500, 600, 260, 364), false);
    const QRect frame = card.panel()->cardGeometry();
    EXPECT_EQ(card.panel()->cutToCard(), !GetParam());
    // Inside the card the glass is light; just outside its rounded corner, and in the room for its
    // shadow beside it, the desktop shows (under a faint shadow at most), neither white nor black.
    EXPECT_TRUE(waitForLightAt(frame.center())) << "the card's glass lightens what lies beneath";
    EXPECT_TRUE(waitForDesktopAt(frame.topLeft() + QPoint(2, 2))) << "outside the top-left corner";
    EXPECT_TRUE(waitForDesktopAt(frame.bottomRight() - QPoint(2, 2))) << "outside the bottom-right corner";
    EXPECT_TRUE(waitForDesktopAt(QPoint(frame.left() - 16, frame.center().y()))) << "the shadow's room";
    const QRect window = card.panel()->geometry();
    keep(window.adjusted(-20, -20, 20, 20), QStringLiteral("card-%1.png").arg(mode()));
}

TEST_P(OnTheDesktop, EveryCardWindowLiesInsideTheScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        int tall;
        QRect anchor;
        bool under;
    };
    const Case cases[] = {
        {"a card taller than the screen beside the stage", 3000, QRect(1640, 700, 260, 364), false},
        {"a card under an icon in the screen's top-right corner", 400, QRect(1896, 0, 24, 24), true},
        {"a card under an icon in the screen's top-left corner", 400, QRect(0, 0, 24, 24), true},
    };
    for (const Case& c : cases) {
        open(c.tall, c.anchor, c.under);
        const CardPanel& panel = *card.panel();
        EXPECT_TRUE(available.contains(panel.geometry()))
            << c.name << ": " << panel.geometry().x() << "," << panel.geometry().y() << " "
            << panel.geometry().width() << "×" << panel.geometry().height();
        // The frame as the window manager reports it, once it has framed the window.
        EXPECT_TRUE(
            tavrin::testing::waitUntil([&] { return available.contains(panel.frameGeometry()); }, kWait))
            << c.name;
        EXPECT_TRUE(available.contains(panel.cardGeometry().marginsAdded(QMargins(8, 8, 8, 8)))) << c.name;
        card.close();
    }
}

TEST_P(OnTheDesktop, ACappedCardKeepsItsRoundedCornersAndShadowWhereverItScrolls) {
    open(3000, QRect(1500, 600, 260, 364), false, true);
    const auto* view = qobject_cast<QQuickWidget*>(card.panel()->content());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return view->rootObject() != nullptr; }, kWait));
    auto* scroll = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("cardScroll"));
    ASSERT_NE(scroll, nullptr);
    const QRect frame = card.panel()->cardGeometry();
    ASSERT_LT(frame.height(), 1080) << "capped";
    const int end = static_cast<int>(scroll->property("contentHeight").toDouble() - scroll->height());
    for (const int at : {0, end / 2, end}) {
        ASSERT_TRUE(scroll->setProperty("contentY", at));
        ASSERT_EQ(scroll->property("contentY").toInt(), at);
        const std::string where = "scrolled to " + std::to_string(at);
        // Once the screen shows the scroll: a band's middle and the gap under it, in the card's middle.
        const int band = frame.height() / 2 + (15 - (frame.height() / 2 + at) % 60 + 60) % 60;
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] {
                return onScreen(frame.topLeft() + QPoint(frame.width() / 2, band)).red() < 160 &&
                       onScreen(frame.topLeft() + QPoint(frame.width() / 2, band + 30)).red() > 170;
            },
            kWait))
            << where;
        // Just outside each rounded corner the desktop shows; a little further in, the card.
        const struct {
            const char* name;
            QPoint corner;
            QPoint inward;
        } corners[] = {
            {"top left", frame.topLeft(), {1, 1}},
            {"top right", frame.topRight(), {-1, 1}},
            {"bottom left", frame.bottomLeft(), {1, -1}},
            {"bottom right", frame.bottomRight(), {-1, -1}},
        };
        for (const auto& c : corners) {
            EXPECT_TRUE(waitForDesktopAt(c.corner + c.inward * 2))
                << "outside the " << c.name << " corner, " << where;
            EXPECT_TRUE(waitForDesktopAt(c.corner + c.inward * 14, false))
                << "inside the " << c.name << " corner, " << where;
        }
        // Under a compositor the shadow lies under the card's bottom edge; without one the window is cut
        // to the card and the desktop shows there as it is.
        const QPoint below(frame.center().x(), frame.bottom() + 10);
        EXPECT_TRUE(tavrin::testing::waitUntil(
            [&] {
                const QColor c = onScreen(below);
                return desktopShows(c) && (c.green() < 190) == GetParam();
            },
            kWait))
            << "under the bottom edge, " << where << ": " << onScreen(below).name().toStdString();
        const QRect window = card.panel()->geometry();
        keep(window.adjusted(-20, 0, 20, 0), QStringLiteral("capped-card-%1-%2.png").arg(mode()).arg(at));
    }
}

TEST_P(OnTheDesktop, TheChatBookShowsTheDesktopOutsideItsRoundedCorner) {
    Platform::ManualClock clock;
    ChatWindow chat(clock);
    const QRect target(1300, 300, 360, 460);
    chat.open(std::nullopt, target);
    clock.advanceSeconds(1);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return chat.panel()->windowHandle()->isExposed(); }, kWait));
    const QRect frame = chat.cardFrame();
    EXPECT_TRUE(waitForDesktopAt(frame.center(), false)) << "the book's paper";
    EXPECT_TRUE(waitForDesktopAt(frame.topLeft() + QPoint(1, 1))) << "outside the top-left corner";
    EXPECT_TRUE(waitForDesktopAt(frame.bottomRight() - QPoint(1, 1))) << "outside the bottom-right corner";
    EXPECT_TRUE(waitForDesktopAt(QPoint(frame.left() - 16, frame.center().y()))) << "the shadow's room";
    const QRect window = chat.panel()->geometry();
    keep(window.adjusted(-20, -20, 20, 20), QStringLiteral("chat-book-%1.png").arg(mode()));
}

// A stage with a box in its middle, on a stage panel that StageShape cuts.
struct BoxStage {
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::shared_ptr<Node> camera = Node::make(QStringLiteral("camera"));
    StagePanel panel{QSizeF(260, 364)};
    QuickStage* stage = new QuickStage(&panel);
    StageShape shape{panel};
    std::shared_ptr<Node> box = Node::make(QStringLiteral("box"));

    BoxStage() {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        camera->camera = std::make_shared<Camera>();
        camera->camera->fieldOfView = 40;
        camera->setPosition({0, 0, 4});
        scene->root->addChild(camera);
        box->geometry = makeBox(0.8f, 1.6f, 0.8f, 0);
        auto paint = std::make_shared<Material>();
        paint->lightingModel = LightingModel::constant;
        paint->diffuse.contents = Color{0.9f, 0.2f, 0.6f, 1};
        box->geometry->materials = {paint};
        scene->root->addChild(box);
        stage->setScene(scene, camera);
        panel.setStage(stage);
        shape.attach(stage);
        panel.move(1500, 600);
        panel.show();
    }
};

TEST_P(OnTheDesktop, TheStageShowsTheDesktopBesideTheCharacter) {
    BoxStage s;
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return !s.shape.silhouette().isEmpty(); }, kWait));
    EXPECT_TRUE(s.shape.silhouette().contains(QPoint(130, 182))) << "the box stands in the middle";
    EXPECT_FALSE(s.shape.silhouette().contains(QPoint(20, 20)));
    EXPECT_EQ(s.shape.cut().has_value(), !GetParam());
    const QPoint origin = s.panel.geometry().topLeft();

    EXPECT_TRUE(waitForDesktopAt(origin + QPoint(20, 20))) << "beside the character: the desktop, not black";
    EXPECT_TRUE(waitForDesktopAt(origin + QPoint(240, 340))) << "beside the character, lower right";
    EXPECT_TRUE(waitForLightAt(origin + QPoint(130, 182))) << "the character itself";
    keep(QRect(origin - QPoint(20, 20), QSize(300, 404)), QStringLiteral("stage-%1.png").arg(mode()));

    // The silhouette follows the character as it moves.
    s.box->setPosition({-0.9f, 0, 0});
    EXPECT_TRUE(tavrin::testing::waitUntil(
        [&] {
            return s.shape.silhouette().contains(QPoint(50, 182)) &&
                   !s.shape.silhouette().contains(QPoint(150, 182));
        },
        kWait))
        << "moved to the left";
    EXPECT_TRUE(waitForDesktopAt(origin + QPoint(150, 182))) << "where the character stood";
}

TEST_P(OnTheDesktop, TheMarkerShowsItsRingAndNothingAroundIt) {
    Platform::ManualClock clock;
    ScreenMarker marker(clock);
    const std::optional<QPointF> point = marker.show(QString(), 0.5, 0.5);
    ASSERT_TRUE(point);
    clock.advanceSeconds(ScreenMarker::kPencilSeconds + 0.2); // drawn in; the pencil has gone
    QWidget* panel = marker.panel();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return panel->windowHandle()->isExposed(); }, kWait));
    const QRect frame = panel->geometry();
    const QPoint centre = point->toPoint();
    EXPECT_TRUE(waitForDesktopAt(frame.topLeft() + QPoint(4, 4)))
        << "the panel's corner: the desktop, not black";
    EXPECT_TRUE(waitForDesktopAt(frame.bottomRight() - QPoint(4, 4))) << "the opposite corner";
    EXPECT_TRUE(waitForDesktopAt(centre)) << "inside the ring";
    // Along the line through the ring's centre, within its reach on either side, the ring shows.
    const auto ringOn = [&](int direction) {
        const QImage row = QGuiApplication::primaryScreen()
                               ->grabWindow(0, centre.x() + (direction < 0 ? -70 : 0), centre.y(), 70, 1)
                               .toImage();
        for (int x = 0; x < row.width(); ++x)
            if (!desktopShows(row.pixelColor(x, 0)))
                return true;
        return false;
    };
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return ringOn(-1) && ringOn(1); }, kWait)) << "the ring";
    keep(frame.adjusted(-20, -20, 20, 20), QStringLiteral("marker-%1.png").arg(mode()));
}

bool xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(tavrin::testing::waitLimit(10000)) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// Whether the window manager's frame around `panel` (its parent window, when it has one) lets every
// click through, as the panel itself does: the frame's input region is empty.
bool frameLetsClicksThrough(const QWidget& panel) {
    xcb_connection_t* c = Platform::x11Connection();
    if (!c)
        return false;
    const auto tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>(
        xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(panel.winId())), nullptr), &std::free);
    if (!tree)
        return false;
    if (tree->parent == tree->root)
        return true;
    const auto input = std::unique_ptr<xcb_shape_get_rectangles_reply_t, decltype(&std::free)>(
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, tree->parent, XCB_SHAPE_SK_INPUT),
                                       nullptr),
        &std::free);
    return input && xcb_shape_get_rectangles_rectangles_length(input.get()) == 0;
}

// The word TAVRIN on a shelf at the bottom of the screen, its tiles' middles 300 points above it, with a
// free slot at each end. Time moves only when the test says so: the shelf's pointer watch runs when
// clickAt asks.
struct Shelf {
    Platform::ManualClock clock;
    QtDesk desk;
    LetterBoard board{desk, clock};
    std::vector<int> picked, slotted;

    Shelf() {
        board.onPick = [this](int t) { picked.push_back(t); };
        board.onSlot = [this](int s) { slotted.push_back(s); };
        board.show(QStringLiteral("TAVRIN"), desk.screens().front(), nullptr, 300, 100);
    }
    // A place of the shelf (desk coordinates) on the screen.
    [[nodiscard]] QPoint onScreenAt(QPointF at) const { return desk.toQt(at).toPoint(); }
    // Moves the pointer there, lets the shelf's pointer watch see it and the X server hold the shelf's
    // input region, and clicks.
    bool clickAt(QPointF at) {
        const QPoint qt = onScreenAt(at);
        if (!xdotool({QStringLiteral("mousemove"), QString::number(qt.x()), QString::number(qt.y())}) ||
            !tavrin::testing::waitUntil([&] { return QCursor::pos() == qt; }, kWait))
            return false;
        board.watchTick();
        (void)Platform::InputShape::get(*board.panel()); // a round trip: the region is set before the click
        return xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
};

TEST_P(OnTheDesktop, TheLetterShelfShowsTheDesktopBesideItsSlotsAndItsFreeSlotsTakeClicks) {
    tavrin::testing::PressCounter desktopPresses{backdrop};
    Shelf s;
    LetterBoard& board = s.board;
    ASSERT_TRUE(board.panel());
    ASSERT_TRUE(
        tavrin::testing::waitUntil([&] { return board.panel()->windowHandle()->isExposed(); }, kWait));
    const QSizeF tile = board.tile;
    const int last = int(board.slots.size()) - 1;
    ASSERT_TRUE(board.isSlotFree(0) && board.isSlotFree(last));

    // The free slots and the tiles show; beside them, between them and above them the desktop does.
    EXPECT_TRUE(waitForDesktopAt(s.onScreenAt(board.slotPosition(2)), false)) << "a tile";
    for (const int free : {0, last}) {
        const QPoint slot = s.onScreenAt(board.slotPosition(free));
        // Faint paper over the desktop under a compositor; without one the slot is drawn opaque.
        EXPECT_TRUE(
            tavrin::testing::waitUntil([&] { return onScreen(slot).red() > (GetParam() ? 60 : 200); }, kWait))
            << "free slot " << free << ": " << onScreen(slot).name().toStdString();
    }
    const QPointF leftOfFirst = board.slotPosition(0) - QPointF(tile.width() / 2 + 6, 0);
    EXPECT_TRUE(waitForDesktopAt(s.onScreenAt(leftOfFirst)))
        << "beside the first free slot: the desktop, not black";
    const QPointF between = board.slotPosition(1) + QPointF(tile.width() / 2 + board.gap / 2, 0);
    EXPECT_TRUE(waitForDesktopAt(s.onScreenAt(between))) << "between two tiles";
    EXPECT_TRUE(waitForDesktopAt(s.onScreenAt(board.slotPosition(3) + QPointF(0, tile.height()))))
        << "above a tile";
    EXPECT_TRUE(waitForDesktopAt(s.onScreenAt(board.slotPosition(3) + QPointF(0, 2.5 * tile.height()))))
        << "high above the shelf";
    const QRect shelfArea = QRectF(s.desk.toQt(board.slotPosition(0)) - QPointF(60, 100),
                                   s.desk.toQt(board.slotPosition(last)) + QPointF(60, 60))
                                .toRect();
    keep(shelfArea, QStringLiteral("letter-shelf-%1.png").arg(mode()));

    // Between two tiles the desktop gets a click, from the first; a free slot takes one, the whole of it;
    // a tile too.
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return frameLetsClicksThrough(*board.panel()); }, kWait))
        << "the window manager's frame around the shelf";
    ASSERT_TRUE(s.clickAt(between));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return desktopPresses.presses == 1; }, kWait));
    ASSERT_TRUE(s.clickAt(board.slotPosition(0)));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return s.slotted == std::vector<int>{0}; }, kWait));
    const QPointF nearCorner =
        board.slotPosition(last) + QPointF(tile.width() / 2 - 5, tile.height() / 2 - 5);
    ASSERT_TRUE(s.clickAt(nearCorner));
    EXPECT_TRUE(tavrin::testing::waitUntil(
        [&] {
            return s.slotted == std::vector<int>{0, last};
        },
        kWait))
        << "near the last free slot's corner";
    ASSERT_TRUE(s.clickAt(board.slotPosition(2)));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return s.picked == std::vector<int>{1}; }, kWait));
    EXPECT_EQ(desktopPresses.presses, 1);
    EXPECT_EQ(s.slotted.size(), 2u);
    EXPECT_EQ(s.picked.size(), 1u);

    // A carried tile: the tile shows, the room around it in its window shows the desktop.
    board.liftTile(1);
    QWidget* carried = board.carriedPanel();
    ASSERT_NE(carried, nullptr);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return carried->windowHandle()->isExposed(); }, kWait));
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return frameLetsClicksThrough(*carried); }, kWait))
        << "the window manager's frame around the carried tile";
    const QRect window = carried->geometry();
    EXPECT_TRUE(waitForDesktopAt(window.center(), false)) << "the carried tile";
    EXPECT_TRUE(waitForDesktopAt(window.topLeft() + QPoint(3, 3))) << "the carried tile's corner";
    EXPECT_TRUE(waitForDesktopAt(window.bottomRight() - QPoint(3, 3))) << "the opposite corner";
    keep(window.adjusted(-20, -20, 20, 20), QStringLiteral("carried-letter-%1.png").arg(mode()));
    // The slot it left is free, drawn and takes clicks; the tile slides into the first slot and shows
    // there.
    const QPoint left = s.onScreenAt(board.slotPosition(2));
    EXPECT_TRUE(
        tavrin::testing::waitUntil([&] { return onScreen(left).red() > (GetParam() ? 60 : 200); }, kWait))
        << "the slot the tile left: " << onScreen(left).name().toStdString();
    ASSERT_TRUE(s.clickAt(board.slotPosition(2)));
    EXPECT_TRUE(tavrin::testing::waitUntil(
        [&] {
            return s.slotted == std::vector<int>{0, last, 2};
        },
        kWait))
        << "the slot under the carried tile";
    board.dropTile(1, 0);
    s.clock.advanceSeconds(1);
    // It has slid into the first slot: its ink border shows where the free slot's dashes were.
    const QPoint border = s.onScreenAt(board.slotPosition(0) - QPointF(tile.width() / 2, 0));
    EXPECT_TRUE(tavrin::testing::waitUntil(
        [&] { return onScreen(border).red() < 60 && onScreen(border).green() < 90; }, kWait))
        << "the tile in the first slot: " << onScreen(border).name().toStdString();
    EXPECT_GT(
        onScreen(s.onScreenAt(board.slotPosition(0) + QPointF(5 - tile.width() / 2, tile.height() / 2 - 5)))
            .red(),
        200)
        << "its paper, inside its top-left corner";
}

TEST_P(OnTheDesktop, ThePairWindowOpensCentredFrameAndAllAndTakesTheKeyboard) {
    PairWindow pair;
    pair.show(LinkPairing::generate(QStringLiteral("Desk")), QStringLiteral("No phone connected"));
    QWidget* window = pair.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return window->windowHandle()->isExposed(); }, kWait));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame as the window manager reports it, title bar included, once it has framed the window: in
    // the middle of the screen's free area, frame and all.
    EXPECT_TRUE(tavrin::testing::waitUntil(
        [&] {
            const QRect frame = window->frameGeometry();
            const QPoint off = frame.center() - available.center();
            return frame != window->geometry() && available.contains(frame) && std::abs(off.x()) <= 1 &&
                   std::abs(off.y()) <= 1;
        },
        kWait))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "×" << window->frameGeometry().height();
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return window->isActiveWindow(); }, kWait))
        << "the keyboard goes to the window: Return and Escape close it";
    keep(window->frameGeometry().adjusted(-20, -20, 20, 20),
         QStringLiteral("pair-window-%1.png").arg(mode()));
    pair.close();
}

INSTANTIATE_TEST_SUITE_P(Compositor, OnTheDesktop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Composited") : std::string("Plain");
                         });

TEST(WindowsOnTheDesktop, TheCutFollowsACompositorThatStartsAndStops) {
    auto* desktop = tavrin::testing::PrivateDesktop::current();
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(desktop->stopCompositor());
    Platform::Compositor& compositor = Platform::Compositor::shared();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return !compositor.active(); }, kWait));
    BoxStage s;
    GlassPanel card;
    card.showCard(
        [](int) {
            return CardView{std::make_unique<QWidget>(), QSize(200, 120), QMargins(24, 12, 24, 36)};
        },
        QRect(1500, 600, 260, 364), false);
    Shelf shelf;
    shelf.board.liftTile(0);
    QWidget* const letters[] = {shelf.board.panel(), shelf.board.carriedPanel()};
    const auto lettersCut = [&] {
        return std::all_of(std::begin(letters), std::end(letters),
                           [](QWidget* w) { return !w->mask().isEmpty(); });
    };
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return !s.shape.silhouette().isEmpty(); }, kWait));
    EXPECT_TRUE(card.panel()->cutToCard());
    EXPECT_FALSE(card.panel()->mask().isEmpty());
    EXPECT_FALSE(s.panel.mask().isEmpty());
    EXPECT_TRUE(tavrin::testing::waitUntil(lettersCut, kWait)) << "the letter shelf and the carried tile";

    ASSERT_TRUE(desktop->startCompositor());
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return compositor.active(); }, kWait))
        << "a compositor that starts";
    EXPECT_FALSE(card.panel()->cutToCard());
    EXPECT_TRUE(card.panel()->mask().isEmpty());
    EXPECT_TRUE(s.panel.mask().isEmpty());
    for (QWidget* w : letters)
        EXPECT_TRUE(w->mask().isEmpty()) << w->objectName().toStdString();

    ASSERT_TRUE(desktop->stopCompositor());
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return !compositor.active(); }, kWait))
        << "a compositor that stops";
    EXPECT_TRUE(card.panel()->cutToCard());
    EXPECT_FALSE(s.panel.mask().isEmpty());
    EXPECT_TRUE(tavrin::testing::waitUntil(lettersCut, kWait)) << "the letter shelf and the carried tile";
    card.close();
}

} // namespace
