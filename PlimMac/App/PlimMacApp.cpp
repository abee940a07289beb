/*
 * Builds the application's parts, connects them through callbacks and brings the program to an
 * end. The constructor makes and wires the parts that need no stage; setUp() then makes the panel,
 * the character and its walking, and fills m_characterHooks, through which the other parts reach
 * the character. setUpRest() shows the first-run window and the status icon, at once or a little
 * later. Many callbacks hold a QPointer to their target, so a late call does nothing. quit() hangs
 * up and gives open work a limited time before the event loop ends.
 */
#include "PlimMac/App/PlimMacApp.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Process/LaunchTuning.h"
#include "Platform/Scene/QuickStage.h"
#include "Platform/ScreenCapture/ScreenCapture.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Character/BodyLife.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Character/ScreenDesk.h"
#include "PlimMac/Character/WalkingStage.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Computer/ScreenMarker.h"
#include "PlimMac/Computer/WorkFolders.h"
#include "PlimMac/Council/Council.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Link/PairWindow.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Panels/FirstRun.h"
#include "PlimMac/Panels/FirstRunWindow.h"
#include "PlimMac/Panels/GlassPanel.h"
#include "PlimMac/Panels/WorkBoardCard.h"
#include "PlimMac/Plans/Plans.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/ClickThrough.h"
#include "PlimMac/Shell/CouncilRun.h"
#include "PlimMac/Shell/MenuCard.h"
#include "PlimMac/Shell/MenuSwitches.h"
#include "PlimMac/Shell/NeighbourWiring.h"
#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/ShellReactions.h"
#include "PlimMac/Shell/ShellToolHandlers.h"
#include "PlimMac/Shell/StageControls.h"
#include "PlimMac/Shell/StagePanel.h"
#include "PlimMac/Shell/StageShape.h"
#include "PlimMac/Shell/StageView.h"
#include "PlimMac/Shell/StatusIcon.h"
#include "PlimMac/Shell/ToolDispatcher.h"
#include "PlimMac/Shell/WorkBoardFeed.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <mutex>

namespace {

// A callback that runs `method` on `target` while it lives, and does nothing once it is gone.
template <class Target, class... Args> auto whileAlive(Target* target, void (Target::*method)(Args...)) {
    // The QPointer and the method are captured by value, so the callback can be stored anywhere
    // and outlive its target. The method's result type is void: callbacks that must return
    // something are written out with a guard of their own.
    return [guard = QPointer<Target>(target), method](auto&&... args) {
        if (guard)
            (guard.data()->*method)(std::forward<decltype(args)>(args)...);
    };
}

// The same for a call with no arguments of the callback's own, written in place.
template <class Target, class Fn> std::function<void()> whileAliveDo(Target* target, Fn fn) {
    // The living object is passed to fn as a reference, so the code at the call site needs no
    // pointer of its own that could dangle.
    return [guard = QPointer<Target>(target), fn] {
        if (guard)
            fn(*guard);
    };
}

bool altHeld() {
    // Asks the system for the keys held right now; keyboardModifiers() would give the state at the
    // last event Qt received, which can be old when another program has the keyboard.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

// The council's services with the application's clock.
CouncilServices councilServices(Platform::Clock& clock) {
    // Starts from the standard set and replaces only the clock, so that the council and the plans
    // run on the same time as the rest of the application.
    CouncilServices services = CouncilServices::standard();
    services.clock = &clock;
    return services;
}

LinkHost::Services linkServices(Platform::Clock& clock) {
    LinkHost::Services services;
    services.clock = &clock;
    return services;
}

} // namespace

// Many parts take references to parts made before them: the chat book needs the session and the
// chat window, the dispatcher needs the session, the tool handlers and the hands. C++ initialises
// members in the order of their declaration in the class, not of this list, so a new part has to
// be declared after those it uses. m_characterHooks and m_menuActions are handed out here before
// they are filled: wireMenus() fills the actions at the end of construction, setUp() the hooks.
PlimMacApp::PlimMacApp(Platform::Clock& clock, Platform::Desktop::DesktopOpener& opener, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_opener(opener)
    , m_session(std::make_unique<AvatarSession>(clock))
    , m_hands(std::make_unique<ComputerHands>(clock, Platform::ScreenCapture::system(), opener))
    , m_council(std::make_unique<Council>(councilServices(clock)))
    , m_marker(std::make_unique<ScreenMarker>(clock))
    , m_chat(std::make_unique<ChatWindow>(clock))
    , m_chatBook(std::make_unique<ChatBook>(*m_session, *m_chat, clock))
    , m_link(std::make_unique<LinkHost>(linkServices(clock)))
    , m_pairWindow(std::make_unique<PairWindow>())
    , m_plans(std::make_unique<Plans>(*m_hands, clock, councilServices(clock)))
    , m_planHooks(planEngineHooks(*m_plans))
    , m_phoneHooks(phoneLinkHooks(*m_link, *m_pairWindow))
    , m_reactions(std::make_unique<ShellReactions>(*m_session, *m_marker, m_planHooks, m_characterHooks,
                                                   m_phoneHooks))
    , m_councilRun(std::make_unique<CouncilRun>(*m_council, *m_session, m_planHooks))
    , m_toolHandlers(
          std::make_unique<ShellToolHandlers>(whileAlive(m_reactions.get(), &ShellReactions::circle),
                                              *m_councilRun, m_characterHooks, m_planHooks))
    , m_dispatcher(std::make_unique<ToolDispatcher>(*m_session, *m_toolHandlers, *m_hands))
    , m_locker(std::make_unique<Locker>(Platform::Defaults::standard()))
    , m_style(std::make_unique<CharacterStyle>(*m_locker, *m_session, clock))
    , m_menuCard(std::make_unique<MenuCard>(*m_session, *m_locker, *m_style, m_menuActions, clock))
    , m_controls(std::make_unique<StageControls>(StageControls::Parts{
          *m_session, *m_chat, *m_chatBook, *m_style, m_characterHooks, whileAlive(this, &PlimMacApp::quit)}))
    , m_statusIcon(std::make_unique<StatusIcon>(
          StatusIcon::Parts{*m_session, *m_chat, *m_hands, *m_link, m_characterHooks}, m_menuActions,
          *m_menuCard))
    , m_launch(std::make_unique<Platform::LaunchTuning>(clock)) {
    // The order matters: wirePhoneLink() copies the memories callback that wireReactions() sets,
    // and wireMenus() takes the address of the work card's panel, which makeWorkBoard() creates.
    wireReactions();
    wirePhoneLink();
    makeWorkBoard();
    wireMenus();
    m_reactions->plansChanged(); // the phones learn the steps waiting for an OK now
}

// The body runs before the members are destroyed, so the parts are still there while their ways to
// the driver are cut. Setting *m_alive to false reaches a suspended hangUpAndQuit() through its
// own copy of the shared pointer; it then stops at its next check and leaves this object alone.
PlimMacApp::~PlimMacApp() {
    m_launch.reset(); // waits for a trim look under way, while the renderer's libraries are still loaded
    *m_alive = false;
    // The character driver goes before the parts that reach it through these; nothing may call it late.
    m_characterHooks = {};
    // Clearing the hooks is not enough: wireChatBook() gave the book a separate set of calls into
    // the driver, and the controls and the status icon were handed the driver itself.
    m_chatBook->character = {};
    m_controls->attach(nullptr, nullptr);
    m_statusIcon->setDriver(nullptr);
}

void PlimMacApp::setUp(Rest rest) {
    // exchange() gives back the old value: the first call reads false and goes on, later calls
    // read true and leave, whatever argument they bring.
    if (std::exchange(m_setUpDone, true))
        return;
    // Kept for setUpRest(), which may run much later from a callback that carries no argument.
    m_rest = rest;

    // The panel comes first: showCharacter() makes the stage as its child, and
    // makeRailAndHoverBar() puts both bars into it.
    m_panel = std::make_unique<StagePanel>(stageSizeForHeight(savedStageHeight()));
    showCharacter();
    makeRailAndHoverBar();
    // Needs both the panel and the driver, and comes before moveToCorner(), the first call here
    // that has the controls move the stage.
    m_controls->attach(m_panel.get(), m_driver.get());
    m_controls->moveToCorner();
    m_panel->show();
    m_panel->raise();
    m_reactions->stagePanel = m_panel.get();
    makeWalking();
    // Filled after makeWalking(), because the hooks take m_life as well as the driver. Until this
    // line every hook is empty, so code that calls one tests it first.
    m_characterHooks = ::characterHooks(*m_driver, m_life.get()); // the one place they are filled
    m_session->setVoiceReplies(MenuSwitches::value(QStringLiteral("voiceReplies")));
    // Takes the mute button made in makeRailAndHoverBar() and the driver made in showCharacter(),
    // so it has to follow both.
    wireChatBook();
    m_style->setDriver(m_driver.get()); // the current character's aura, pieces, name and voice
    m_statusIcon->setDriver(m_driver.get());

    // The sources are functions, not values, so each reading is current. They are matched by
    // position: pointer place, whether a mouse button is down, whether the book is open, whether a
    // point hits the character, and the silhouette, which is an empty region while there is no
    // stage shape.
    m_clickThrough = std::make_unique<ClickThrough>(
        *m_panel,
        ClickThrough::Sources{
            [] { return QCursor::pos(); },
            [] { return QGuiApplication::mouseButtons() != Qt::NoButton; },
            [chat = m_chat.get()] { return chat->isOpen(); },
            [controls = m_controls.get()](QPointF point) { return controls->hitsCharacter(point); },
            [this] { return m_stageShape ? m_stageShape->silhouette() : QRegion(); },
        },
        m_clock);
    m_clickThrough->start();

    // When the rest may wait, two triggers can start it: this timer and the stage watch that
    // showCharacter() gave to m_launch. The watch may already have fired by now, so the timer is
    // set only while the rest is still to be done.
    if (rest == Rest::now)
        setUpRest();
    else if (!m_restDone)
        m_restWait = m_clock.callAfter(kRestWait, this, [this] { setUpRest(); });
}

void PlimMacApp::setUpRest() {
    // Runs its work once, whichever trigger comes first. The order of the two tests matters: a
    // call before setUp() leaves at the first one and does not mark the rest as done, so a later
    // call can still do it.
    if (!m_setUpDone || std::exchange(m_restDone, true))
        return;
    // When the stage watch came first, the timer is no longer needed.
    m_restWait.cancel();
    // The set-up window of a first launch (its last button starts the first conversation), then the status
    // icon: what the icon opens never comes up beneath the set-up window.
    const auto makeRest = [this] {
        FirstRunWindow::show(whileAlive(m_controls.get(), &StageControls::talk), this, m_clock);
        m_statusIcon->show();
    };
    // The immediate way makes the window and the icon within this call and starts neither the
    // media framework nor the trimming.
    if (m_rest == Rest::now) {
        makeRest();
        return;
    }
    // The set-up window's microphone check starts the media framework: on a worker thread, the stage
    // meanwhile going on.
    m_launch->startMedia(makeRest);
    m_launch->startTrim();
}

void PlimMacApp::wireReactions() {
    // The guarded pointer is handed on as it is to a static function, so this callback does not
    // test it itself.
    m_session->toolHandler = [dispatcher = QPointer(m_dispatcher.get())](Vossamar::ClientToolCallEvent call) {
        return ToolDispatcher::handleToolCall(dispatcher, std::move(call));
    };
    ShellReactions* reactions = m_reactions.get();
    // For callbacks that have to return a value, which whileAlive() cannot do: once the reactions
    // are gone, the memories are an empty text and a line counts as not delivered elsewhere.
    const QPointer<ShellReactions> guard(reactions);
    m_council->onEvent = whileAlive(reactions, &ShellReactions::councilProgressLine);
    m_session->memories = [guard] { return guard ? guard->memoriesText() : QString(); };
    m_session->onLine = whileAlive(reactions, &ShellReactions::forwardLine);
    m_session->elsewhere = [guard](const QString& text) { return guard && guard->deliverElsewhere(text); };
    m_hands->onFinished = whileAlive(reactions, &ShellReactions::computerFinished);
    m_hands->onBusyChange = whileAlive(reactions, &ShellReactions::computerBusy);
    m_hands->onSucceeded = whileAlive(reactions, &ShellReactions::computerSucceeded);
    m_hands->onPoint = m_toolHandlers->circle(); // the agent's point_at_screen circles with the same one
    m_hands->onHandoff = whileAlive(reactions, &ShellReactions::handOff);
    m_councilRun->thingDone = whileAlive(reactions, &ShellReactions::notifyPhonesDone);
    // One callback for two users, the reactions and the council run, so both open the book in the
    // same way.
    const auto openBook = whileAliveDo(m_chatBook.get(), [](ChatBook& book) { book.showInChat(); });
    m_reactions->showInChat = openBook;
    m_councilRun->showInChat = openBook;

    AvatarSession* session = m_session.get();
    m_plans->show = [session](const QString& text, const AvatarSession::Line::Thought& kind) {
        session->append(AvatarSession::Line::Who::mind(kind), text);
    };
    m_plans->tell = whileAlive(reactions, &ShellReactions::tellFromPlans);
    m_plans->opened = whileAlive(reactions, &ShellReactions::showChatWhenOpened);
    m_plans->changed = whileAlive(reactions, &ShellReactions::plansChanged);
}

void PlimMacApp::wirePhoneLink() {
    // Its tool calls, decisions and held reports come in; lines, approvals, reports and "done" go out
    // through the phone hooks.
    const QPointer<ShellReactions> guard(m_reactions.get());
    // Any change of the link redraws the pairing window from the link's current state; the
    // callback itself carries no data, so it reads both the pairing and the status text afresh.
    m_link->onChange = whileAliveDo(this, [](PlimMacApp& app) {
        app.m_pairWindow->refresh(app.m_link->client().pairing(), app.m_link->statusText());
    });
    // Asks for a fresh code with true, while the menu's pair action passes false.
    m_pairWindow->onNewCode = whileAliveDo(this, [](PlimMacApp& app) { app.showPairing(true); });
    m_link->runTool = [dispatcher = QPointer(m_dispatcher.get())](Vossamar::ClientToolCallEvent call,
                                                                  bool spoke) {
        return ToolDispatcher::runToolFromPhone(dispatcher, std::move(call), spoke);
    };
    m_link->memories = m_session->memories; // the summary a call gets (wireReactions)
    m_link->onDecision = [guard](const LinkHost::Decision& decision) {
        // The phone's decision needs a reply in words, so when the reactions are gone it gets a
        // sentence instead of an empty answer.
        return guard ? guard->approveFromPhone(decision.plan, decision.step, decision.fingerprint,
                                               decision.approve, decision.note)
                     : QStringLiteral("Tavrin isn't running.");
    };
    m_link->onUndelivered = whileAlive(m_reactions.get(), &ShellReactions::takeBackReports);
}

// The feed and the card share one model but are not given each other. What is clicked on the card
// goes to the feed's perform(), its closing to cardClosed(), and the feed closes the card through
// closeCard. The callbacks keep bare pointers to parts read from the members here, so a part
// replaced later would have to be wired again.
void PlimMacApp::makeWorkBoard() {
    m_workModel = std::make_unique<WorkBoardModel>();
    m_workFeed = std::make_unique<WorkBoardFeed>(
        *m_workModel,
        WorkBoardFeed::Sources{m_plans.get(), m_hands.get(), m_link.get(),
                               [run = m_councilRun.get()] { return run->councilQuestion(); }},
        m_opener, m_clock);
    m_workCard = std::make_unique<WorkBoardCard>(*m_workModel, m_clock);
    WorkBoardFeed* feed = m_workFeed.get();
    WorkBoardCard* card = m_workCard.get();
    AvatarSession* session = m_session.get();
    m_workCard->onAction = [feed](const WorkBoardAction& action) { feed->perform(action); };
    m_workCard->onClose = [feed] { feed->cardClosed(); };
    m_workFeed->closeCard = [card] { card->close(); };
    m_workFeed->ask = [book = m_chatBook.get()](const QString& text, std::function<void()> notSent) {
        book->sendAsPerson(text, std::move(notSent));
    };
    m_workFeed->bookOpen = [chat = m_chat.get()] { return chat->isOpen(); };
    // The book opens where the board stands (the character may first take it out, so it opens a moment
    // after whatever asked for it): the board steps aside then.
    m_chat->onOpening = [card] { card->close(); };
    m_workFeed->talk = whileAlive(m_controls.get(), &StageControls::talk);
    m_workFeed->addLine = [session](const QString& text) {
        session->append(AvatarSession::Line::Who::computer(), text);
    };
    m_workFeed->showInBook = [book = m_chatBook.get()](const QString& text) { book->reportInBook(text); };
    m_workFeed->report = [session](const QString& text) {
        session->runOnItsOwn(session->report(text, false));
    };
    m_workFeed->showMenuCard = [menu = m_menuCard.get()] { menu->showBesideStage(); };
}

void PlimMacApp::wireMenus() {
    using App = PlimMacApp;
    StageControls* controls = m_controls.get();
    // A reference, so the entries land in the member that the menu card and the status icon were
    // constructed with; filling a local copy would leave their menus without actions.
    StatusMenu::Actions& a = m_menuActions;
    a.talk = whileAlive(controls, &StageControls::talk);
    a.hangUp = whileAlive(controls, &StageControls::hangUp);
    a.chat = whileAliveDo(this, [](App& app) { app.m_chatBook->toggleBook(); });
    a.corner = whileAlive(controls, &StageControls::moveToCorner);
    a.come = whileAliveDo(this, [](App& app) {
        // Tested when the entry is chosen, not when it is wired: the hook is empty before setUp()
        // and again once the destructor has cleared it.
        if (app.m_characterHooks.comeToPointer)
            app.m_characterHooks.comeToPointer();
    });
    // Turns the stored setting over. With nothing stored the fallback true is negated, so the
    // first choice stores false and the second stores true. It touches no part of the application
    // and so needs no guard.
    a.follow = [] {
        Platform::Defaults::standard().setBool(QStringLiteral("followPointer"),
                                               !boolSetting(QStringLiteral("followPointer"), true));
    };
    a.letters = whileAliveDo(this, [](App& app) {
        const CharacterHooks& hooks = app.m_characterHooks;
        // Works as a switch: with the shelf out the errand ends, otherwise the letters of the
        // character's name are shown. The inner test is kept apart so that a shelf that is out
        // never leads on to showing letters, even when endErrand is empty.
        if (hooks.shelf && hooks.shelf().out) {
            if (hooks.endErrand)
                hooks.endErrand();
        } else if (hooks.showLetters) {
            hooks.showLetters(app.m_locker->name(Character::Kind{savedCharacterID()}));
        }
    });
    a.wholeBody = whileAlive(controls, &StageControls::flipWholeBody);
    a.fit = whileAlive(controls, &StageControls::fitView);
    a.closeUp = whileAlive(controls, &StageControls::toggleCloseUp);
    a.resetView = whileAlive(controls, &StageControls::resetView);
    // A folder that nothing on the desktop opens is said in the book, with where it is.
    const auto openFolder = [](App& app, const QString& path) {
        if (const std::optional<QString> problem = Platform::Desktop::openFolder(app.m_opener, path))
            app.m_chatBook->reportInBook(*problem);
    };
    a.folder = whileAliveDo(this, [openFolder](App& app) {
        WorkFolders::prepareWorkspace();
        openFolder(app, WorkFolders::documentsFolder());
    });
    a.quit = whileAlive(this, &App::quit);
    a.pair = whileAliveDo(this, [](App& app) { app.showPairing(false); });
    a.size = whileAlive(controls, &StageControls::applyCharacterSize);
    a.engine = [](ComputerHands::Engine engine) { ComputerHands::setEnginePreference(engine); };
    a.hold = [guard = QPointer<App>(this)](HandTool tool) {
        // Saved before the driver is looked for, so a choice made while there is no driver is
        // kept; with a driver the character takes the tool at once.
        HandTools::save(tool);
        if (guard && guard->m_driver)
            guard->m_driver->hold(tool);
    };
    a.pick = [guard = QPointer<StageControls>(controls)](const QString& id) {
        // An id that is not in the cast is ignored, so the current character stays.
        if (guard && Cast::member(id))
            guard->switchCharacter(id);
    };
    // Hands both the application and its book to the action, so the entries below capture nothing
    // and share one guard.
    const auto book = [this](auto fn) {
        return whileAliveDo(this, [fn](App& app) { fn(app, *app.m_chatBook); });
    };
    a.toolLook = book([](App&, ChatBook& b) {
        b.sendAsPerson(QStringLiteral("Look at my screen and tell me what's on it."));
    });
    // Unlike the entry above, which sends a whole request, this and the next one only open the
    // book with the start of a sentence; the space at the end lets the person type on.
    a.toolFind = book([](App&, ChatBook& b) { b.showInChat(QStringLiteral("Where on my screen is ")); });
    a.toolOpen = book([](App&, ChatBook& b) { b.showInChat(QStringLiteral("Open ")); });
    a.toolAsk = book([](App&, ChatBook& b) { b.showInChat(QString()); });
    a.toolStatus = book([](App& app, ChatBook& b) { b.reportInBook(app.m_hands->statusText()); });
    a.toolStop = book([](App& app, ChatBook& b) { b.reportInBook(app.m_hands->stop()); });
    a.toolPlans = book([](App& app, ChatBook& b) { b.reportInBook(app.m_plans->statusSummary()); });
    a.toolWork = whileAlive(this, &App::showWorkBoard);
    a.toolAudit =
        whileAliveDo(this, [openFolder](App& app) { openFolder(app, app.m_plans->files().folder()); });
    // The key is captured by value, because the returned action runs long after this function has
    // ended.
    const auto flip = [this](const QString& key) {
        return whileAliveDo(
            this, [key](App& app) { MenuSwitches::flip(key, *app.m_session, *app.m_chatBook, *app.m_chat); });
    };
    a.accessType = flip(QStringLiteral("typeInstead"));
    a.accessText = flip(QStringLiteral("showText"));
    a.accessVoice = flip(QStringLiteral("voiceReplies"));
    a.accessLarger = flip(QStringLiteral("largerText"));
    a.accessMotion = flip(QStringLiteral("reduceMotion"));

    // What the menu card, the book and the tools read beyond the actions.
    m_chatBook->characterName = [locker = m_locker.get()] {
        // The saved character is read at each call, so the name follows a switch of character
        // without new wiring.
        return locker->name(Character::Kind{savedCharacterID()});
    };
    m_toolHandlers->characterName = [locker = m_locker.get()](const QString& kind) {
        return locker->name(Character::Kind{kind});
    };
    MenuCard::Neighbours& n = m_menuCard->neighbours;
    n.computerSummary = [hands = m_hands.get()] { return hands->summary(); };
    n.linkStatus = [link = m_link.get()] { return link->statusText(); };
    n.closeWorkBoard = [card = m_workCard.get()] { card->close(); };
    // The menu card is wired before setUp() makes the panel; until then the frame is an empty
    // rectangle.
    n.stageFrame = [this] { return m_panel ? m_panel->frameGeometry() : QRect(); };
    // The set-up notice follows the onboarding model.
    m_menuCard->setup.offSummary = [] { return FirstRun::shared().offSummary(); };
    m_menuCard->setup.reopen = [] { FirstRun::shared().reopen(); };
    m_menuCard->setup.refresh = [] { FirstRun::shared().refresh(); };
    m_menuCard->setup.observe = [](QObject* context, std::function<void()> changed) {
        // The context object ends the connection when it is destroyed, and the returned connection
        // lets the caller end it sooner.
        return QObject::connect(&FirstRun::shared(), &FirstRun::statusesChanged, context, std::move(changed));
    };
    // A closed card's window goes a while after it closed; what it held goes back to the system soon after.
    for (GlassPanel* card : {&m_menuCard->card(), &m_style->lockerCard(), &m_workCard->panel()})
        connect(card, &GlassPanel::released, m_launch.get(), &Platform::LaunchTuning::trimSoon);
}

void PlimMacApp::showCharacter() {
    m_driver = std::make_unique<CharacterDriver>(m_session->meter(), Character::Kind{savedCharacterID()},
                                                 wholeBodySetting());
    // The mood is written under the driver's lock, the same one makeWalking() takes to read the
    // current character; other code that touches these fields has to hold it too. The callback
    // keeps a bare driver pointer, so the subscription must not be used beyond the driver's life.
    m_moodSubscription = m_session->mood().subscribe([driver = m_driver.get()](CharacterAnimator::Mood mood) {
        const std::lock_guard guard(driver->lock);
        driver->currentMood = mood;
    });
    // The panel is the parent and so owns the stage; the pointers handed out below do not.
    auto* stage = new Platform::Scene::QuickStage(m_panel.get());
    stage->setObjectName(QStringLiteral("stageView"));
    m_driver->attach(stage);
    m_panel->setStage(stage);
    m_stageShape = std::make_unique<StageShape>(*m_panel, m_clock);
    m_stageShape->attach(stage);
    // The early trigger for the rest of the set-up; the timer in setUp() covers the case that it
    // does not come in time.
    m_launch->watch(stage, whileAlive(this, &PlimMacApp::setUpRest));

    StageControls* controls = m_controls.get();
    m_stageView = std::make_unique<StageView>(m_clock);
    m_stageView->watch(stage);
    m_stageView->onClick = whileAlive(controls, &StageControls::talk);
    m_stageView->onDoubleClick = whileAlive(controls, &StageControls::hangUp);
    m_stageView->hitsCharacter = [controls](QPointF point) { return controls->hitsCharacter(point); };
    m_stageView->onSwipe = whileAlive(controls, &StageControls::swipeCharacter);
    m_stageView->onResize = whileAlive(controls, &StageControls::resizeStage);
    m_stageView->menuForStage = [icon = QPointer<StatusIcon>(m_statusIcon.get())] {
        // The caller gets a menu in either case, an empty one when the icon is gone. The Alt key
        // is read at the moment the menu is built, so holding it can change what is in it.
        return icon ? icon->buildMenu(altHeld()) : std::make_unique<QMenu>();
    };
    m_stageView->onMenu = whileAliveDo(m_menuCard.get(), [](MenuCard& card) { card.showBesideStage(); });
    m_stageView->onDrag = [guard = QPointer<PlimMacApp>(this)](bool dragging) {
        // The stage takes drags before setUp() has filled the hooks, so the hook is tested at each
        // call.
        if (guard && guard->m_characterHooks.setDragging)
            guard->m_characterHooks.setDragging(dragging);
    };
}

// The buttons reach the same parts as the menu: the Chat button and the menu's chat action both
// end in toggleBook(). Their callbacks are guarded, so a click that comes after its target is gone
// does nothing.
void PlimMacApp::makeRailAndHoverBar() {
    using App = PlimMacApp;
    StageControls* controls = m_controls.get();
    const auto button = [](const char* name, const QString& symbol, const QString& label, const QString& tip,
                           bool filled, std::function<void()> run) {
        auto* made = new RailButton(symbol, label, tip, filled, std::move(run));
        made->setObjectName(QLatin1String(name));
        return made;
    };
    auto* rail = new RailStack(
        {button("railChat", QStringLiteral("book.pages"), QStringLiteral("Chat"),
                QStringLiteral("Chat: the book opens"), false,
                whileAliveDo(this, [](App& app) { app.m_chatBook->toggleBook(); })),
         button("railTools", QStringLiteral("wrench.adjustable"), QStringLiteral("Tools"),
                QStringLiteral("Menu: tools, characters and settings"), false,
                whileAliveDo(m_menuCard.get(), [](MenuCard& card) { card.showBesideStage(); })),
         button("railWork", QStringLiteral("list.clipboard"), QStringLiteral("Work"),
                QStringLiteral("Work: work orders, helpers, reminders and what needs your OK"), false,
                whileAlive(this, &App::toggleWorkBoard)),
         button("railCustomize", QStringLiteral("paintpalette"), QStringLiteral("Make it yours"),
                QStringLiteral("Make it yours: name, voice and aura"), true,
                whileAlive(this, &App::showCustomizeCard))},
        true, 0.5, m_clock);
    rail->setObjectName(QStringLiteral("rail"));
    m_panel->setRail(rail);

    // Kept in a member, unlike the other buttons, because wireChatBook() changes its symbol and
    // label while the program runs.
    m_muteButton = button("hoverMute", QStringLiteral("mic"), QStringLiteral("Mute your microphone"),
                          QStringLiteral("Mute or unmute your microphone"), false,
                          whileAlive(controls, &StageControls::toggleMute));
    auto* hoverBar = new RailStack(
        {m_muteButton,
         button("hoverSmaller", QStringLiteral("minus"), QStringLiteral("Smaller"), QStringLiteral("Smaller"),
                false, whileAlive(controls, &StageControls::stepSmaller)),
         button("hoverLarger", QStringLiteral("plus"), QStringLiteral("Larger"), QStringLiteral("Larger"),
                false, whileAlive(controls, &StageControls::stepLarger)),
         button("hoverExit", QStringLiteral("xmark"), QStringLiteral("Exit"),
                QStringLiteral("Hang up, or quit Tavrin when no call is open"), false,
                whileAlive(controls, &StageControls::exitTapped))},
        false, 0.0, m_clock);
    hoverBar->setObjectName(QStringLiteral("hoverBar"));
    m_panel->setHoverBar(hoverBar);
}

// Builds from the bottom up: the desk, then the stage that uses it, then the body, and at last the
// BodyLife that holds all three together with the clock. It needs the panel with its stage and
// rail, and the driver, all made earlier in setUp().
void PlimMacApp::makeWalking() {
    CharacterDriver* driver = m_driver.get();
    m_desk = std::make_unique<QtDesk>();
    m_walkingStage = std::make_unique<PanelStage>(
        *m_panel, *m_panel->stage(), *m_desk, [driver]() -> std::shared_ptr<const Platform::Scene::Node> {
            // The lock covers only the look at the current character. The node is returned as a
            // shared pointer, so it stays alive for the caller after the lock is released, even if
            // the character is switched then; with no current character the result is null.
            const std::lock_guard guard(driver->lock);
            return driver->current ? driver->current->cameraNode : nullptr;
        });
    m_walkingBody = std::make_unique<DriverBody>(*driver);
    m_life = std::make_unique<BodyLife>(*m_walkingStage, *m_walkingBody, *m_desk, m_clock);
    // The tiles keep clear of the rail; the walk keeps out from behind the open cards.
    m_life->tilesKeepClear = [desk = m_desk.get(), rail = QPointer<QWidget>(m_panel->rail())] {
        // The rail's corner is turned into global coordinates and then into the desk's own. The
        // position is worked out at each call, so it stays right when the stage moves; without a
        // rail the area is empty.
        return rail ? desk->fromQt(QRectF(QRect(rail->mapToGlobal(QPoint(0, 0)), rail->size()))) : QRectF();
    };
    m_life->openCards = [desk = m_desk.get()] {
        // Collected anew at each call, since cards open and close while the character walks. The
        // frames pass through the same conversion as the rail, so all areas are in one coordinate
        // system.
        std::vector<QRectF> cards;
        for (const QRect& card : GlassPanel::openCardFrames())
            cards.push_back(desk->fromQt(QRectF(card)));
        return cards;
    };
    // Started after both callbacks are set, so its first step already knows what to keep clear of.
    m_life->start();
    connect(driver, &CharacterDriver::installed, m_life.get(), &BodyLife::characterChanged);
}

void PlimMacApp::wireChatBook() {
    // Beside the stage, out of the book the character holds; the mute button follows the session's
    // typing state.
    m_chatBook->stage = m_panel.get();
    m_chatBook->character =
        bookCharacter(*m_driver, [controls = m_controls.get()] { return controls->bookRectOnScreen(); });
    m_chatBook->onMuteButton =
        [button = QPointer<RailButton>(m_muteButton)](const ChatBook::MuteButtonLook& look) {
            // The button belongs to the hover bar and may go before the book does; the guard then
            // drops the change.
            if (button)
                button->setLook(look.symbol, look.label);
        };
    // Comes last, so that the stage, the character and the mute callback are in place for the
    // first change it sees.
    m_chatBook->observe();
}

void PlimMacApp::showWorkBoard() {
    // Told before the card shows; its counterpart cardClosed() comes from the card's onClose, so
    // the feed knows of the card's opening and closing alike. Other code should open the board
    // through this method, or the feed would miss it.
    m_workFeed->cardOpened();
    m_workCard->show(m_panel ? m_panel->frameGeometry() : QRect());
}

void PlimMacApp::toggleWorkBoard() {
    if (m_workCard->isOpen())
        m_workCard->close();
    else
        showWorkBoard();
}

void PlimMacApp::showCustomizeCard() {
    // The menu card and the work board are closed first, as all three cards are placed by the same
    // stage frame.
    m_menuCard->card().close();
    m_workCard->close();
    m_style->showLockerCard(m_panel ? m_panel->frameGeometry() : QRect());
}

void PlimMacApp::showPairing(bool fresh) {
    m_reactions->showPairing(fresh);
}

bool PlimMacApp::shouldTerminate() const {
    // No open call means nothing to hang up, and hangUpAndQuit() then goes straight to the sends.
    return m_controls->noCallOpen();
}

void PlimMacApp::quit() {
    // The first call begins the orderly end; a second one, from a person who does not want to
    // wait, quits at once.
    if (std::exchange(m_quitting, true)) {
        QCoreApplication::quit();
        return;
    }
    m_quit.start(hangUpAndQuit());
}

// Waits in turn for the hang-up, the session's sends and the phones' tasks. Other code runs during
// each wait and may destroy this object, so every co_await is followed by a look at *alive before
// a member is used again.
QCoro::Task<void> PlimMacApp::hangUpAndQuit() {
    // The hang-up tells the backend and the memory service; a service that does not answer must not keep
    // the program from ending.
    m_clock.callAfter(kQuitWait, this, [] { QCoreApplication::quit(); });
    // A copy in the coroutine's own frame: it can still be read when the object and its m_alive
    // member are gone.
    const std::shared_ptr<bool> alive = m_alive;
    if (!shouldTerminate()) {
        auto hangUp = m_session->hangUp();
        co_await hangUp;
        if (!*alive)
            co_return;
    }
    // What the last hang-up sends (the end report, the episode) and the tool calls under way get a moment
    // to end; without any, this resumes at once. Then the service requests still open are aborted.
    auto sends = m_session->finishSends(kSendsAtQuit);
    co_await sends;
    if (!*alive)
        co_return;
    // A phone's greeting waits for the memory service (ended just now), a phone's tool call for the tools.
    auto phones = m_link->tasks().finished(kSendsAtQuit, m_clock);
    co_await phones;
    if (*alive)
        QCoreApplication::quit();
}
