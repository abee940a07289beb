#include "PlimMac/App/PlimMacApp.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/MediaRoom/WebRtcPeer.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Process/ProcessGroup.h"
#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/QuickStage.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Window/SystemTray.h"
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
#include "PlimMac/Panels/WorkBoardCard.h"
#include "PlimMac/Plans/Memories.h"
#include "PlimMac/Plans/Plans.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shared/RingPath.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/ClickThrough.h"
#include "PlimMac/Shell/StageShape.h"
#include "PlimMac/Shell/CouncilRun.h"
#include "PlimMac/Shell/MenuCard.h"
#include "PlimMac/Shell/MenuSwitches.h"
#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/ShellReactions.h"
#include "PlimMac/Shell/ShellToolHandlers.h"
#include "PlimMac/Shell/StagePanel.h"
#include "PlimMac/Shell/StageView.h"
#include "PlimMac/Shell/ToolDispatcher.h"
#include "PlimMac/Shell/WorkBoardFeed.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace {

const QString kHeight = QStringLiteral("height");
constexpr double kMediumHeight = 364;

// A callback that runs `method` on `target` while it lives, and does nothing once it is gone.
template <class Target, class... Args> auto whileAlive(Target* target, void (Target::*method)(Args...)) {
    return [guard = QPointer<Target>(target), method](auto&&... args) {
        if (guard)
            (guard.data()->*method)(std::forward<decltype(args)>(args)...);
    };
}

// The same for a call with no arguments of the callback's own, written in place.
template <class Target, class Fn> std::function<void()> whileAliveDo(Target* target, Fn fn) {
    return [guard = QPointer<Target>(target), fn] {
        if (guard)
            fn(*guard);
    };
}

double savedHeight() {
    return Platform::Defaults::standard().doubleValue(kHeight).value_or(0);
}

// Seconds since the process started (the kernel's start time, in clock ticks of 10 ms) and seconds of
// processor time spent so far.
std::pair<double, double> sinceStart() {
    const auto process = Platform::ProcessGroup::readProcess(::getpid());
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double perSecond = double(::sysconf(_SC_CLK_TCK));
    return {process ? double(Platform::ProcessGroup::now() - process->started) / perSecond : -1,
            double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9};
}

// Logs once how long the process took to show the character: from its start to the first frame handed
// to the screen, and the processor time spent until then; then runs `then` on the event loop's next turn.
void reportFirstFrame(Platform::Scene::QuickStage* stage, std::function<void()> then) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(stage, &Platform::Scene::QuickStage::frameDrawn, stage, [connection, then] {
            QObject::disconnect(*connection);
            const std::pair<double, double> shown = sinceStart();
            Platform::SystemLog::info(QStringLiteral("Stage"),
                                      QStringLiteral("first frame drawn %1 s after the process started, "
                                                     "%2 s of processor time")
                                          .arg(shown.first, 0, 'f', 2)
                                          .arg(shown.second, 0, 'f', 2));
            QTimer::singleShot(0, then);
        });
}

// With TAVRIN_FRAME_STATS set to a number of seconds, logs that often how many frames the stage has
// drawn since its first one and over how long (the idle measurement reads the frame rate from it).
void reportFrameStats(Platform::Scene::QuickStage* stage) {
    bool number = false;
    const int seconds = qEnvironmentVariableIntValue("TAVRIN_FRAME_STATS", &number);
    if (!number || seconds <= 0)
        return;
    auto* timer = new QTimer(stage);
    auto since = std::make_shared<QElapsedTimer>();
    auto first = std::make_shared<quint64>(0);
    QObject::connect(stage, &Platform::Scene::QuickStage::frameDrawn, timer, [timer, since, first, stage] {
        if (since->isValid())
            return;
        since->start();
        *first = stage->drawnCount();
        timer->start();
    });
    timer->setInterval(seconds * 1000);
    QObject::connect(timer, &QTimer::timeout, stage, [stage, since, first] {
        Platform::SystemLog::info(QStringLiteral("Stage"),
                                  QStringLiteral("%1 frames drawn in %2 s")
                                      .arg(stage->drawnCount() - *first)
                                      .arg(double(since->nsecsElapsed()) / 1e9, 0, 'f', 3));
    });
}

} // namespace

PlimMacApp::PlimMacApp(Platform::Clock& clock, Platform::Desktop::DesktopOpener& opener, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_opener(opener)
    , m_session(std::make_unique<AvatarSession>())
    , m_hands(std::make_unique<ComputerHands>())
    , m_council(std::make_unique<Council>())
    , m_marker(std::make_unique<ScreenMarker>())
    , m_chat(std::make_unique<ChatWindow>())
    , m_chatBook(std::make_unique<ChatBook>(*m_session, *m_chat))
    , m_link(std::make_unique<LinkHost>())
    , m_pairWindow(std::make_unique<PairWindow>())
    , m_plans(std::make_unique<Plans>(*m_hands, Platform::Clock::shared(), CouncilServices::standard()))
    , m_reactions(std::make_unique<ShellReactions>(*m_session, *m_marker, m_planHooks, m_characterHooks,
                                                   m_phoneHooks))
    , m_councilRun(std::make_unique<CouncilRun>(*m_council, *m_session, m_planHooks))
    , m_toolHandlers(std::make_unique<ShellToolHandlers>(
          [reactions = QPointer<ShellReactions>(m_reactions.get())](const QString& label, double x,
                                                                    double y) {
              if (reactions)
                  reactions->circle(label, x, y);
          },
          *m_councilRun, m_characterHooks, m_planHooks))
    , m_dispatcher(std::make_unique<ToolDispatcher>(*m_session, *m_toolHandlers, *m_hands))
    , m_locker(std::make_unique<Locker>(Platform::Defaults::standard()))
    , m_style(std::make_unique<CharacterStyle>(*m_locker, *m_session))
    , m_menuCard(std::make_unique<MenuCard>(*m_session, *m_locker, *m_style, m_menuActions, m_clock)) {
    wireToolsAndReactions();
    makeWorkBoard();
    wireMenuActions();
    wireMenuCard();
}

PlimMacApp::~PlimMacApp() {
    m_idleTrim.reset(); // waits for a look under way, while the renderer's libraries are still loaded
    if (m_mediaStart.joinable())
        m_mediaStart.join();
    *m_alive = false;
    // The character driver goes before the parts that reach it through these; nothing may call it late.
    m_characterHooks = {};
    m_chatBook->character = {};
}

void PlimMacApp::setUp(Rest rest) {
    if (std::exchange(m_setUpDone, true))
        return;
    m_rest = rest;

    m_panel = std::make_unique<StagePanel>(stageSizeForHeight(savedHeight()));
    showCharacter();
    makeRailAndHoverBar();
    moveToCorner();
    m_panel->show();
    m_panel->raise();
    m_reactions->stagePanel = m_panel.get();
    makeWalking();

    m_session->setVoiceReplies(MenuSwitches::value(QStringLiteral("voiceReplies")));

    // The chat book: beside the stage, out of the book the character holds; the mute button follows the
    // session's typing state.
    m_chatBook->stage = m_panel.get();
    CharacterDriver* driver = m_driver.get();
    m_chatBook->character.setWantsBook = [driver](bool wants) {
        const std::lock_guard guard(driver->lock);
        driver->wantsBook = wants;
    };
    m_chatBook->character.bookOpen = [driver] {
        const std::lock_guard guard(driver->lock);
        return static_cast<double>(driver->bookOpen);
    };
    m_chatBook->character.bookRectOnScreen = [this] { return bookRectOnScreen(); };
    m_chatBook->onMuteButton =
        [button = QPointer<RailButton>(m_muteButton)](const ChatBook::MuteButtonLook& look) {
            if (button)
                button->setLook(look.symbol, look.label);
        };
    m_chatBook->observe();
    m_style->setDriver(driver); // the current character's aura, pieces, name and voice

    // The character driver exists from here on.
    m_characterHooks.hold = [driver](HandTool tool) { driver->hold(tool); };
    m_characterHooks.setWorking = [driver](bool busy) {
        const std::lock_guard guard(driver->lock);
        driver->working = busy;
    };
    m_characterHooks.celebrate = [driver] {
        std::shared_ptr<Character> character;
        {
            const std::lock_guard guard(driver->lock);
            character = driver->current;
        }
        if (character)
            character->burst();
    };
    m_characterHooks.takeHighlighter = [driver] { driver->takeHighlighter(); };
    m_characterHooks.pointAt = [driver](float x, float y, int labelCharacters) {
        driver->pointAt({x, y}, labelCharacters);
    };
    m_characterHooks.handOver = [driver] { driver->handOver(); };

    m_clickThrough =
        std::make_unique<ClickThrough>(*m_panel,
                                       ClickThrough::Sources{
                                           [] { return QCursor::pos(); },
                                           [] { return QGuiApplication::mouseButtons() != Qt::NoButton; },
                                           [chat = m_chat.get()] { return chat->isOpen(); },
                                           [this](QPointF point) { return hitsCharacter(point); },
                                           [this] { return m_stageShape ? m_stageShape->silhouette() : QRegion(); },
                                       },
                                       m_clock);
    m_clickThrough->start();

    if (rest == Rest::now)
        setUpRest();
    else if (!m_restDone)
        m_restWait = m_clock.callAfter(kRestWait, this, [this] { setUpRest(); });
}

void PlimMacApp::setUpRest() {
    if (!m_setUpDone || std::exchange(m_restDone, true))
        return;
    m_restWait.cancel();
    // The set-up window of a first launch (its last button starts the first conversation), then the status
    // icon: what the icon opens never comes up beneath the set-up window.
    const auto makeRest = [this] {
        FirstRunWindow::show(whileAlive(this, &PlimMacApp::talk), this);
        makeStatusItem();
    };
    if (m_rest == Rest::now) {
        makeRest();
        return;
    }
    // The set-up window's microphone check starts the media framework, which on a first start scans its
    // plug-ins: that happens on a worker thread, the stage meanwhile going on. The destructor waits for
    // the worker, so the call it posts finds this object alive or is dropped with it.
    m_mediaStart = std::thread([this, makeRest] {
        Platform::ensureGStreamer();
        QMetaObject::invokeMethod(this, makeRest, Qt::QueuedConnection);
    });
    // The first frames' shader compiling leaves freed memory behind in the render thread's malloc arena,
    // and the compiler's code (the software renderer's LLVM, some 50 MB) resident; once they are drawn
    // both go back to the system, and the compiler's code again whenever a later compile has settled.
    m_idleTrim = std::make_unique<Platform::IdleTrim>(m_clock, QStringLiteral("libLLVM"));
    connect(m_idleTrim.get(), &Platform::IdleTrim::trimmed, this, [](std::int64_t, std::int64_t released) {
        if (released > 0)
            Platform::SystemLog::info(
                QStringLiteral("Memory"),
                QStringLiteral("handed back %1 MB of the shader compiler's resident code")
                    .arg(double(released) / (1 << 20), 0, 'f', 1));
    });
    m_idleTrim->start(kTrimAfter, kTrimEvery);
}

void PlimMacApp::showWorkBoard() {
    m_workFeed->cardOpened();
    m_workCard->show(m_panel ? m_panel->frameGeometry() : QRect());
}

void PlimMacApp::toggleWorkBoard() {
    if (m_workCard->isOpen())
        m_workCard->close();
    else
        showWorkBoard();
}

void PlimMacApp::makeWorkBoard() {
    m_workModel = std::make_unique<WorkBoardModel>();
    m_workFeed = std::make_unique<WorkBoardFeed>(
        *m_workModel,
        WorkBoardFeed::Sources{m_plans.get(), m_hands.get(), m_link.get(),
                               [run = m_councilRun.get()] { return run->councilQuestion(); }},
        m_opener);
    m_workCard = std::make_unique<WorkBoardCard>(*m_workModel);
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
    m_workFeed->talk = whileAlive(this, &PlimMacApp::talk);
    m_workFeed->addLine = [session](const QString& text) {
        session->append(AvatarSession::Line::Who::computer(), text);
    };
    m_workFeed->report = [session](const QString& text) {
        session->runOnItsOwn(session->report(text, false));
    };
}

void PlimMacApp::wireToolsAndReactions() {
    m_session->toolHandler = [dispatcher = QPointer(m_dispatcher.get())](Vossamar::ClientToolCallEvent call) {
        return ToolDispatcher::handleToolCall(dispatcher, std::move(call));
    };
    ShellReactions* reactions = m_reactions.get();
    const QPointer<ShellReactions> guard(reactions);
    m_council->onEvent = whileAlive(reactions, &ShellReactions::councilProgressLine);
    const auto memoriesText = [guard] { return guard ? guard->memoriesText() : QString(); };
    m_session->memories = memoriesText;
    m_session->onLine = whileAlive(reactions, &ShellReactions::forwardLine);
    m_session->elsewhere = [guard](const QString& text) { return guard && guard->deliverElsewhere(text); };
    m_hands->onFinished = whileAlive(reactions, &ShellReactions::computerFinished);
    m_hands->onBusyChange = whileAlive(reactions, &ShellReactions::computerBusy);
    m_hands->onSucceeded = whileAlive(reactions, &ShellReactions::computerSucceeded);
    m_hands->onPoint = [guard](double x, double y, const QString& label) {
        if (guard)
            guard->circle(label, x, y);
    };
    m_hands->onHandoff = whileAlive(reactions, &ShellReactions::handOff);
    m_councilRun->thingDone = whileAlive(reactions, &ShellReactions::notifyPhonesDone);
    const auto openBook = [book = QPointer<ChatBook>(m_chatBook.get())] {
        if (book)
            book->showInChat();
    };
    m_reactions->showInChat = openBook;
    m_councilRun->showInChat = openBook;

    // The phone link: its tool calls, decisions and held reports come in; lines, approvals, reports and
    // "done" go out.
    LinkHost* link = m_link.get();
    m_link->onChange = whileAlive(this, &PlimMacApp::linkChanged);
    m_pairWindow->onNewCode = whileAliveDo(this, [](PlimMacApp& app) { app.showPairing(true); });
    m_link->runTool = [dispatcher = QPointer(m_dispatcher.get())](Vossamar::ClientToolCallEvent call,
                                                                  bool spoke) {
        return ToolDispatcher::runToolFromPhone(dispatcher, std::move(call), spoke);
    };
    m_link->memories = memoriesText;
    m_link->onDecision = [guard](const LinkHost::Decision& decision) {
        return guard ? guard->approveFromPhone(decision.plan, decision.step, decision.fingerprint,
                                               decision.approve, decision.note)
                     : QStringLiteral("Tavrin isn't running.");
    };
    m_link->onUndelivered = whileAlive(reactions, &ShellReactions::takeBackReports);
    m_phoneHooks.phonesConnected = [link] {
        return link->client().connected() && link->client().phones() > 0;
    };
    m_phoneHooks.send = [link](const QString& type, const QJsonObject& body, const QString& to) {
        return link->client().send(type, body, to);
    };
    m_phoneHooks.setApprovals = [link](const std::vector<WorkBoardState::Approval>& approvals) {
        link->setApprovals(approvals);
    };
    m_phoneHooks.pushLine = [link](const AvatarSession::Line& line) { link->pushLine(line); };
    m_phoneHooks.tell = [link](const QString& text) { return link->tell(text); };
    m_phoneHooks.hasPairing = [link] { return link->client().pairing().has_value(); };
    m_phoneHooks.newPairing = [link]() -> std::optional<QString> {
        try {
            link->newPairing();
            return std::nullopt;
        } catch (const LinkPairing::SaveError& error) {
            return error.description();
        }
    };
    m_phoneHooks.showPairWindow = [link, window = m_pairWindow.get()] {
        if (const std::optional<LinkPairing> pairing = link->client().pairing())
            window->show(*pairing, link->statusText());
    };

    // The plan engine: its lines, reports and changes come in; the shell's plan tools, council runs and
    // phone approvals go to its commands.
    Plans* plans = m_plans.get();
    AvatarSession* session = m_session.get();
    m_plans->show = [session](const QString& text, const AvatarSession::Line::Thought& kind) {
        session->append(AvatarSession::Line::Who::mind(kind), text);
    };
    m_plans->tell = whileAlive(reactions, &ShellReactions::tellFromPlans);
    m_plans->opened = whileAlive(reactions, &ShellReactions::showChatWhenOpened);
    m_plans->changed = whileAlive(reactions, &ShellReactions::plansChanged);
    m_planHooks.startPlan = [plans](const QString& why) { return plans->startPlan(why); };
    m_planHooks.confirmStep = [plans](const std::optional<QString>& what, std::optional<qint64> step,
                                      const std::optional<QString>& fingerprint) {
        return plans->confirmStep(what, step, fingerprint);
    };
    m_planHooks.declineStep = [plans](const QString& plan, qint64 step, const QString& fingerprint,
                                      const QString& where) {
        return plans->declineStep(plan, step, fingerprint, where);
    };
    m_planHooks.stopPlan = [plans] { return plans->stopPlan(); };
    m_planHooks.statusSummary = [plans] { return plans->statusSummary(); };
    m_planHooks.cancelRoutine = [plans](const QString& title) { return plans->cancelRoutine(title); };
    m_planHooks.isWaiting = [plans](const QString& plan, qint64 step, const QString& fingerprint) {
        return plans->waitingStepIndex(plan, step, fingerprint).has_value();
    };
    m_planHooks.stops = [plans] { return plans->stops(); };
    m_planHooks.planFromDecision = [plans](QString question, QString context, CouncilVerdict verdict) {
        return plans->planFromDecision(std::move(question), std::move(context), std::move(verdict));
    };
    m_planHooks.whyNoPlan = [plans] { return plans->whyNoPlan(); };
    m_planHooks.approvals = [plans] { return plans->loadRecent(6).approvals; };
    m_planHooks.remember = [](const QStringList& facts) { Memories::add(facts, std::nullopt); };
    m_planHooks.recall = [](int limit) { return Memories::recall(limit); };
    // The phones learn the steps waiting for an OK now.
    m_reactions->plansChanged();
}

void PlimMacApp::wireMenuActions() {
    using App = PlimMacApp;
    StatusMenu::Actions& a = m_menuActions;
    a.talk = whileAlive(this, &App::talk);
    a.hangUp = whileAlive(this, &App::hangUp);
    a.chat = whileAliveDo(this, [](App& app) { app.m_chatBook->toggleBook(); });
    a.corner = whileAlive(this, &App::moveToCorner);
    a.come = whileAliveDo(this, [](App& app) {
        if (app.m_characterHooks.comeToPointer)
            app.m_characterHooks.comeToPointer();
    });
    a.follow = [] {
        Platform::Defaults::standard().setBool(QStringLiteral("followPointer"),
                                               !boolSetting(QStringLiteral("followPointer"), true));
    };
    a.letters = whileAliveDo(this, [](App& app) {
        const CharacterHooks& hooks = app.m_characterHooks;
        if (hooks.shelf && hooks.shelf().out) {
            if (hooks.endErrand)
                hooks.endErrand();
        } else if (hooks.showLetters) {
            hooks.showLetters(app.m_locker->name(Character::Kind{savedCharacterID()}));
        }
    });
    a.wholeBody = whileAlive(this, &App::flipWholeBody);
    a.fit = whileAlive(this, &App::fitView);
    a.closeUp = whileAlive(this, &App::toggleCloseUp);
    a.resetView = whileAlive(this, &App::resetView);
    a.folder = whileAliveDo(this, [](App& app) {
        WorkFolders::prepareWorkspace();
        app.openFolder(WorkFolders::documentsFolder());
    });
    a.quit = whileAlive(this, &App::quit);
    a.pair = whileAliveDo(this, [](App& app) { app.showPairing(false); });
    a.size = whileAlive(this, &App::applyCharacterSize);
    a.engine = [](ComputerHands::Engine engine) { ComputerHands::setEnginePreference(engine); };
    a.hold = [guard = QPointer<App>(this)](HandTool tool) {
        HandTools::save(tool);
        if (guard && guard->m_driver)
            guard->m_driver->hold(tool);
    };
    a.pick = [guard = QPointer<App>(this)](const QString& id) {
        if (guard && Cast::member(id))
            guard->switchCharacter(id);
    };
    a.toolLook = whileAliveDo(this, [](App& app) {
        app.m_chatBook->sendAsPerson(QStringLiteral("Look at my screen and tell me what's on it."));
    });
    a.toolFind = whileAliveDo(
        this, [](App& app) { app.m_chatBook->showInChat(QStringLiteral("Where on my screen is ")); });
    a.toolOpen = whileAliveDo(this, [](App& app) { app.m_chatBook->showInChat(QStringLiteral("Open ")); });
    a.toolAsk = whileAliveDo(this, [](App& app) { app.m_chatBook->showInChat(QString()); });
    a.toolStatus =
        whileAliveDo(this, [](App& app) { app.m_chatBook->reportInBook(app.m_hands->statusText()); });
    a.toolStop = whileAliveDo(this, [](App& app) { app.m_chatBook->reportInBook(app.m_hands->stop()); });
    a.toolPlans =
        whileAliveDo(this, [](App& app) { app.m_chatBook->reportInBook(app.m_plans->statusSummary()); });
    a.toolWork = whileAlive(this, &App::showWorkBoard);
    a.toolAudit = whileAliveDo(this, [](App& app) { app.openFolder(app.m_plans->files().folder()); });
    const auto flip = [this](const QString& key) {
        return whileAliveDo(
            this, [key](App& app) { MenuSwitches::flip(key, *app.m_session, *app.m_chatBook, *app.m_chat); });
    };
    a.accessType = flip(QStringLiteral("typeInstead"));
    a.accessText = flip(QStringLiteral("showText"));
    a.accessVoice = flip(QStringLiteral("voiceReplies"));
    a.accessLarger = flip(QStringLiteral("largerText"));
    a.accessMotion = flip(QStringLiteral("reduceMotion"));
}

void PlimMacApp::showCharacter() {
    m_driver = std::make_unique<CharacterDriver>(m_session->meter(), Character::Kind{savedCharacterID()},
                                                 wholeBodySetting());
    m_moodSubscription = m_session->mood().subscribe([driver = m_driver.get()](CharacterAnimator::Mood mood) {
        const std::lock_guard guard(driver->lock);
        driver->currentMood = mood;
    });
    auto* stage = new Platform::Scene::QuickStage(m_panel.get());
    stage->setObjectName(QStringLiteral("stageView"));
    m_driver->attach(stage);
    m_panel->setStage(stage);
    m_stageShape = std::make_unique<StageShape>(*m_panel, m_clock);
    m_stageShape->attach(stage);
    reportFirstFrame(stage, whileAlive(this, &PlimMacApp::setUpRest));
    reportFrameStats(stage);

    using App = PlimMacApp;
    m_stageView = std::make_unique<StageView>(m_clock);
    m_stageView->watch(stage);
    m_stageView->onClick = whileAlive(this, &App::talk);
    m_stageView->onDoubleClick = whileAlive(this, &App::hangUp);
    m_stageView->hitsCharacter = [this](QPointF point) { return hitsCharacter(point); };
    m_stageView->onSwipe = whileAlive(this, &App::swipeCharacter);
    m_stageView->onResize = whileAlive(this, &App::resizeStage);
    m_stageView->menuForStage = [guard = QPointer<App>(this)] {
        return guard ? guard->buildStatusMenu(
                           QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier))
                     : std::make_unique<QMenu>();
    };
    m_stageView->onMenu = whileAliveDo(this, [](App& app) { app.showMenuCard(false); });
    m_stageView->onDrag = [guard = QPointer<App>(this)](bool dragging) {
        if (guard && guard->m_characterHooks.setDragging)
            guard->m_characterHooks.setDragging(dragging);
    };
}

void PlimMacApp::makeRailAndHoverBar() {
    using App = PlimMacApp;
    std::vector<RailButton*> rail{
        new RailButton(QStringLiteral("book.pages"), QStringLiteral("Chat"),
                       QStringLiteral("Chat: the book opens"), false,
                       whileAliveDo(this, [](App& app) { app.m_chatBook->toggleBook(); })),
        new RailButton(QStringLiteral("wrench.adjustable"), QStringLiteral("Tools"),
                       QStringLiteral("Menu: tools, characters and settings"), false,
                       whileAliveDo(this, [](App& app) { app.showMenuCard(false); })),
        new RailButton(QStringLiteral("list.clipboard"), QStringLiteral("Work"),
                       QStringLiteral("Work: work orders, helpers, reminders and what needs your OK"), false,
                       whileAlive(this, &App::toggleWorkBoard)),
        new RailButton(QStringLiteral("paintpalette"), QStringLiteral("Make it yours"),
                       QStringLiteral("Make it yours: name, voice and aura"), true,
                       whileAlive(this, &App::showCustomizeCard)),
    };
    rail[0]->setObjectName(QStringLiteral("railChat"));
    rail[1]->setObjectName(QStringLiteral("railTools"));
    rail[2]->setObjectName(QStringLiteral("railWork"));
    rail[3]->setObjectName(QStringLiteral("railCustomize"));
    auto* railStack = new RailStack(rail, true, 0.5, m_clock);
    railStack->setObjectName(QStringLiteral("rail"));
    m_panel->setRail(railStack);

    std::vector<RailButton*> hover{
        new RailButton(QStringLiteral("mic"), QStringLiteral("Mute your microphone"),
                       QStringLiteral("Mute or unmute your microphone"), false,
                       whileAlive(this, &App::toggleMute)),
        new RailButton(QStringLiteral("minus"), QStringLiteral("Smaller"), QStringLiteral("Smaller"), false,
                       whileAlive(this, &App::stepSmaller)),
        new RailButton(QStringLiteral("plus"), QStringLiteral("Larger"), QStringLiteral("Larger"), false,
                       whileAlive(this, &App::stepLarger)),
        new RailButton(QStringLiteral("xmark"), QStringLiteral("Exit"),
                       QStringLiteral("Hang up, or quit Tavrin when no call is open"), false,
                       whileAlive(this, &App::exitTapped)),
    };
    hover[0]->setObjectName(QStringLiteral("hoverMute"));
    hover[1]->setObjectName(QStringLiteral("hoverSmaller"));
    hover[2]->setObjectName(QStringLiteral("hoverLarger"));
    hover[3]->setObjectName(QStringLiteral("hoverExit"));
    m_muteButton = hover[0];
    auto* hoverBar = new RailStack(hover, false, 0.0, m_clock);
    hoverBar->setObjectName(QStringLiteral("hoverBar"));
    m_panel->setHoverBar(hoverBar);
}

void PlimMacApp::makeWalking() {
    CharacterDriver* driver = m_driver.get();
    m_desk = std::make_unique<QtDesk>();
    m_walkingStage = std::make_unique<PanelStage>(
        *m_panel, *m_panel->stage(), *m_desk, [driver]() -> std::shared_ptr<const Platform::Scene::Node> {
            const std::lock_guard guard(driver->lock);
            return driver->current ? driver->current->cameraNode : nullptr;
        });
    m_walkingBody = std::make_unique<DriverBody>(*driver);
    m_life = std::make_unique<BodyLife>(*m_walkingStage, *m_walkingBody, *m_desk, m_clock);
    m_life->start();
    connect(driver, &CharacterDriver::installed, m_life.get(), &BodyLife::characterChanged);

    BodyLife* life = m_life.get();
    m_characterHooks.showsWholeBody = [driver] {
        const std::lock_guard guard(driver->lock);
        return driver->current && driver->current->body;
    };
    m_characterHooks.walkTo = [life](double x) { life->setGoal(x); };
    m_characterHooks.setDragging = [life](bool dragging) { life->setDragging(dragging); };
    m_characterHooks.comeToPointer = [life] { life->comeToPointer(); };
    m_characterHooks.showLetters = [life](const QString& word) { life->showLetters(word); };
    m_characterHooks.shelf = [life] {
        const LetterBoard& board = life->letters();
        return CharacterHooks::Shelf{board.isOut(), board.names, board.slotOf, int(board.slots.size()),
                                     life->carried()};
    };
    m_characterHooks.pickUpLetter = [life](int tile) { life->pickUpLetter(tile); };
    m_characterHooks.placeLetter = [life](int slot) { life->placeLetter(slot); };
    m_characterHooks.endErrand = [life] { life->endErrand(); };
}

void PlimMacApp::makeStatusItem() {
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    // A template image: one colour, the tray's own choice when it says, else the palette's text colour.
    const QColor glyph = Platform::SystemTray::foregroundColor().value_or(
        QGuiApplication::palette().color(QPalette::WindowText));
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(statusIconImage(glyph, 1.0)));
    icon.addPixmap(QPixmap::fromImage(statusIconImage(glyph, 2.0)));
    m_statusItem->setIcon(icon);
    m_statusItem->setToolTip(QStringLiteral("Tavrin"));
    // The classic menu of a right click is built anew each time it opens.
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    QMenu* menu = m_statusMenu.get();
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        StatusMenu::fill(*menu,
                         statusMenuState(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)),
                         m_menuActions);
    });
    StatusMenu::fill(*menu, statusMenuState(false), m_menuActions);
    m_statusItem->setContextMenu(menu);
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger)
                    statusClicked(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
            });
    m_statusItem->show();
}

StatusMenu::State PlimMacApp::statusMenuState(bool developer) const {
    StatusMenu::State s;
    s.phase = m_session->phase().value();
    s.chatOpen = m_chat->isOpen();
    if (m_driver) {
        const std::lock_guard guard(m_driver->lock);
        s.wantedTool = m_driver->wantedTool;
        s.closeUp = m_driver->fit && m_driver->fit->mode() == CameraFit::Mode::portrait;
    }
    for (const QString& id : Cast::availableIDs()) {
        const std::optional<Cast::Member> member = Cast::member(id);
        s.cast.push_back({id, member ? member->title : Cast::defaultMembers().front().title});
    }
    s.character = savedCharacterID();
    s.height = savedHeight();
    s.wholeBodyShown = m_characterHooks.showsWholeBody && m_characterHooks.showsWholeBody();
    s.followsPointer = boolSetting(QStringLiteral("followPointer"), true);
    s.lettersOut = m_characterHooks.shelf && m_characterHooks.shelf().out;
    s.bodyRigAvailable = QFileInfo::exists(Platform::Paths::resource(s.character + QStringLiteral(".body")));
    s.wholeBodySetting = wholeBodySetting();
    s.computerSummary = m_hands->summary();
    s.linkStatus = m_link->statusText();
    s.developer = developer;
    s.enginePreference = ComputerHands::enginePreference();
    s.engineNow = m_hands->pickEngine();
    s.claudeProblem =
        !Platform::Defaults::standard().string(QStringLiteral("claudeProblem")).value_or(QString()).isEmpty();
    s.typeInstead = MenuSwitches::value(QStringLiteral("typeInstead"));
    s.showText = MenuSwitches::value(QStringLiteral("showText"));
    s.voiceReplies = MenuSwitches::value(QStringLiteral("voiceReplies"));
    s.largerText = MenuSwitches::value(QStringLiteral("largerText"));
    s.reduceMotion = MenuSwitches::value(QStringLiteral("reduceMotion"));
    return s;
}

std::unique_ptr<QMenu> PlimMacApp::buildStatusMenu(bool developer) const {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("statusMenu"));
    StatusMenu::fill(*menu, statusMenuState(developer), m_menuActions);
    return menu;
}

void PlimMacApp::statusClicked(bool alt) {
    if (alt || !m_statusItem) {
        if (m_statusMenu && m_statusItem)
            m_statusMenu->popup(m_statusItem->geometry().center());
        return;
    }
    m_menuCard->toggleFromStatusIcon(m_statusItem->geometry());
}

void PlimMacApp::showMenuCard(bool fromStatusItem) {
    if (fromStatusItem && m_statusItem && m_statusItem->geometry().isValid())
        m_menuCard->showMenuCard(m_statusItem->geometry(), true);
    else
        m_menuCard->showBesideStage();
}

void PlimMacApp::showCustomizeCard() {
    m_menuCard->card().close();
    m_workCard->close();
    m_style->showLockerCard(m_panel ? m_panel->frameGeometry() : QRect());
}

void PlimMacApp::wireMenuCard() {
    m_chatBook->characterName = [locker = m_locker.get()] {
        return locker->name(Character::Kind{savedCharacterID()});
    };
    m_toolHandlers->characterName = [locker = m_locker.get()](const QString& kind) {
        return locker->name(Character::Kind{kind});
    };
    MenuCard::Neighbours& n = m_menuCard->neighbours;
    n.computerSummary = [hands = m_hands.get()] { return hands->summary(); };
    n.linkStatus = [link = m_link.get()] { return link->statusText(); };
    n.closeWorkBoard = [card = m_workCard.get()] { card->close(); };
    n.stageFrame = [this] { return m_panel ? m_panel->frameGeometry() : QRect(); };
    m_workFeed->showMenuCard = [card = m_menuCard.get()] { card->showBesideStage(); };
    // The set-up notice follows the onboarding model.
    m_menuCard->setup.offSummary = [] { return FirstRun::shared().offSummary(); };
    m_menuCard->setup.reopen = [] { FirstRun::shared().reopen(); };
    m_menuCard->setup.refresh = [] { FirstRun::shared().refresh(); };
    m_menuCard->setup.observe = [](QObject* context, std::function<void()> changed) {
        return QObject::connect(&FirstRun::shared(), &FirstRun::statusesChanged, context, std::move(changed));
    };
}

void PlimMacApp::linkChanged() {
    m_pairWindow->refresh(m_link->client().pairing(), m_link->statusText());
}

void PlimMacApp::showPairing(bool fresh) {
    m_reactions->showPairing(fresh);
}

void PlimMacApp::talk() {
    const bool typing = boolSetting(QStringLiteral("typeInstead"), false);
    if (typing && !m_chat->isOpen())
        m_chatBook->showInChat();
    const AvatarSession::Phase::Kind phase = m_session->phase()->kind;
    if (phase == AvatarSession::Phase::Kind::connecting || phase == AvatarSession::Phase::Kind::live)
        return;
    m_session->runOnItsOwn(m_session->start(typing)); // its outcome shows in the transcript
}

void PlimMacApp::hangUp() {
    m_session->runOnItsOwn(m_session->hangUp());
}

void PlimMacApp::swipeCharacter(int step) {
    const QStringList ids = Cast::availableIDs();
    if (ids.size() < 2)
        return;
    const auto count = static_cast<int>(ids.size());
    const int at = std::max(static_cast<int>(ids.indexOf(savedCharacterID())), 0);
    switchCharacter(ids.at(((at + step) % count + count) % count));
}

void PlimMacApp::switchCharacter(const QString& id) {
    m_style->switchCharacter(id);
}

void PlimMacApp::resizeStage(double factor) {
    const double height = savedHeight();
    applyCharacterSize(factor * (height > 0 ? height : kMediumHeight));
}

void PlimMacApp::stepSmaller() {
    resizeStage(0.85);
}

void PlimMacApp::stepLarger() {
    resizeStage(1.18);
}

void PlimMacApp::toggleMute() {
    if (m_session->phase()->kind == AvatarSession::Phase::Kind::live) {
        m_session->runOnItsOwn(m_session->setTyping(!m_session->typing().value()));
        return;
    }
    m_session->append(
        AvatarSession::Line::Who::computer(),
        QStringLiteral("The microphone is only on during a call. Click the character to talk."));
}

void PlimMacApp::exitTapped() {
    if (shouldTerminate())
        quit();
    else
        hangUp();
}

void PlimMacApp::toggleCloseUp() {
    if (!m_driver)
        return;
    CameraFit::Mode mode = CameraFit::Mode::compact;
    {
        const std::lock_guard guard(m_driver->lock);
        if (m_driver->fit)
            mode = m_driver->fit->mode();
    }
    m_driver->setFraming(mode == CameraFit::Mode::portrait ? CameraFit::Mode::compact
                                                           : CameraFit::Mode::portrait);
}

void PlimMacApp::fitView() {
    if (!m_driver)
        return;
    m_driver->setFraming(CameraFit::Mode::compact);
    const std::lock_guard guard(m_driver->lock);
    if (m_driver->fit) {
        m_driver->fit->retarget = true;
        m_driver->fit->ready = false;
    }
}

void PlimMacApp::resetView() {
    applyCharacterSize(kMediumHeight);
    fitView();
}

void PlimMacApp::flipWholeBody() {
    const bool whole = !wholeBodySetting();
    Platform::Defaults::standard().setBool(QStringLiteral("wholeBody"), whole);
    if (m_characterHooks.endErrand)
        m_characterHooks.endErrand();
    if (m_driver && m_driver->fullBody != whole) {
        m_driver->fullBody = whole;
        m_driver->request(Character::Kind{savedCharacterID()}, true);
    }
}

void PlimMacApp::openFolder(const QString& path) {
    m_opener.openUrl(QUrl::fromLocalFile(path));
}

void PlimMacApp::applyCharacterSize(double height) {
    std::optional<double> visibleHeight;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        visibleHeight = screen->availableGeometry().height();
    const double kept = keptStageHeight(height, visibleHeight);
    Platform::Defaults::standard().setDouble(kHeight, kept);
    if (m_panel)
        m_panel->resizeStage(stageSizeForHeight(kept));
}

void PlimMacApp::moveToCorner() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !m_panel)
        return;
    const QRect visible = screen->availableGeometry();
    if (m_characterHooks.walkTo && m_characterHooks.showsWholeBody && m_characterHooks.showsWholeBody()) {
        m_characterHooks.walkTo(visible.right() + 1 - m_panel->width() / 2.0 - 12);
        return;
    }
    // Screen y grows downward here: the panel's bottom sits 8 points above the visible bottom.
    m_panel->move(visible.right() + 1 - m_panel->width() - 12, visible.bottom() + 1 - 8 - m_panel->height());
}

bool PlimMacApp::hitsCharacter(QPointF point) const {
    const auto* stage =
        m_panel ? qobject_cast<const Platform::Scene::QuickStage*>(m_panel->stage()) : nullptr;
    return stage && stage->hitTest(point).has_value();
}

std::optional<QRect> PlimMacApp::bookRectOnScreen() const {
    QWidget* stage = m_panel ? m_panel->stage() : nullptr;
    if (!stage || !m_driver || stage->width() <= 0 || stage->height() <= 0)
        return std::nullopt;
    const Platform::Scene::Viewport viewport{static_cast<float>(stage->width()),
                                             static_cast<float>(stage->height())};
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    {
        const std::lock_guard guard(m_driver->lock);
        const std::shared_ptr<Character> character = m_driver->current;
        if (!character || !character->cameraNode)
            return std::nullopt;
        for (const Platform::Scene::Float3 corner : character->bookOutline()) {
            const Platform::Scene::Float3 view = projectPoint(*character->cameraNode, corner, viewport);
            left = std::min(left, view.x);
            right = std::max(right, view.x);
            top = std::min(top, view.y);
            bottom = std::max(bottom, view.y);
        }
    }
    const QRectF area(QPointF(left, top), QPointF(right, bottom));
    return QRect(stage->mapToGlobal(area.topLeft().toPoint()), area.size().toSize());
}

bool PlimMacApp::shouldTerminate() const {
    const auto kind = m_session->phase()->kind;
    return kind != AvatarSession::Phase::Kind::connecting && kind != AvatarSession::Phase::Kind::live;
}

void PlimMacApp::quit() {
    if (std::exchange(m_quitting, true)) {
        QCoreApplication::quit();
        return;
    }
    m_quit.start(hangUpAndQuit());
}

QCoro::Task<void> PlimMacApp::hangUpAndQuit() {
    // The hang-up tells the backend and the memory service; a service that does not answer must not keep
    // the program from ending.
    m_clock.callAfter(kQuitWait, this, [] { QCoreApplication::quit(); });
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

bool PlimMacApp::drawStatusIcon(QPainter* painter, const QRectF& rect, const QColor& color) {
    if (!painter || !painter->isActive())
        return false;
    const QPointF centre = rect.center();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The ring's points run with y upward; the image's y grows downward, so draw it flipped.
    painter->drawPath(RingPath::make(0, true, centre.x(), centre.y(), 5.4));
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(centre, 1.9, 1.9);
    painter->restore();
    return true;
}

QImage PlimMacApp::statusIconImage(const QColor& color, qreal devicePixelRatio) {
    const int side = qRound(18 * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawStatusIcon(&painter, QRectF(0, 0, 18, 18), color);
    return image;
}

bool PlimMacApp::wholeBodySetting() {
    return ::wholeBodySetting();
}

QString PlimMacApp::savedCharacterID() {
    return ::savedCharacterID();
}
