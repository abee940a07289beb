// Card panels on a real X server (the `gui` label): a QML card built from the glass kit opens beside
// its anchor with the keyboard, and Escape or a press outside it closes it; the cards' QML engine lives
// only while a card's window does.

#include "Platform/Clock/ManualClock.h"
#include "PlimMac/Panels/CardPresenter.h"
#include "testing/Waits.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using tavrin::testing::waitUntil;

// Writes the picture only when the environment variable names a folder. The folder must already
// exist, and the result of the save is ignored, so a picture that cannot be written does not fail
// a test.
void keep(const QImage& image, const char* name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

// A small card made of the kit's pieces, its title from the card's own property.
const char* kCard = R"(
import QtQuick
import QtQuick.Layouts
import Tavrin.Glass
Item {
    property string title
    implicitWidth: 300
    implicitHeight: column.implicitHeight + 40
    GlassCard { anchors.fill: parent; cornerRadius: 22 }
    ColumnLayout {
        id: column
        x: 20; y: 20; width: parent.width - 40
        spacing: 14
        RowLayout {
            spacing: 8
            LiveDot { on: true; still: true }
            Text { text: title; textFormat: Text.PlainText; font.pixelSize: 15; font.weight: Font.DemiBold; color: GlassPalette.ink }
            Item { Layout.fillWidth: true }
            Knob { on: true; still: true }
        }
        Item {
            Layout.fillWidth: true; implicitHeight: 60
            MarkerRing { anchors.centerIn: parent; width: 60; height: 40; lineWidth: 2 }
        }
        RowLayout {
            spacing: 10
            Pill { Layout.fillWidth: true; title: "Talk"; symbol: "mic"; filled: true }
            Pill { Layout.fillWidth: true; title: "Chat"; symbol: "book.pages" }
        }
        GlassCapsule { filled: true; Text { text: "  Running  "; color: "white"; font.pixelSize: 12; padding: 4 } }
    }
}
)";

// Blocks until the tool ends. A tool that is missing or crashes gives a negative code, so it
// counts as failure just like a nonzero exit.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Counts the mouse presses that reach a window.
struct Presses final : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++count;
        // False lets the event travel on to the window, so the card reacts as it would without the
        // filter.
        return false;
    }
};

// Gives each test a fresh folder, card file, panel and close counter. The folder is declared
// before the panel and so is destroyed after it, which keeps the QML file on disk as long as the
// panel exists.
class CardPanelOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("TestCard.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kCard);
        // Closing flushes the text to disk before the card is loaded by its path.
        file.close();
        source = QUrl::fromLocalFile(file.fileName());
        card.onClose = [this] { ++closes; };
    }
    void open() {
        card.showCard(
            CardPresenter::qmlCard(source, {{QStringLiteral("title"), QStringLiteral("<b>Tavrin</b>")}}),
            anchor, false);
        // The X server shows and focuses a window asynchronously, and the two arrive as separate
        // events, so each is waited for in turn.
        ASSERT_TRUE(waitUntil([&] { return card.panel()->windowHandle()->isExposed(); }, 5000));
        ASSERT_TRUE(
            waitUntil([&] { return QGuiApplication::focusWindow() == card.panel()->windowHandle(); }, 5000))
            << "the card takes the keyboard";
    }

    QTemporaryDir dir;
    QUrl source;
    GlassPanel card;
    int closes = 0;
    // Covers x 800 to 999 and y 500 to 779, the numbers behind the expected positions below.
    const QRect anchor{800, 500, 200, 280};
};

} // namespace

TEST_F(CardPanelOnScreen, OpensBesideTheAnchorAndClosesOnEscape) {
    open();
    const QRect frame = card.panel()->cardGeometry();
    // QRect::right() is the last column inside, so adding 1 gives the edge. That edge is expected
    // at 800 - 8 = 792, which puts the left side of a card 300 wide at x 492.
    EXPECT_EQ(frame.right() + 1, anchor.x() - 8) << "8 to the left of the character";
    // The anchor's lower edge is 780, so the card should end at 774, 6 above it.
    EXPECT_EQ(frame.bottom() + 1, anchor.bottom() + 1 - 6);
    EXPECT_EQ(frame.width(), 300);
    EXPECT_EQ(card.panel()->cornerRadius(), 22) << "the corners of the card's glass";
    EXPECT_EQ(card.monitorCount(), 2u) << "a global and a local monitor";
    // The amber of the filled pill, drawn by the kit, comes on screen inside the card.
    const QRect window = card.panel()->geometry();
    QImage onScreen;
    int amber = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Grabs the area from the screen rather than from the widget, so the test sees what
            // was really shown. It is repeated because the first drawn frame may come later than
            // the exposure.
            onScreen = QGuiApplication::primaryScreen()
                           ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
            // Reset for each grab; otherwise the counts of several poor frames would add up to a
            // pass.
            amber = 0;
            // Steps of 2 both ways sample a quarter of the pixels, so passing 100 hits stands for
            // roughly 400 amber pixels.
            for (int y = 0; y < onScreen.height(); y += 2)
                for (int x = 0; x < onScreen.width(); x += 2) {
                    const QColor c = onScreen.pixelColor(x, y);
                    // A colour such as 245, 158, 40 counts, while white fails on green and blue.
                    amber += c.red() > 230 && c.green() > 130 && c.green() < 175 && c.blue() < 60 ? 1 : 0;
                }
            return amber > 100;
        },
        5000))
        << amber << " amber pixels";
    keep(onScreen, "card.png");

    QTest::keyClick(card.panel()->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(card.isOpen());
    EXPECT_EQ(closes, 1);
    // The panel object still exists here: closing hides the window, and its release comes later,
    // as the engine test below shows.
    EXPECT_FALSE(card.panel()->isVisible());
    EXPECT_EQ(card.monitorCount(), 0u);
}

TEST_F(CardPanelOnScreen, APressOutsideClosesItAndAPressInsideDoesNot) {
    open();
    const QPoint inside = card.panel()->cardGeometry().center();
    Presses presses;
    card.panel()->windowHandle()->installEventFilter(&presses);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(inside.x()),
                         QString::number(inside.y()), QStringLiteral("click"), QStringLiteral("1")}));
    // Proves that the press arrived. Without this wait, the check that the card is still open
    // would also pass if the click had gone nowhere.
    ASSERT_TRUE(waitUntil([&] { return presses.count > 0; }, 5000)) << "the press reaches the card";
    QCoreApplication::processEvents(); // what the press made the card do
    EXPECT_TRUE(card.isOpen()) << "a press inside the card";
    card.panel()->windowHandle()->removeEventFilter(&presses);

    // Another window of ours: the local monitor.
    QWidget other;
    other.setGeometry(100, 100, 120, 80);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.windowHandle()->isExposed(); }, 5000));
    // The window covers x 100 to 219 and y 100 to 179, so this click falls at its centre and well
    // left of the card.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("160"), QStringLiteral("140"),
                         QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return !card.isOpen(); }, 3000)) << "a press in another of our windows";
    other.hide();

    // The desktop, no window of ours: the global monitor.
    open();
    // Button 3 at a point outside both the card and the window used before, so neither of them
    // receives it.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("980"),
                         QStringLiteral("click"), QStringLiteral("3")}));
    ASSERT_TRUE(waitUntil([&] { return !card.isOpen(); }, 3000)) << "a right press on the desktop";
    // One close for each press outside; the press inside added none.
    EXPECT_EQ(closes, 2);
}

TEST_F(CardPanelOnScreen, ACardTallerThanTheScreenScrollsInside) {
    const char* tall = R"(
import QtQuick
import Tavrin.Glass
Item { implicitWidth: 240; implicitHeight: 3000; GlassCard { anchors.fill: parent } }
)";
    QFile file(dir.filePath(QStringLiteral("Tall.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tall);
    file.close();
    // The geometry is read straight after this call with no wait for exposure, so the card's size
    // and place must be settled when showCard() returns.
    card.showCard(CardPresenter::qmlCard(QUrl::fromLocalFile(file.fileName())), anchor, false);
    const QRect visible = GlassPanel::visibleFrame(anchor);
    const QRect frame = card.panel()->cardGeometry();
    const QMargins room = card.panel()->margins();
    // With a visible height of 1000 and margins of 20 above and 30 below, the window may take 984
    // and the card 934.
    EXPECT_EQ(frame.height() + room.top() + room.bottom(), visible.height() - 16)
        << "capped with the room for its shadow";
    // A top margin of 20 puts the card 20 below the top of the visible area, and a margin of 5
    // puts it 8 below.
    EXPECT_EQ(frame.top(), visible.top() + std::max(8, room.top()));
    EXPECT_TRUE(visible.contains(card.panel()->geometry())) << "the whole window on the screen";
    card.close();
}

// The cards' QML engine lives while any card's window does: when the last closed card's window is
// released, the engine goes too, and the next opening makes it again with the card as it was.
TEST_F(CardPanelOnScreen, TheCardsEngineGoesWithTheLastCardsWindowAndComesBackWithTheNext) {
    // Time moves only when the test advances it, so the release delay passes without real waiting.
    // Declared before the panels that use it, the clock also outlives them.
    Platform::ManualClock clock;
    GlassPanel first(nullptr, clock);
    GlassPanel second(nullptr, clock);
    const CardMaker maker =
        CardPresenter::qmlCard(source, {{QStringLiteral("title"), QStringLiteral("<b>Tavrin</b>")}});
    const auto show = [&](GlassPanel& panel) {
        panel.showCard(maker, anchor, false);
        EXPECT_TRUE(waitUntil([&] { return panel.panel()->windowHandle()->isExposed(); }, 5000));
    };
    // A QPointer becomes null when its object is deleted, which is how the test sees the engine
    // go. A released panel has no window, hence the null check before its content is read.
    const auto engineOf = [](GlassPanel& panel) {
        const auto* view = panel.panel() ? qobject_cast<QQuickWidget*>(panel.panel()->content()) : nullptr;
        return QPointer<QQmlEngine>(view ? view->engine() : nullptr);
    };
    const auto titleOf = [](GlassPanel& panel) {
        const auto* view = qobject_cast<QQuickWidget*>(panel.panel()->content());
        QObject* root = view ? view->rootObject() : nullptr;
        // The loaded card is reached through the root object's "card" property. A missing link on
        // the way gives an empty title rather than a crash.
        const auto* shown = root ? root->property("card").value<QObject*>() : nullptr;
        return shown ? shown->property("title").toString() : QString();
    };
    // Objects given to deleteLater() stay alive until their deferred delete event is delivered;
    // this delivers those events at once, so the checks that follow see the result.
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    // Taken from the panel's own constant, so the steps below still fit if the delay changes.
    const double wait = std::chrono::duration<double>(GlassPanel::kReleaseAfter).count();

    show(first);
    show(second);
    const QPointer<QQmlEngine> engine = engineOf(first);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engineOf(second), engine) << "one engine for every card";
    first.close();
    second.close();
    // Stops one second short of the release, so both windows still exist and the second can be
    // opened again. The next two seconds carry the first card one second past its delay.
    clock.advanceSeconds(wait - 1);
    show(second); // opened again before its window went
    clock.advanceSeconds(2);
    settle();
    ASSERT_EQ(first.panel(), nullptr) << "the first card's window is released";
    EXPECT_TRUE(engine) << "the open card keeps the engine";

    second.close();
    // The second card's delay counts from its latest close, so the time from its earlier close
    // must not shorten it.
    clock.advanceSeconds(wait - 1);
    settle();
    EXPECT_TRUE(engine) << "a closed card's window keeps it until the window goes";
    // Brings the time since the close to exactly the delay, which must already be enough for the
    // release.
    clock.advanceSeconds(1);
    settle();
    ASSERT_EQ(second.panel(), nullptr);
    EXPECT_FALSE(engine) << "no card left: the engine goes";

    // This panel's window was released above, so showing it has to build a new window and a new
    // engine.
    show(first);
    const QPointer<QQmlEngine> again = engineOf(first);
    ASSERT_TRUE(again) << "made again";
    // The tags are part of the expected text, so the title must come back exactly as it was given.
    EXPECT_EQ(titleOf(first), QStringLiteral("<b>Tavrin</b>")) << "the card shows what it showed";
    first.close();
}
