// Every callback the composition root installs, fired once: the stage's input, the rail and the hover
// bar, the classic menu's actions and the mute button's look, the parts' reports (the computer helper,
// the plan engine, the work board, the phone link) and the records of what the shell asks of its
// neighbours; and a late call after tear-down, which does nothing. Offscreen; the services have no addresses,
// so a call fails at once with its text.
#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/Paths/Paths.h"
#include "PlimMac/App/PlimMacApp.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Character/BodyLife.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Computer/ScreenMarker.h"
#include "PlimMac/Computer/WorkFolders.h"
#include "PlimMac/Council/Council.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Panels/WorkBoardCard.h"
#include "PlimMac/Plans/Memories.h"
#include "PlimMac/Plans/Plans.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/CouncilRun.h"
#include "PlimMac/Shell/MenuCard.h"
#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/ShellReactions.h"
#include "PlimMac/Shell/StagePanel.h"
#include "PlimMac/Shell/StageView.h"
#include "PlimMac/Shell/StatusIcon.h"
#include "PlimMac/Shell/WorkBoardFeed.h"
#include "testing/AwaitTask.h"
#include "testing/ScopedEnv.h"
#include "testing/Waits.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Kind = AvatarSession::Phase::Kind;
using tavrin::testing::awaitTask;
using tavrin::testing::ScopedEnv;
using tavrin::testing::waitUntil;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

Platform::Defaults& settings() {
    return Platform::Defaults::standard();
}

class WiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key :
             {"height", "typeInstead", "showText", "voiceReplies", "largerText", "reduceMotion",
              "followPointer", "engine", "handTool", "character", "framing", "locker"})
            settings().remove(QLatin1String(key));
        settings().setBool(s("reduceMotion"), true); // the book opens at once
        app = std::make_unique<PlimMacApp>(Platform::Clock::shared(), opener);
        app->setUp();
    }
    void TearDown() override {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        app.reset();
        settings().remove(s("reduceMotion"));
    }
    RailButton* button(const char* name) const {
        return app->panel()->findChild<RailButton*>(QLatin1String(name));
    }
    QString lastLine() const {
        const auto& lines = app->session().transcript().value();
        return lines.isEmpty() ? QString() : lines.constLast().text;
    }
    double height() const { return settings().doubleValue(s("height")).value_or(0); }

    // No service is configured: a call fails at once with the clear text.
    ScopedEnv backend{"TAVRIN_BACKEND_URL", QByteArray()};
    ScopedEnv memory{"TAVRIN_MEMORY_URL", QByteArray()};
    Platform::Desktop::RecordingDesktopOpener opener;
    std::unique_ptr<PlimMacApp> app;
};

TEST_F(WiringTest, TheStagesInputReachesTheShell) {
    StageView& stage = *app->stageView();
    ASSERT_TRUE(stage.onClick && stage.onDoubleClick && stage.onSwipe && stage.onResize && stage.onMenu &&
                stage.onDrag && stage.menuForStage);
    EXPECT_EQ(stage.view(), app->panel()->stage());

    // A click talks: without service addresses the call ends in the failure text, never in a wait.
    stage.onClick();
    ASSERT_TRUE(waitUntil([&] { return app->session().phase()->kind == Kind::failed; }, 10'000));
    EXPECT_EQ(app->session().phase()->message,
              s("Calls aren't set up: Tavrin has no address for its call service. Set BackendURL in Tavrin's "
                "Info.json, or the TAVRIN_BACKEND_URL environment variable, to the hosted service's https "
                "address."));
    EXPECT_EQ(lastLine(), s("Couldn't connect: ") + app->session().phase()->message);
    const std::unique_ptr<QMenu> menu = stage.menuForStage();
    ASSERT_NE(menu->findChild<QAction*>(s("menuFailure")), nullptr);
    EXPECT_EQ(menu->findChild<QAction*>(s("menuFailure"))->text(), app->session().phase()->message);
    ASSERT_NE(menu->findChild<QAction*>(s("menuQuit")), nullptr);

    stage.onDoubleClick(); // hangs up: a failed start keeps its text
    QTest::qWait(50);      // a short look: it stays so
    EXPECT_EQ(app->session().phase()->kind, Kind::failed);

    // A swipe steps through the available characters, wrapping around.
    const QStringList cast = Cast::availableIDs();
    ASSERT_GE(cast.size(), 2);
    stage.onSwipe(-1);
    EXPECT_EQ(settings().string(s("character")), cast.last());
    stage.onSwipe(1);
    EXPECT_EQ(settings().string(s("character")), cast.first());
    stage.onDrag(true); // the walker gives way while the user drags
    EXPECT_TRUE(app->life()->dragging());
    stage.onDrag(false);
    stage.onMenu(); // the menu card beside the stage
    EXPECT_TRUE(app->menuCard().card().isOpen());
}

TEST_F(WiringTest, TheWalkerSeesTheOpenCardsAndKeepsTheLettersOffTheRail) {
    BodyLife& life = *app->life();
    ASSERT_TRUE(life.openCards && life.tilesKeepClear);
    EXPECT_TRUE(life.openCards().empty());
    app->stageView()->onMenu();
    ASSERT_TRUE(app->menuCard().card().isOpen());
    const std::vector<QRectF> cards = life.openCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards.front().size(), QSizeF(app->menuCard().card().panel()->cardGeometry().size()));
    app->menuCard().card().close();
    EXPECT_TRUE(life.openCards().empty());
    const QRectF rail = life.tilesKeepClear();
    EXPECT_EQ(rail.size(), QSizeF(app->panel()->rail()->size()));
    EXPECT_DOUBLE_EQ(rail.x(), app->panel()->rail()->mapToGlobal(QPoint(0, 0)).x());
}

TEST_F(WiringTest, TheRailAndTheHoverBarRunTheirActions) {
    for (const char* name : {"railChat", "railTools", "railWork", "railCustomize", "hoverMute",
                             "hoverSmaller", "hoverLarger", "hoverExit"})
        ASSERT_NE(button(name), nullptr) << name;
    EXPECT_DOUBLE_EQ(app->panel()->rail()->opacity(), 0.5) << "half transparent until the pointer comes";
    EXPECT_DOUBLE_EQ(app->panel()->hoverBar()->opacity(), 0.0);

    QTest::mouseClick(button("railCustomize"), Qt::LeftButton);
    EXPECT_TRUE(app->style().lockerCard().isOpen()) << "Make it yours";
    QTest::mouseClick(button("railTools"), Qt::LeftButton);
    EXPECT_TRUE(app->menuCard().card().isOpen());
    EXPECT_FALSE(app->style().lockerCard().isOpen()) << "one card at a time";
    app->menuCard().card().close();

    QTest::mouseClick(button("railChat"), Qt::LeftButton);
    EXPECT_TRUE(app->chat().isOpen());
    QTest::mouseClick(button("railChat"), Qt::LeftButton);
    EXPECT_FALSE(app->chatBook().wantsBook());

    QTest::mouseClick(button("hoverMute"), Qt::LeftButton);
    EXPECT_EQ(lastLine(), s("The microphone is only on during a call. Click the character to talk."));
    QTest::mouseClick(button("hoverSmaller"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(height(), 0.85 * 364);
    QTest::mouseClick(button("hoverLarger"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(height(), 0.85 * 364 * 1.18);

    // The mute button shows the typing state.
    EXPECT_EQ(app->muteButton()->symbol(), s("mic"));
    awaitTask(app->session().setTyping(true));
    EXPECT_EQ(app->muteButton()->symbol(), s("mic.slash"));
    EXPECT_EQ(app->muteButton()->accessibleName(), s("Unmute your microphone"));
}

TEST_F(WiringTest, TheClassicMenusActionsTakeEffect) {
    const StatusMenu::Actions& a = app->statusMenuActions();

    a.accessLarger();
    EXPECT_TRUE(settings().boolValue(s("largerText")).value_or(false));
    EXPECT_TRUE(app->chat().largerText());
    a.accessVoice();
    EXPECT_FALSE(app->session().voiceReplies());
    a.accessVoice();
    EXPECT_TRUE(app->session().voiceReplies());
    a.accessMotion();
    EXPECT_FALSE(settings().boolValue(s("reduceMotion")).value_or(true));
    a.accessMotion();
    a.accessText();
    EXPECT_TRUE(app->chat().isOpen()) << "showing the conversation as text opens the book";
    const bool typing = settings().boolValue(s("typeInstead")).value_or(false);
    a.accessType();
    EXPECT_EQ(settings().boolValue(s("typeInstead")), !typing);
    a.accessType();
    EXPECT_EQ(settings().boolValue(s("typeInstead")), typing);

    a.toolStatus();
    EXPECT_EQ(lastLine(), app->hands().statusText());
    a.toolPlans();
    EXPECT_EQ(lastLine(), app->plans().statusSummary());
    a.toolAudit();
    a.folder();
    ASSERT_EQ(opener.requests().size(), 2);
    EXPECT_EQ(opener.requests()[0].url, QUrl::fromLocalFile(app->plans().files().folder()));
    EXPECT_EQ(opener.requests()[1].url, QUrl::fromLocalFile(WorkFolders::documentsFolder()));
    EXPECT_TRUE(QDir(WorkFolders::documentsFolder()).exists()) << "the folder is made before it opens";
    EXPECT_EQ(lastLine(), app->plans().statusSummary()) << "an opened folder adds no line";
    // A desktop where nothing opens folders: the book says so, with where the folder is.
    opener.opens = false;
    a.toolAudit();
    EXPECT_TRUE(lastLine().startsWith(s("Couldn't open the folder ") + app->plans().files().folder() + u':'))
        << lastLine().toStdString();
    a.folder();
    EXPECT_TRUE(lastLine().startsWith(s("Couldn't open the folder ") + WorkFolders::documentsFolder() + u':'))
        << lastLine().toStdString();
    opener.opens = true;

    a.hold(HandTool::mug);
    EXPECT_EQ(HandTools::saved(), HandTool::mug);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_EQ(app->driver()->wantedTool, HandTool::mug);
    }
    a.pick(s("nobody"));
    EXPECT_FALSE(settings().contains(s("character")));
    a.pick(s("robot"));
    EXPECT_EQ(settings().string(s("character")), s("robot"));

    a.engine(ComputerHands::Engine::codex);
    EXPECT_EQ(ComputerHands::enginePreference(), ComputerHands::Engine::codex);
    a.engine(ComputerHands::Engine::automatic);

    const auto framing = [&] {
        const std::lock_guard guard(app->driver()->lock);
        return app->driver()->fit->mode();
    };
    a.closeUp();
    EXPECT_EQ(framing(), CameraFit::Mode::portrait);
    EXPECT_TRUE(app->statusIcon().menuState(false).closeUp);
    a.closeUp();
    EXPECT_EQ(framing(), CameraFit::Mode::compact);
    a.size(520);
    EXPECT_DOUBLE_EQ(height(), 520);
    a.resetView();
    EXPECT_DOUBLE_EQ(height(), 364);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_FALSE(app->driver()->fit->ready) << "the camera frames the character again";
    }
    a.follow();
    EXPECT_FALSE(settings().boolValue(s("followPointer")).value_or(true));
    a.follow();
    EXPECT_TRUE(settings().boolValue(s("followPointer")).value_or(false));

    app->panel()->move(0, 0);
    a.corner();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(app->panel()->geometry().bottomRight(), QPoint(visible.right() - 12, visible.bottom() - 8));
    a.chat();
    a.talk();
    ASSERT_TRUE(waitUntil([&] { return app->session().phase()->kind == Kind::failed; }, 10'000));
}

TEST_F(WiringTest, TheCharacterCelebratesATaskThatSucceededUnlessMotionIsReduced) {
    const auto children = [&] {
        const std::lock_guard guard(app->driver()->lock);
        return app->driver()->current->scene->root->children().size();
    };
    const auto before = children();
    app->hands().onSucceeded(); // motion reduced (the fixture's setting): no burst
    EXPECT_EQ(children(), before);
    settings().setBool(s("reduceMotion"), false);
    app->hands().onSucceeded();
    EXPECT_EQ(children(), before + 1) << "the burst joins the character's scene";
}

TEST_F(WiringTest, AWholeBodyCharacterWalksAndPlaysWithTheLettersFromTheMenuAndForTheAgent) {
    const StatusMenu::Actions& a = app->statusMenuActions();
    BodyLife& life = *app->life();
    const auto tool = [&](const char* name, const QJsonObject& parameters = {}) {
        return awaitTask(app->session().toolHandler(
            {s(name), s("call-1"), QJsonDocument(parameters).toJson(QJsonDocument::Compact), 1, true}));
    };

    // The robot is shown from the chest up: no walking items, no letters, and the agent hears why.
    EXPECT_FALSE(app->statusIcon().menuState(false).wholeBodyShown);
    a.letters();
    EXPECT_FALSE(life.letters().isOut());
    EXPECT_EQ(tool("come_here").text, s("This character is shown from the chest up and can't walk."));
    EXPECT_TRUE(waitUntil([&] { return life.tickInterval() == 0; }, 2000)) << "no walker ticks";

    a.pick(s("chief-of-staff"));
    app->driver()->waitForBuilds();
    ASSERT_TRUE(waitUntil([&] { return app->statusIcon().menuState(false).wholeBodyShown; }, 10'000));
    EXPECT_GT(life.tickInterval(), 0) << "the installed character woke the walker";

    // "Move to Corner" walks there, and a drag on the stage cancels the walk.
    app->panel()->move(0, 0);
    a.corner();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(life.goal());
    EXPECT_DOUBLE_EQ(*life.goal(), visible.right() + 1 - app->panel()->width() / 2.0 - 12);
    app->stageView()->onDrag(true);
    EXPECT_TRUE(life.dragging());
    EXPECT_FALSE(life.goal());
    app->stageView()->onDrag(false);
    EXPECT_FALSE(life.dragging());

    // "Play with Letters" lays out the character's name; the menu then offers to put them away.
    a.letters();
    ASSERT_TRUE(life.letters().isOut());
    QString name = app->locker().name(Character::Kind{s("chief-of-staff")}).toUpper();
    name.remove(QLatin1Char(' '));
    EXPECT_EQ(life.letters().names.join(QString()), name.left(9));
    EXPECT_TRUE(app->statusIcon().menuState(false).lettersOut);
    a.letters();
    EXPECT_FALSE(life.letters().isOut());

    // The agent's letter tools: without a word, the name the user gave the character; then they read
    // the shelf as the walker keeps it.
    Locker::Style named;
    named.name = s("Mira Vale");
    app->locker().put(Character::Kind{s("chief-of-staff")}, named);
    EXPECT_EQ(tool("show_letters").text, s("The letters of MIRA VALE are on the shelf beside you."));
    EXPECT_EQ(life.letters().names.join(QString()), s("MIRAVALE"));
    EXPECT_EQ(tool("show_letters", {{s("word"), s("ada")}}).text,
              s("The letters of ADA are on the shelf beside you."));
    EXPECT_EQ(life.letters().names, (QStringList{s("A"), s("D"), s("A")}));
    EXPECT_EQ(tool("put_down_letter").text, s("You aren't holding a letter."));
    EXPECT_EQ(tool("pick_up_letter", {{s("letter"), s("d")}}).text, s("Walking over to pick up the D."));
    EXPECT_TRUE(life.errandRuns()) << "the walk to the tile has begun";
    EXPECT_EQ(tool("pick_up_letter", {{s("letter"), s("x")}}).text, s("That letter isn't on the shelf."));
    EXPECT_EQ(tool("hide_letters").text, s("The letters are put away."));
    EXPECT_FALSE(life.letters().isOut());
    EXPECT_FALSE(life.errandRuns());
}

// The callbacks the root installs on the parts' reports, and the records of what the shell asks of its
// neighbours: each fired once, each seen arriving at its part with its own arguments.
TEST_F(WiringTest, ThePartsReportsAndTheNeighbourHooksReachTheirParts) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto markerAt = [&](double x, double y) {
        const QWidget* panel = app->marker().panel();
        return panel && panel->isVisible() &&
               (QPointF(panel->geometry().center()) -
                QPointF(screen.left() + x * screen.width(), screen.top() + y * screen.height()))
                       .manhattanLength() <= 2;
    };
    // The computer helper's spot: x across, y down, as the agent's point_at_screen circles it.
    app->hands().onPoint(s("Save"), 0.25, 0.75);
    EXPECT_TRUE(markerAt(0.25, 0.75)) << "the helper's spot, not its mirror";
    app->hands().onPoint(s("Inbox"), 0.6, 0.2);
    EXPECT_TRUE(markerAt(0.6, 0.2));

    app->hands().onBusyChange(true);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_TRUE(app->driver()->working);
    }
    app->hands().onBusyChange(false);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_FALSE(app->driver()->working);
    }
    app->hands().onHandoff(s("Sign in to the bank."));
    EXPECT_EQ(lastLine(),
              s("Over to you — Sign in to the bank. Tell me when it's done and I'll keep going."));
    EXPECT_TRUE(app->chat().isOpen()) << "a hand-off opens the book";
    app->chatBook().closeBook();

    // The council's progress: a voice's answer becomes that voice's line of thought.
    app->council().onEvent(CouncilEvent{CouncilEvent::Answered{s("Brin"), s("Back up on Sundays.")}});
    ASSERT_FALSE(app->session().transcript().value().isEmpty());
    EXPECT_EQ(app->session().transcript().value().constLast().who,
              AvatarSession::Line::Who::mind({AvatarSession::Line::Thought::Kind::answer, s("Brin")}));
    EXPECT_EQ(lastLine(), s("Back up on Sundays."));
    app->councilRun().showInChat();
    EXPECT_TRUE(app->chat().isOpen()) << "the council run opens the book";
    app->chatBook().closeBook();

    // The chat book's seam reaches the character driver.
    app->chatBook().character.setWantsBook(true);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_TRUE(app->driver()->wantsBook);
    }
    app->chatBook().character.setWantsBook(false);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_FALSE(app->driver()->wantsBook);
    }

    // The plan engine's lines and its opened plan.
    app->plans().show(s("Drafting the plan."), AvatarSession::Line::Thought{});
    EXPECT_EQ(lastLine(), s("Drafting the plan."));
    app->plans().opened();
    EXPECT_TRUE(app->chat().isOpen());

    // The work board's feed and card.
    app->workFeed().addLine(s("Board line"));
    EXPECT_EQ(lastLine(), s("Board line"));
    app->chat().close(std::nullopt, {});
    ASSERT_FALSE(app->chat().isOpen());
    app->workFeed().showInBook(s("Board line for the book"));
    EXPECT_EQ(lastLine(), s("Board line for the book"));
    EXPECT_TRUE(app->chat().isOpen()) << "a line for the book opens it";
    app->showWorkBoard();
    app->workFeed().closeCard();
    EXPECT_FALSE(app->workCard().isOpen());
    app->showWorkBoard();
    app->workCard().onAction(WorkBoardAction{WorkBoardAction::Close{}}); // the card's action reaches the feed
    EXPECT_FALSE(app->workCard().isOpen());
    // The book opens where the board stands: when it opens, whatever asked for it, the board steps aside.
    app->chat().close(std::nullopt, {});
    app->showWorkBoard();
    ASSERT_TRUE(app->workCard().isOpen());
    app->chat().open(std::nullopt, QRect(0, 0, 360, 500));
    EXPECT_FALSE(app->workCard().isOpen());
    app->workFeed().showMenuCard();
    EXPECT_TRUE(app->menuCard().card().isOpen());
    app->menuCard().card().close();

    // The menu card's neighbours read the parts they name.
    const MenuCard::Neighbours& n = app->menuCard().neighbours;
    EXPECT_EQ(n.computerSummary(), app->hands().summary());
    EXPECT_EQ(n.linkStatus(), app->link()->statusText());
    EXPECT_EQ(n.stageFrame(), app->panel()->frameGeometry());

    // The phone link's calls in.
    EXPECT_EQ(app->link()->memories(), app->reactions().memoriesText());
    EXPECT_EQ(app->session().memories(), app->reactions().memoriesText());
    const LinkHost::Decision decision{s("plan-9"), 3, s("fp"), true, LinkHost::kApprovedOnPhone};
    EXPECT_EQ(app->link()->onDecision(decision),
              app->reactions().approveFromPhone(s("plan-9"), 3, s("fp"), true, LinkHost::kApprovedOnPhone));

    // The plan engine's record.
    const PlanEngineHooks& plans = app->planHooks();
    EXPECT_EQ(plans.statusSummary(), app->plans().statusSummary());
    EXPECT_EQ(plans.whyNoPlan(), app->plans().whyNoPlan());
    EXPECT_EQ(plans.stops(), app->plans().stops());
    EXPECT_FALSE(plans.isWaiting(s("plan-9"), 1, s("fp")));
    plans.remember({s("The user's cat is called Miso.")});
    EXPECT_TRUE(plans.recall(400).contains(s("Miso")));

    // The phone link's record.
    const PhoneLinkHooks& phones = app->phoneHooks();
    EXPECT_FALSE(phones.phonesConnected());
    EXPECT_EQ(phones.hasPairing(), app->link()->client().pairing().has_value());

    // The character's record: the driver's members reach the driver.
    const CharacterHooks& character = app->characterHooks();
    character.hold(HandTool::wrench);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_EQ(app->driver()->wantedTool, HandTool::wrench);
    }
    character.setWorking(true);
    {
        const std::lock_guard guard(app->driver()->lock);
        EXPECT_TRUE(app->driver()->working);
    }
    character.setWorking(false);
    EXPECT_FALSE(character.showsWholeBody()) << "the robot is shown from the chest up";
    character.walkTo(300);
    ASSERT_TRUE(app->life()->goal());
    EXPECT_DOUBLE_EQ(*app->life()->goal(), 300);
    character.setDragging(true);
    EXPECT_TRUE(app->life()->dragging());
    character.setDragging(false);
}

TEST_F(WiringTest, ALateCallAfterTearDownDoesNothing) {
    const StatusMenu::Actions actions = app->statusMenuActions();
    const std::function<void()> click = app->stageView()->onClick;
    const std::function<void(double)> resize = app->stageView()->onResize;
    const auto menuForStage = app->stageView()->menuForStage;
    app.reset();
    click();
    resize(2);
    actions.talk();
    actions.quit();
    actions.toolStatus();
    actions.accessLarger();
    actions.size(500);
    actions.hold(HandTool::wrench); // saves the setting; there is no character to hand it to
    EXPECT_FALSE(settings().contains(s("height")));
    EXPECT_FALSE(settings().contains(s("largerText")));
    const std::unique_ptr<QMenu> empty = menuForStage();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->actions().isEmpty());
}

} // namespace
