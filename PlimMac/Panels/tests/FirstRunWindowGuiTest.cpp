// The onboarding window on a real X server (the `gui` label): presenting, the 1-second re-check, closing
// and finishing, the keyboard on the card, and a picture of every page.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Panels/FirstRunCard.h"
#include "PlimMac/Panels/FirstRunWindow.h"
#include "testing/Waits.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Step = FirstRun::Step;
using Mic = Platform::Permissions::Status;
using tavrin::testing::waitUntil;

// Writes nothing unless the variable names a folder, so an ordinary run leaves no pictures. The
// folder must already exist, because QImage::save does not create it.
void keep(const QImage& image, const char* name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

// Walks the visual tree depth first, each parent before its children and siblings in childItems()
// order. item() relies on that order when it takes the last match. The item must not be null.
void collect(QQuickItem* item, QList<QQuickItem*>& all) {
    all.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, all);
}

// Two stores are in play: `defaults` is a file in a temporary folder, new for each test, while
// Defaults::standard() is shared between tests, so SetUp and TearDown clean the keys used there.
// Each test drives `setup`, `probe` and `clock` directly and then checks what the window made of
// it.
class FirstRunWindowOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // A value left by an earlier test would let the check that closing sets firstMeeting pass
        // for nothing.
        for (const char* key : {"firstMeeting", "character"})
            Platform::Defaults::standard().remove(QLatin1String(key));
        Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true); // pages cross-fade
        setup = std::make_unique<FirstRun>(defaults, false, probe, clock);
        window = std::make_unique<FirstRunWindow>(*setup, clock);
        // Only counts the calls, so a test can tell a begun conversation from a window that merely
        // closed.
        window->onBegin = [this] { ++begins; };
    }
    void TearDown() override {
        // The window goes first, while the setup and the clock it was built on still exist.
        window.reset();
        Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
    }

    // The window is presented before the wait because windowHandle() is null until the native
    // window exists. A failed ASSERT here ends only this helper; the calling test carries on with
    // the failure recorded.
    void present() {
        window->present();
        ASSERT_TRUE(waitUntil([&] { return window->window()->windowHandle()->isExposed(); }, 5000));
        settle();
    }
    // Waits until the page that came in last has finished its fade and the one before it has gone.
    void settle() {
        // While one page replaces another, both are in the tree, so the count is 2 and the wait
        // goes on even if the new page is already opaque. A count of 0 keeps it waiting too.
        ASSERT_TRUE(waitUntil(
            [&] {
                QList<QQuickItem*> all;
                collect(window->view()->rootObject(), all);
                int pages = 0;
                bool inPlace = true;
                for (const QQuickItem* i : all) {
                    if (i->objectName().startsWith(QLatin1String("page "))) {
                        ++pages;
                        inPlace = inPlace && i->opacity() == 1 && i->x() == 0;
                    }
                }
                return pages == 1 && inPlace;
            },
            5000))
            << "the page did not settle";
    }
    // The visible item of that name on the shown page.
    QQuickItem* item(const QString& name) {
        QList<QQuickItem*> all;
        collect(window->view()->rootObject(), all);
        QQuickItem* found = nullptr;
        for (QQuickItem* i : all) {
            // isVisible() is also false when an ancestor is hidden, so a match inside a hidden
            // page is passed over.
            if (i->objectName() == name && i->isVisible())
                found = i; // the last one: the page created last
        }
        // Null when nothing visible has the name; tests use that to check that an item is absent.
        return found;
    }
    QString text(const QString& name) {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QStringLiteral("<none>");
    }
    // Sends a mouse click to the view instead of calling the item, so the scene's own hit testing
    // decides what receives it. An unscaled item 200 wide and 40 high at (100, 500) is clicked at
    // (200, 520).
    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window->view(), Qt::LeftButton, {}, centre.toPoint());
    }
    QImage picture() { return window->window()->grab().toImage(); }

    // Declared before `defaults` so that it is destroyed after it: the folder is deleted with this
    // object.
    QTemporaryDir dir;
    Platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    Platform::Permissions::FakeProbe probe;
    Platform::ManualClock clock;
    std::unique_ptr<FirstRun> setup;
    std::unique_ptr<FirstRunWindow> window;
    int begins = 0;
};

} // namespace

TEST_F(FirstRunWindowOnScreen, PresentsCentredAndRechecksEverySecond) {
    present();
    QWidget* w = window->window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Set Up Tavrin"));
    EXPECT_EQ(w->size(), QSize(FirstRunWindow::kWidth, FirstRunWindow::kHeight));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The allowance of 2 is shared by both axes: one pixel off in each passes, two in one and one
    // in the other does not.
    EXPECT_LE((w->geometry().center() - area.center()).manhattanLength(), 2);
    EXPECT_TRUE(window->rechecking());

    // The first second is enough for the re-check to find the permission. The page must then have
    // moved on by itself by 3.1 seconds in all, with no click.
    setup->setStep(Step::accessibility);
    probe.trusted = true; // allowed elsewhere
    clock.advanceSeconds(1);
    EXPECT_EQ(setup->status(Step::accessibility), FirstRun::Status::on);
    clock.advanceSeconds(2.1);
    EXPECT_EQ(setup->step(), Step::folders); // moved on by itself

    w->move(area.topLeft() + QPoint(40, 40));
    ASSERT_TRUE(
        tavrin::testing::waitUntil([&] { return w->pos() == area.topLeft() + QPoint(40, 40); }, 3000));
    const QPoint moved = w->pos();
    window->present(); // already visible: keeps its place, one re-check
    EXPECT_EQ(w->pos(), moved);
    // The setup and the window share this clock, so a second re-check started by presenting again
    // would show up in this count.
    EXPECT_EQ(clock.pendingCount(), 1u);

    // Here the change starts in the setup, and the window must follow it at once: nothing is
    // waited for before the checks.
    setup->setShowing(false);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(window->rechecking());
}

TEST_F(FirstRunWindowOnScreen, ClosingDuringTheFirstRunFinishesWithoutAConversation) {
    present();
    window->window()->close();
    EXPECT_TRUE(setup->done());
    // The two results land in different stores: setupDone in the one handed to the setup,
    // firstMeeting in the shared one.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("setupDone")), true);
    EXPECT_EQ(Platform::Defaults::standard().boolValue(QStringLiteral("firstMeeting")), true);
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_FALSE(window->rechecking());
    EXPECT_EQ(begins, 0);

    setup->reopen(); // the menu card's set-up notice
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return window->window()->isVisible(); }, 3000));
    // The set-up is already done this time, so closing just ends the showing and still begins
    // nothing.
    window->window()->close();
    EXPECT_FALSE(setup->showing());
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_EQ(begins, 0);
}

TEST_F(FirstRunWindowOnScreen, TheLastButtonBeginsTheFirstConversationOnce) {
    setup->setStep(Step::meet);
    present();
    click(QStringLiteral("primary"));
    EXPECT_EQ(begins, 1);
    EXPECT_TRUE(setup->done());
    EXPECT_FALSE(window->window()->isVisible());

    setup->reopen();
    setup->setStep(Step::meet);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return window->window()->isVisible(); }, 3000));
    // Needed before the click, which aims at the item's position at that moment.
    settle();
    // The last page has another heading once the set-up is done; its button then closes the window
    // and the count stays at 1.
    EXPECT_EQ(text(QStringLiteral("heading")), QStringLiteral("That's everything."));
    EXPECT_NE(item(QStringLiteral("headerDone")), nullptr);
    click(QStringLiteral("primary"));
    EXPECT_EQ(begins, 1);
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(FirstRunWindowOnScreen, TheKeyboardTypesTheNameAndReturnContinues) {
    present();
    ASSERT_TRUE(
        waitUntil([&] { return QGuiApplication::focusWindow() == window->window()->windowHandle(); }, 5000));
    // The field takes the focus inside the window once the window has it.
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("nameField"))->hasActiveFocus(); }, 5000));
    // The spaces are typed on purpose: " Ada " must be stored as "Ada".
    QTest::keyClicks(window->view(), QStringLiteral(" Ada "));
    QTest::keyClick(window->view(), Qt::Key_Return);
    EXPECT_EQ(defaults.string(QStringLiteral("yourName")), QStringLiteral("Ada"));
    EXPECT_EQ(setup->step(), Step::microphone);
    settle();
    EXPECT_EQ(text(QStringLiteral("heading")), QStringLiteral("Can I hear you?"));

    probe.microphoneStatus = Mic::granted;
    // Reads the probe now, without advancing the clock to the next re-check.
    setup->refresh();
    EXPECT_TRUE(window->view()->rootObject()->hasActiveFocus()) << "Return reaches the card";
    QTest::keyClick(window->view(), Qt::Key_Return); // "Next" on a page without a field
    EXPECT_EQ(setup->step(), Step::screen);

    settle();
    // The mark jumps from the screen page straight to the last one, past accessibility and
    // folders.
    click(QStringLiteral("mark 06"));
    EXPECT_EQ(setup->step(), Step::meet);
}

// Return in the name field moves on one step, whatever the microphone's state: on Linux it is never
// "not asked", and a second step there skipped the microphone page.
TEST_F(FirstRunWindowOnScreen, OneReturnInTheNameFieldIsOneStepWhateverTheMicrophone) {
    present();
    ASSERT_TRUE(tavrin::testing::waitUntil(
        [&] { return QGuiApplication::focusWindow() == window->window()->windowHandle(); }, 5000));
    for (const Mic mic : {Mic::granted, Mic::denied, Mic::undetermined}) {
        SCOPED_TRACE(static_cast<int>(mic));
        probe.microphoneStatus = mic;
        // Each round goes back to the first page, and the name field must regain the focus there
        // or Return would test something else.
        setup->setStep(Step::hello);
        setup->refresh();
        settle();
        ASSERT_NE(item(QStringLiteral("nameField")), nullptr);
        ASSERT_TRUE(item(QStringLiteral("nameField"))->hasActiveFocus());
        QTest::keyClick(window->view(), Qt::Key_Return);
        EXPECT_EQ(setup->step(), Step::microphone);
    }
}

// The empty name field shows "Your name" although it has focus and is centred; typing hides it.
TEST_F(FirstRunWindowOnScreen, TheEmptyNameFieldShowsItsPlaceholder) {
    present();
    ASSERT_TRUE(tavrin::testing::waitUntil(
        [&] { return QGuiApplication::focusWindow() == window->window()->windowHandle(); }, 5000));
    QQuickItem* field = item(QStringLiteral("nameField"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->hasActiveFocus());
    ASSERT_TRUE(field->property("text").toString().isEmpty());
    // Ink inside the field, away from its border: the placeholder's letters (a text cursor alone is a
    // thin line of a few dozen pixels).
    const QRectF box = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
    const QImage shot = window->view()->grabFramebuffer();
    // The grabbed image is in device pixels and item positions are not. A view 400 wide grabbed
    // 800 wide gives a scale of 2, so a field at x = 50 starts at pixel 100.
    const qreal scale = shot.width() / qreal(window->view()->width());
    const QRect inner = QRectF(box.x() * scale, box.y() * scale, box.width() * scale, box.height() * scale)
                            .toRect()
                            .adjusted(6, 6, -6, -6);
    int inked = 0;
    // QRect's bottom() and right() are the last pixels inside, hence `<=`.
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            inked += shot.pixelColor(x, y).lightness() < 215 ? 1 : 0;
    EXPECT_GT(inked, 150) << "no placeholder in the empty field";
    keep(shot, "setup-name-placeholder.png");

    QTest::keyClicks(window->view(), QStringLiteral("Ada"));
    // item() skips hidden items, so this holds whether the placeholder is hidden or gone.
    EXPECT_EQ(item(QStringLiteral("namePlaceholder")), nullptr) << "the placeholder stays over the name";
}

TEST_F(FirstRunWindowOnScreen, EveryPageOnScreen) {
    // The last page's heading addresses the user by this name.
    defaults.setString(QStringLiteral("yourName"), QStringLiteral("Ada"));
    setup = std::make_unique<FirstRun>(defaults, false, probe, clock);
    window = std::make_unique<FirstRunWindow>(*setup, clock);
    present();
    // Each `arrange` runs before its page is shown, and what it sets stays for the pages after it:
    // the microphone remains denied and the screen allowed to the end.
    const struct {
        Step step;
        const char* picture;
        std::function<void()> arrange;
        const char* heading;
    } pages[] = {
        {Step::hello, "setup-hello.png", [] {}, "Hi. I'm glad you're here."},
        {Step::microphone, "setup-microphone.png", [this] { probe.microphoneStatus = Mic::denied; },
         "Can I hear you?"},
        {Step::screen, "setup-screen.png", [this] { probe.screen = true; }, "Can I see your screen?"},
        {Step::accessibility, "setup-accessibility.png", [] {}, "Can I click and type for you?"},
        {Step::folders, "setup-folders.png",
         [this] {
             probe.setFolders({{QStringLiteral("Desktop"), true},
                               {QStringLiteral("Documents"), true},
                               {QStringLiteral("Downloads"), false}});
             setup->probeFolders();
             // The folders arrive some time after probeFolders() returns, so the picture has to
             // wait for them.
             EXPECT_TRUE(tavrin::testing::waitUntil([&] { return !setup->folders().empty(); }, 5000));
         },
         "Can I use your folders?"},
        {Step::meet, "setup-meet.png", [] {}, "Ready when you are, Ada."},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.picture);
        page.arrange();
        setup->setStep(page.step);
        setup->refresh();
        settle();
        EXPECT_EQ(text(QStringLiteral("heading")), QString::fromUtf8(page.heading));
        keep(picture(), page.picture);
    }
    // The loop ends on the last page, so this is its picture. The points below are image pixels
    // and match widget coordinates only at a device pixel ratio of 1.
    const QImage meet = picture();
    // Paper behind the card, amber on the main button.
    EXPECT_LT(std::abs(meet.pixelColor(10, 600).red() - 251), 3);
    const QColor button = meet.pixelColor(FirstRunWindow::kWidth / 2 - 100, FirstRunWindow::kHeight - 48);
    EXPECT_GT(button.red(), 230);
    EXPECT_LT(button.blue(), 60);
}
