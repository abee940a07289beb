// Screen walking and the letter shelf on a real X server (the one `make test` starts): the stage panel
// walks along the screen's bottom, read from the X server as it moves; clicks between the shelf's slots
// reach the window below, clicks on tiles and free slots reach the walker. X input comes from xdotool.
// TAVRIN_SCREENSHOT_DIR=<folder> keeps a picture of the shelf.

#include "Platform/Clock/Clock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Window/FloatingPanel.h"
#include "Platform/Window/InputShape.h"
#include "Platform/Window/X11Connection.h"
#include "PlimMac/Character/LetterBoard.h"
#include "PlimMac/Character/WalkingStage.h"
#include "testing/Waits.h"
#include "testing/character/WalkingFakes.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using tavrin::testing::waitLimit;

using namespace Platform::Scene;

namespace {

// Where the X server has a window now (its top-left corner on the root window).
std::optional<QPoint> serverPosition(const QWidget& w) {
    xcb_connection_t* c = Platform::x11Connection();
    if (!c)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, xcb_window_t(w.winId()), screen->root, 0, 0), nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint at(reply->dst_x, reply->dst_y);
    std::free(reply);
    return at;
}

bool xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(waitLimit(10000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Moves the pointer to a desk point, waits until the shelf's pointer watch has seen it there (the shelf
// passes clicks everywhere but over a slot or a tile) and the X server holds the shelf's new input
// region, and clicks.
bool clickAt(const LetterBoard& board, const QtDesk& desk, QPointF at) {
    const QPoint qt = desk.toQt(at).toPoint();
    if (!xdotool({QStringLiteral("mousemove"), QString::number(qt.x()), QString::number(qt.y())}))
        return false;
    const bool passes = !board.hitTest(desk.fromQt(QPointF(qt))).has_value();
    if (!tavrin::testing::waitUntil([&] { return QCursor::pos() == qt && board.passesClicks() == passes; },
                                    3000))
        return false;
    (void)Platform::InputShape::get(*board.panel()); // a round trip: the region is set before the click
    return xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// A plain window that counts the presses it gets.
class Catcher final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

TEST(WalkGui, TheStagePanelWalksAlongTheBottomOfTheScreen) {
    Platform::Defaults::standard().setBool(QStringLiteral("followPointer"), false);
    QtDesk desk;
    QWidget panel;
    Platform::FloatingPanel::configure(panel);
    panel.setFixedSize(260, 364);
    panel.move(100, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, waitLimit(5000)));
    // A camera eight units from the character: one scene unit is about 99 points.
    auto camera = Node::make();
    camera->camera = std::make_shared<Camera>();
    camera->camera->fieldOfView = 26;
    camera->setPosition({0, 1, 8});
    camera->look({0, 1, 0});
    PanelStage stage(panel, panel, desk, [camera] { return camera; });
    tavrin::testing::FakeBody body;
    body.body->walkSpeed = 3; // a brisk walk keeps the test short
    BodyLife life(stage, body, desk, Platform::Clock::shared());
    life.start();
    bool arrived = false;
    life.setGoal(800, [&](bool a) { arrived = a; });

    // Sample the window's place on the X server while it walks: it keeps moving right, standing on the
    // floor (4 points above the screen's bottom) once gravity has brought it down, 60 steps a second.
    std::vector<QPoint> seen;
    bool fullRate = true;
    const bool done = tavrin::testing::waitUntil(
        [&] {
            if (const auto at = serverPosition(panel))
                seen.push_back(*at);
            fullRate = fullRate && (arrived || life.tickInterval() == 1.0 / 60);
            return arrived;
        },
        15000);
    ASSERT_TRUE(done);
    EXPECT_TRUE(fullRate) << "the walker ticked less often while it walked";
    ASSERT_GT(seen.size(), 5u);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].x(), seen[i - 1].x());
    // The X server has the last step's place; where it differs from the goal the checks below say so.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    (void)tavrin::testing::waitUntil(
        [&] {
            const auto at = serverPosition(panel);
            return at && std::abs(at->x() + 130 - 800) <= 1 &&
                   std::abs(at->y() + 364 - (available.bottom() + 1 - 4)) <= 1;
        },
        3000);
    const auto last = serverPosition(panel);
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->x() + 130, 800, 1);
    EXPECT_NEAR(last->y() + 364, available.bottom() + 1 - 4, 1)
        << panel.geometry().y() << " " << stage.frame().y() << " " << available.bottom();
    Platform::Defaults::standard().remove(QStringLiteral("followPointer"));
}

TEST(WalkGui, TheShelfTakesClicksOnlyOnItsSlots) {
    QtDesk desk;
    // Under the shelf's tiles (their middles stand 300 points above the screen's bottom).
    Catcher below;
    below.setGeometry(0, QGuiApplication::primaryScreen()->geometry().bottom() + 1 - 380, 1280, 160);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, waitLimit(5000)));
    QWidget stagePanel;
    Platform::FloatingPanel::configure(stagePanel);
    stagePanel.setGeometry(60, 500, 260, 364);
    stagePanel.show();

    LetterBoard board(desk, Platform::Clock::shared());
    std::vector<int> picked, slotted;
    board.onPick = [&](int t) { picked.push_back(t); };
    board.onSlot = [&](int s) { slotted.push_back(s); };
    const std::vector<DeskScreen> screens = desk.screens();
    board.show(QStringLiteral("TAVRIN"), screens.front(), &stagePanel, 300, 100);
    ASSERT_TRUE(board.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(board.panel(), waitLimit(5000)));

    // Between two slots: the press reaches the window below.
    const QPointF between = board.slotPosition(1) + QPointF(board.tile.width() / 2 + board.gap / 2, 0);
    ASSERT_TRUE(clickAt(board, desk, between));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return below.presses == 1; }, 3000));
    // On a tile and on a free slot: the shelf takes them.
    ASSERT_TRUE(clickAt(board, desk, board.slotPosition(2)));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return picked == std::vector<int>{1}; }, 3000));
    ASSERT_TRUE(clickAt(board, desk, board.slotPosition(0)));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return slotted == std::vector<int>{0}; }, 3000));
    EXPECT_EQ(below.presses, 1);

    if (const QByteArray dir = qgetenv("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty()) {
        board.setHighlight(1, true);
        board.liftTile(3);
        QImage picture(QSize(660, 150), QImage::Format_ARGB32);
        picture.fill(QColor(222, 228, 236));
        QPainter p(&picture);
        const QPointF corner = desk.toQt(board.slotPosition(0)) - QPointF(40, 90);
        p.drawImage(QPoint(0, 0), board.panel()->grab().toImage(),
                    QRect(corner.toPoint() - board.panel()->geometry().topLeft(), picture.size()));
        const QPoint carried = board.carriedPanel()->geometry().topLeft() - corner.toPoint();
        p.drawImage(carried + QPoint(0, -60), board.carriedPanel()->grab().toImage());
        p.end();
        picture.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("letters.png")));
    }
}
