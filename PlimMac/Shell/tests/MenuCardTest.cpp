// The menu card from the shell's side: the state it is built from, which of the shell's actions each
// press runs, when the card stays open, and the character switch with the style every call takes.

#include "PlimMac/Shell/MenuCard.h"

#include "CallFixture.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Locker/LockerView.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "testing/AwaitTask.h"
#include "testing/ScopedEnv.h"

#include <QSet>
#include <QTest>

using Kind = HerMenuAction::Kind;
using tavrin::testing::awaitTask;

namespace {

Platform::Defaults& store() {
    return Platform::Defaults::standard();
}

TEST(HerMenuStateTables, TheSizeIsTheNearestRowWithTiesToTheSmaller) {
    const struct {
        double height;
        int size;
    } cases[] = {{0, 1},   {-5, 1},  {240, 0}, {302, 0},  {364, 1},
                 {442, 1}, {600, 2}, {620, 2}, {1000, 3}, {100, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HerMenuState::sizeIndex(c.height), c.size) << c.height;
}

TEST(HerMenuStateTables, StatusLines) {
    using Phase = HerMenuState::Phase;
    EXPECT_EQ(HerMenuState::statusLine(Phase::idle, true), QStringLiteral("Ready when you are"));
    EXPECT_EQ(HerMenuState::statusLine(Phase::connecting, false), QStringLiteral("Connecting\u2026"));
    EXPECT_EQ(HerMenuState::statusLine(Phase::live, true), QStringLiteral("Talking"));
    EXPECT_EQ(HerMenuState::statusLine(Phase::live, false), QStringLiteral("Listening"));
    EXPECT_EQ(HerMenuState::statusLine(Phase::failed, false),
              QStringLiteral("Couldn't connect. Try Talk again"));
}

// A failed call's reason as the card shows it: readable words pass as they stand; what may be a token,
// a key or an address's query is left out; a long reason is cut at a word.
TEST(HerMenuStateTables, TheCauseLineKeepsTheWordsAndLeavesOutWhatMayBeASecret) {
    const QString words =
        QStringLiteral("Calls aren't set up: the call service's address is still the example "
                       "placeholder. Set BackendURL in Tavrin's Info.json, or the "
                       "TAVRIN_BACKEND_URL environment variable.");
    const struct {
        const char* why;
        QString reason;
        QString shown;
    } cases[] = {
        {"plain words", QStringLiteral("Calls are paused."), QStringLiteral("Calls are paused.")},
        {"the setting's names", words.left(180), words.left(180)},
        {"lines and spaces", QStringLiteral("  Connection failed:\n  timed out \n"),
         QStringLiteral("Connection failed: timed out")},
        {"a host with digits",
         QStringLiteral("The media server my-project-abc123.livekit.cloud could not be found."),
         QStringLiteral("The media server my-project-abc123.livekit.cloud could not be found.")},
        {"a path", QStringLiteral("No file /run/user/1000/tavrin-media-socket0"),
         QStringLiteral("No file /run/user/1000/tavrin-media-socket0")},
        {"an address's query",
         QStringLiteral(
             "Connection failed: wss://media.example.com/rtc?access_token=abc.def&sdk=cpp refused"),
         QStringLiteral("Connection failed: wss://media.example.com/rtc refused")},
        {"an address's user part", QStringLiteral("Couldn't reach https://ann:s3cret@example.com/v1 now"),
         QStringLiteral("Couldn't reach https://example.com/v1 now")},
        {"a web token", QStringLiteral("Bad token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl here"),
         QStringLiteral("Bad token \u2026 here")},
        {"a hex key",
         QStringLiteral("Key 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 refused"),
         QStringLiteral("Key \u2026 refused")},
        {"a base64 secret", QStringLiteral("secret=dGhpcyBpcyBhIHNlY3JldCBrZXkgMTIzNA== leaked"),
         QStringLiteral("secret=\u2026 leaked")},
        {"nothing", QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HerMenuState::causeLine(c.reason), c.shown) << c.why;

    const QString longer = words + QLatin1Char(' ') + words;
    const QString cut = HerMenuState::causeLine(longer);
    EXPECT_LE(cut.size(), HerMenuState::kCauseLength + 1);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(longer.startsWith(cut.chopped(1))) << cut.toStdString();
    EXPECT_EQ(longer.at(cut.size() - 1), QLatin1Char(' ')) << "cut at a word: " << cut.toStdString();
}

TEST(HerMenuStateTables, ActionsAreEqualByCaseAndPayloadAndHashAlike) {
    const HerMenuAction pick = HerMenuAction::with(Kind::pick, QStringLiteral("genie"));
    EXPECT_TRUE(pick == HerMenuAction::with(Kind::pick, QStringLiteral("genie")));
    EXPECT_EQ(qHash(pick), qHash(HerMenuAction::with(Kind::pick, QStringLiteral("genie"))));
    EXPECT_FALSE(pick == HerMenuAction::with(Kind::pick, QStringLiteral("robot")));
    EXPECT_FALSE(pick == HerMenuAction::with(Kind::hold, QStringLiteral("genie")));
    EXPECT_TRUE(HerMenuAction::size(2) == HerMenuAction::size(2));
    EXPECT_FALSE(HerMenuAction::size(2) == HerMenuAction::size(3));
    // A payload the case does not carry does not count.
    EXPECT_TRUE(HerMenuAction::plain(Kind::quit) == HerMenuAction::with(Kind::quit, QStringLiteral("x")));
    EXPECT_EQ(qHash(HerMenuAction::plain(Kind::quit)),
              qHash(HerMenuAction::with(Kind::quit, QStringLiteral("x"))));
    const QSet<HerMenuAction> set{pick, HerMenuAction::size(1), HerMenuAction::plain(Kind::talk), pick};
    EXPECT_EQ(set.size(), 3);
}

class MenuCardTest : public CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        for (const char* key : {"character", "height", "handTool", "framing", "locker", "showText"})
            store().remove(QLatin1String(key));
        store().setBool(QStringLiteral("reduceMotion"), true);
        style.setDriver(&driver);
        const auto record = [this](const char* name) {
            return [this, name] { calls << QLatin1String(name); };
        };
        StatusMenu::Actions& a = actions;
        a.talk = record("talk");
        a.hangUp = record("hangUp");
        a.chat = record("chat");
        a.corner = record("corner");
        a.fit = record("fit");
        a.closeUp = record("closeUp");
        a.resetView = record("resetView");
        a.folder = record("folder");
        a.quit = record("quit");
        a.pair = record("pair");
        a.toolLook = record("toolLook");
        a.toolFind = record("toolFind");
        a.toolOpen = record("toolOpen");
        a.toolAsk = record("toolAsk");
        a.toolStatus = record("toolStatus");
        a.toolStop = record("toolStop");
        a.toolWork = record("toolWork");
        a.toolPlans = record("toolPlans");
        a.toolAudit = record("toolAudit");
        a.accessType = record("accessType");
        a.accessText = record("accessText");
        a.accessVoice = record("accessVoice");
        a.accessLarger = record("accessLarger");
        a.accessMotion = record("accessMotion");
        a.size = [this](double height) { calls << QStringLiteral("size %1").arg(height); };
        a.hold = [this](HandTool tool) { calls << QStringLiteral("hold ") + HandTools::rawValue(tool); };
        a.pick = [this](const QString& id) { calls << QStringLiteral("pick ") + id; };
        card.neighbours.computerSummary = [] { return QStringLiteral("Task 2 finished"); };
        card.neighbours.linkStatus = [] { return QStringLiteral("No phone paired"); };
        card.neighbours.closeWorkBoard = [this] { calls << QStringLiteral("closeWorkBoard"); };
        card.neighbours.stageFrame = [] { return QRect(900, 500, 260, 364); };
    }
    void perform(const HerMenuAction& action) { card.performMenuAction(action); }
    // The actions one press on the card runs.
    QStringList runs(const HerMenuAction& action) {
        calls.clear();
        perform(action);
        return calls;
    }

    Locker locker{store()};
    CharacterDriver driver{session.meter(), Character::Kind{QStringLiteral("robot")}, false};
    CharacterStyle style{locker, session};
    StatusMenu::Actions actions;
    MenuCard card{session, locker, style, actions, clock};
    QStringList calls;
};

} // namespace

TEST_F(MenuCardTest, TheStateComesFromTheLiveSources) {
    store().setString(QStringLiteral("character"), QStringLiteral("nobody")); // not a cast member
    store().setDouble(QStringLiteral("height"), 600);
    store().setBool(QStringLiteral("showText"), true);
    locker.put(Character::Kind{QStringLiteral("robot")}, Locker::Style{QStringLiteral(" Pim "), {}, {}, {}});
    driver.hold(HandTool::mug);
    driver.setFraming(CameraFit::Mode::portrait);

    HerMenuState state = card.menuCardState();
    EXPECT_EQ(state.current, QStringLiteral("robot"));
    EXPECT_EQ(state.name, QStringLiteral("Pim"));
    EXPECT_EQ(state.status, QStringLiteral("Ready when you are"));
    EXPECT_FALSE(state.live || state.connecting);
    EXPECT_EQ(state.cast, Cast::availableIDs());
    EXPECT_EQ(state.holding, QStringLiteral("mug"));
    EXPECT_TRUE(state.closeUp);
    EXPECT_EQ(state.size, 2);
    EXPECT_EQ(state.sizes, (QStringList{QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("L"),
                                        QStringLiteral("XL")}));
    EXPECT_EQ(state.inHand.size(), 6u);
    EXPECT_EQ(state.tools.size(), 10u);
    QStringList on;
    for (const HerMenuState::Switch& row : state.switches)
        if (row.on)
            on << row.id;
    EXPECT_EQ(on, (QStringList{QStringLiteral("showText"), QStringLiteral("voiceReplies"),
                               QStringLiteral("reduceMotion")}))
        << "voiceReplies is on until it is turned off";
    EXPECT_EQ(state.notes,
              (QStringList{QStringLiteral("Task 2 finished"), QStringLiteral("No phone paired")}));
    EXPECT_TRUE(state.reduceMotion && state.canPairPhone && state.canMoveAndQuit);

    awaitTask(session.start(false));
    ASSERT_EQ(session.phase()->kind, AvatarSession::Phase::Kind::live);
    state = card.menuCardState();
    EXPECT_TRUE(state.live);
    EXPECT_EQ(state.status, QStringLiteral("Listening"));
    awaitTask(session.hangUp());
}

// The status line stays as it is for every failure; the line under it says why, and goes with the
// failure.
TEST_F(MenuCardTest, AFailedCallShowsItsCauseUnderTheStatusLine) {
    backend.refuseNextStart(tavrin::testing::HttpReply::json(R"({"error":"Calls are paused."})", 503));
    awaitTask(session.start(false));
    ASSERT_EQ(session.phase()->kind, AvatarSession::Phase::Kind::failed);
    HerMenuState state = card.menuCardState();
    EXPECT_EQ(state.status, QStringLiteral("Couldn't connect. Try Talk again"));
    EXPECT_EQ(state.cause, QStringLiteral("Calls are paused."));
    EXPECT_FALSE(state.live || state.connecting);

    // No service address: the cause names the setting.
    backendAddress.reset();
    {
        const tavrin::testing::ScopedEnv unset("TAVRIN_BACKEND_URL", QByteArray());
        awaitTask(session.start(false));
        ASSERT_EQ(session.phase()->kind, AvatarSession::Phase::Kind::failed);
        state = card.menuCardState();
        EXPECT_EQ(state.status, QStringLiteral("Couldn't connect. Try Talk again"));
        EXPECT_TRUE(state.cause.startsWith(QStringLiteral("Calls aren't set up")))
            << state.cause.toStdString();
        EXPECT_TRUE(state.cause.contains(QStringLiteral("TAVRIN_BACKEND_URL"))) << state.cause.toStdString();
    }

    backendAddress.emplace("TAVRIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
    awaitTask(session.start(false));
    ASSERT_EQ(session.phase()->kind, AvatarSession::Phase::Kind::live);
    EXPECT_EQ(card.menuCardState().cause, QString()) << "a live call has no cause";
    awaitTask(session.hangUp());
    EXPECT_EQ(card.menuCardState().cause, QString()) << "nor an idle one";
}

TEST_F(MenuCardTest, EachPressRunsOneOfTheShellsActions) {
    using A = HerMenuAction;
    const auto runsOf = [this](const A& action) { return runs(action).join(QLatin1Char(',')); };
    EXPECT_EQ(runsOf(A::with(Kind::pick, QStringLiteral("genie"))), QStringLiteral("pick genie"));
    EXPECT_EQ(runsOf(A::with(Kind::pick, QStringLiteral("nobody"))), QString()) << "not a cast member";
    EXPECT_EQ(runsOf(A::with(Kind::hold, QStringLiteral("wrench"))), QStringLiteral("hold wrench"));
    EXPECT_EQ(runsOf(A::with(Kind::hold, QStringLiteral("spoon"))), QString());
    const struct {
        const char* id;
        const char* action;
    } switches[] = {{"typeInstead", "accessType"},    {"showText", "accessText"},
                    {"voiceReplies", "accessVoice"},  {"largerText", "accessLarger"},
                    {"reduceMotion", "accessMotion"}, {"other", "accessMotion"}};
    for (const auto& sw : switches)
        EXPECT_EQ(runsOf(A::with(Kind::toggle, QLatin1String(sw.id))), QLatin1String(sw.action)) << sw.id;
    EXPECT_EQ(runsOf(A::size(7)), QStringLiteral("size 720"));
    EXPECT_EQ(runsOf(A::size(-2)), QStringLiteral("size 240"));
    EXPECT_EQ(runsOf(A::size(1)), QStringLiteral("size 364"));
    EXPECT_EQ(runsOf(A::with(Kind::view, QStringLiteral("face"))), QStringLiteral("closeUp"));
    EXPECT_EQ(runsOf(A::with(Kind::view, QStringLiteral("reset"))), QStringLiteral("resetView"));
    EXPECT_EQ(runsOf(A::with(Kind::view, QStringLiteral("fit"))), QStringLiteral("fit"));
    EXPECT_EQ(runsOf(A::with(Kind::view, QStringLiteral("sideways"))), QStringLiteral("fit"));
    const struct {
        const char* id;
        const char* action;
    } tools[] = {{"look", "toolLook"}, {"find", "toolFind"},     {"open", "toolOpen"},
                 {"ask", "toolAsk"},   {"status", "toolStatus"}, {"stop", "toolStop"},
                 {"work", "toolWork"}, {"plans", "toolPlans"},   {"audit", "toolAudit"},
                 {"files", "folder"},  {"anything", "folder"}};
    for (const auto& tool : tools)
        EXPECT_EQ(runsOf(A::with(Kind::tool, QLatin1String(tool.id))), QLatin1String(tool.action)) << tool.id;
    EXPECT_EQ(runsOf(A::plain(Kind::talk)), QStringLiteral("talk"));
    EXPECT_EQ(runsOf(A::plain(Kind::hangUp)), QStringLiteral("hangUp"));
    EXPECT_EQ(runsOf(A::plain(Kind::chat)), QStringLiteral("chat"));
    EXPECT_EQ(runsOf(A::plain(Kind::pairPhone)), QStringLiteral("pair"));
    EXPECT_EQ(runsOf(A::plain(Kind::moveToCorner)), QStringLiteral("corner"));
    EXPECT_EQ(runsOf(A::plain(Kind::quit)), QStringLiteral("quit"));
    EXPECT_EQ(runsOf(A::plain(Kind::customize)), QStringLiteral("closeWorkBoard"));
    EXPECT_TRUE(style.lockerCard().isOpen()) << "Make it yours";
}

TEST_F(MenuCardTest, ActionsThatLeaveCloseTheCardAndTheOthersKeepItOpen) {
    card.showMenuCard(QRect(900, 500, 260, 364), false);
    ASSERT_TRUE(card.card().isOpen());
    EXPECT_EQ(calls, QStringList{QStringLiteral("closeWorkBoard")}) << "the menu card closes the work board";
    for (const HerMenuAction& stays :
         {HerMenuAction::with(Kind::pick, QStringLiteral("robot")),
          HerMenuAction::with(Kind::hold, QStringLiteral("mug")),
          HerMenuAction::with(Kind::toggle, QStringLiteral("largerText")), HerMenuAction::size(0),
          HerMenuAction::with(Kind::view, QStringLiteral("fit"))}) {
        perform(stays);
        EXPECT_TRUE(card.card().isOpen()) << static_cast<int>(stays.kind);
    }
    const QWidget* before = card.card().panel()->content();
    perform(HerMenuAction::size(1));
    EXPECT_NE(card.card().panel()->content(), before) << "a fresh view over a fresh state";

    perform(HerMenuAction::plain(Kind::customize));
    EXPECT_FALSE(card.card().isOpen());
    EXPECT_TRUE(style.lockerCard().isOpen());
    card.showMenuCard(QRect(900, 500, 260, 364), false);
    EXPECT_FALSE(style.lockerCard().isOpen()) << "the menu card closes the customize card";
    for (const HerMenuAction& leaves :
         {HerMenuAction::plain(Kind::talk), HerMenuAction::with(Kind::tool, QStringLiteral("look")),
          HerMenuAction::plain(Kind::moveToCorner)}) {
        card.showMenuCard(QRect(900, 500, 260, 364), false);
        perform(leaves);
        EXPECT_FALSE(card.card().isOpen()) << static_cast<int>(leaves.kind);
    }
}

TEST_F(MenuCardTest, TheStatusIconsClickOpensAndClosesTheCard) {
    const QRect icon(1250, 0, 22, 22);
    card.toggleFromStatusIcon(icon);
    ASSERT_TRUE(card.card().isOpen());
    card.toggleFromStatusIcon(icon);
    EXPECT_FALSE(card.card().isOpen());

    // A click on the icon while the card is open: its press already closed the card (a press outside).
    card.toggleFromStatusIcon(icon);
    card.card().close();
    card.toggleFromStatusIcon(icon);
    EXPECT_FALSE(card.card().isOpen()) << "the click that closed it";
    clock.advance(std::chrono::seconds(1));
    card.toggleFromStatusIcon(icon);
    EXPECT_TRUE(card.card().isOpen());
}

// Under the status icon the card keeps clear of the character standing beneath the icon; beside the
// stage, the stage is where it opens from.
TEST_F(MenuCardTest, TheCardUnderTheStatusIconKeepsClearOfTheStage) {
    const QRect visible = GlassPanel::visibleFrame(QRect(0, 0, 1, 1));
    const QRect icon(visible.right() - 30, visible.top(), 22, 22);
    const QRect stage(visible.right() - 268, visible.bottom() - 371, 260, 364);
    card.neighbours.stageFrame = [stage] { return stage; };
    card.toggleFromStatusIcon(icon);
    ASSERT_TRUE(card.card().isOpen());
    const QRect frame = card.card().panel()->cardGeometry();
    EXPECT_FALSE(frame.intersects(stage))
        << frame.x() << "," << frame.y() << " " << frame.width() << "×" << frame.height();
    EXPECT_LE(frame.right(), stage.left() - 8) << "to the stage's left";
    EXPECT_LT(frame.top(), stage.top()) << "still at the top, under the icon's row";
    card.card().close();
}

TEST_F(MenuCardTest, TheCharacterSwitchAppliesTheStyleAndEveryCallTakesItsNameAndVoice) {
    const Character::Kind genie{QStringLiteral("genie")};
    locker.put(genie, Locker::Style{QStringLiteral("Jinn"), QStringLiteral("TavrinVoice11Eric000"), {}, {}});
    style.switchCharacter(QStringLiteral("genie"));
    EXPECT_EQ(store().string(QStringLiteral("character")), QStringLiteral("genie"));
    EXPECT_EQ(session.assistantName, QStringLiteral("Jinn"));
    EXPECT_EQ(session.voiceID, QStringLiteral("TavrinVoice11Eric000"));
    EXPECT_EQ(card.menuCardState().name, QStringLiteral("Jinn"));

    // A style edit reaches the next call.
    locker.put(genie, Locker::Style{QStringLiteral("Djinni"), QString(), {}, {}});
    QCoreApplication::processEvents(); // the locker's change is applied on the next turn
    awaitTask(session.start(false));
    ASSERT_EQ(session.phase()->kind, AvatarSession::Phase::Kind::live);
    const auto& options = session.conversation()->options();
    EXPECT_EQ(options.dynamicVariables->value(QStringLiteral("assistant_name")), QStringLiteral("Djinni"));
    EXPECT_FALSE(options.ttsOverrides.has_value()) << "a saved empty voice is no voice";
    awaitTask(session.hangUp());

    // An open customize card follows a switch.
    style.showLockerCard(QRect(900, 500, 260, 364));
    style.switchCharacter(QStringLiteral("robot"));
    const auto* sheet = style.lockerCard().panel()->content()->findChild<LockerView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->kind(), QStringLiteral("robot"));

    driver.waitForBuilds();
    QCoreApplication::processEvents();
    const std::lock_guard guard(driver.lock);
    EXPECT_EQ(driver.current->kind, Character::Kind{QStringLiteral("robot")})
        << "the driver shows the last one";
}
