#pragma once
// PlimMacApp: the application's composition root. Made once by main(); it builds the parts and wires
// them, nothing else. Its constructor makes the long-lived parts in a fixed order (the voice call
// session, the computer helper, the council, the screen marker, the chat window and its book, the phone
// link and its pair window, the plan engine, which uses the computer helper, the shell's tools and
// reactions, the work board, the style locker, the menu card, the stage controls and the status icon)
// and connects their callbacks; setUp() (run once the event loop is up) builds everything that needs
// the window system: the character driver, the stage panel with the character's view, the rail and the
// hover bar, the walking and the click-through, then what the first frame does not show: the set-up
// window of a first launch and the status icon. It owns every part for the life of the process, and
// hands every part that takes a clock its own clock.
//
// Wiring: every callback installed on a part holds this object (or the part it calls) through a guard
// and does nothing once that is gone, so a late call after tear-down is harmless. The records of what
// the shell asks of its neighbours (plans, phone link, character) are each filled in one place
// (NeighbourWiring).
//
// Quitting: quit() (the menus, the hover bar's exit, SIGTERM and SIGINT) hangs up a connecting or live
// call first, then gives the sends of the last hang-up (the session-end report, the episode) and the
// agent's tool calls at most kSendsAtQuit, aborts the service requests still open, gives the phone
// link's replies and tool calls at most kSendsAtQuit too, and ends the event loop: at once when there is
// nothing to wait for, after kQuitWait at the latest; a second request while it waits ends the loop at
// once. The council run and the plan engine end their work when they are destroyed with the app (their
// council requests end; a computer job's engine is killed with the helper).
//
// Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/Process/LaunchTuning.h"
#include "Platform/Published/Published.h"
#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Shell/NeighbourHooks.h"
#include "PlimMac/Shell/StatusMenu.h"

#include <QObject>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

class AvatarSession;
class BodyLife;
class CharacterDriver;
class CharacterStyle;
class ChatBook;
class ChatWindow;
class ClickThrough;
class ComputerHands;
class Council;
class CouncilRun;
class Desk;
class DriverBody;
class LinkHost;
class Locker;
class MenuCard;
class PairWindow;
class PanelStage;
class Plans;
class RailButton;
class ScreenMarker;
class ShellReactions;
class ShellToolHandlers;
class StageControls;
class StagePanel;
class StageView;
class StageShape;
class StatusIcon;
class ToolDispatcher;
class WorkBoardCard;
class WorkBoardFeed;
class WorkBoardModel;

class PlimMacApp final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kQuitWait{5};
    // How long the sends after the last hang-up (the session-end report, the episode) may take at quit.
    static constexpr std::chrono::seconds kSendsAtQuit{2};

    // `clock` reaches every part that takes one; `opener` opens what the program opens on the desktop
    // (the folders the menus show, what the computer helper and the work board open).
    explicit PlimMacApp(Platform::Clock& clock = Platform::Clock::shared(),
                        Platform::Desktop::DesktopOpener& opener = Platform::Desktop::DesktopOpener::system(),
                        QObject* parent = nullptr);
    ~PlimMacApp() override;

    // When setUp() makes the parts the stage's first frame does not show (the set-up window of a first
    // launch, then the status icon): at once; or, at the program's own launch so that the character shows
    // sooner, once the first frame is on the screen (after kRestWait at the latest) and the media framework,
    // which the set-up window's microphone check starts, has started on a worker thread
    // (Platform::LaunchTuning).
    enum class Rest { now, afterFirstFrame };
    static constexpr std::chrono::seconds kRestWait{3};

    // The launch sequence; runs once.
    void setUp(Rest rest = Rest::now);

    // Opens the work board beside the stage with a fresh state, refreshed every 2 s while it is open.
    void showWorkBoard();
    // Closes an open work board, else opens it.
    void toggleWorkBoard();
    // "Make it yours": the customize card beside the stage (the menu card and the work board close).
    void showCustomizeCard();
    // Shows the pair window with the current pairing, or with a new one when `fresh` or unpaired (a new
    // pairing unlinks the phones of the old one).
    void showPairing(bool fresh);

    // Whether the application may quit now: not while a call is connecting or live.
    [[nodiscard]] bool shouldTerminate() const;
    // Quits; a connecting or live call is hung up first (see above).
    void quit();

    [[nodiscard]] const StatusMenu::Actions& statusMenuActions() const { return m_menuActions; }
    [[nodiscard]] StageControls& controls() const { return *m_controls; }
    [[nodiscard]] StatusIcon& statusIcon() const { return *m_statusIcon; }
    [[nodiscard]] StagePanel* panel() const { return m_panel.get(); }
    [[nodiscard]] StageView* stageView() const { return m_stageView.get(); }
    [[nodiscard]] ClickThrough* clickThrough() const { return m_clickThrough.get(); }
    [[nodiscard]] RailButton* muteButton() const { return m_muteButton; }
    [[nodiscard]] LinkHost* link() const { return m_link.get(); }
    [[nodiscard]] PairWindow* pairWindow() const { return m_pairWindow.get(); }
    [[nodiscard]] AvatarSession& session() const { return *m_session; }
    [[nodiscard]] ComputerHands& hands() const { return *m_hands; }
    [[nodiscard]] Council& council() const { return *m_council; }
    [[nodiscard]] ScreenMarker& marker() const { return *m_marker; }
    [[nodiscard]] Plans& plans() const { return *m_plans; }
    [[nodiscard]] ChatWindow& chat() const { return *m_chat; }
    [[nodiscard]] ChatBook& chatBook() const { return *m_chatBook; }
    [[nodiscard]] CouncilRun& councilRun() const { return *m_councilRun; }
    [[nodiscard]] ShellReactions& reactions() const { return *m_reactions; }
    [[nodiscard]] WorkBoardFeed& workFeed() const { return *m_workFeed; }
    [[nodiscard]] WorkBoardModel& workModel() const { return *m_workModel; }
    [[nodiscard]] WorkBoardCard& workCard() const { return *m_workCard; }
    [[nodiscard]] CharacterDriver* driver() const { return m_driver.get(); }
    [[nodiscard]] BodyLife* life() const { return m_life.get(); }
    [[nodiscard]] Locker& locker() const { return *m_locker; }
    [[nodiscard]] CharacterStyle& style() const { return *m_style; }
    [[nodiscard]] MenuCard& menuCard() const { return *m_menuCard; }
    [[nodiscard]] const PlanEngineHooks& planHooks() const { return m_planHooks; }
    [[nodiscard]] const PhoneLinkHooks& phoneHooks() const { return m_phoneHooks; }
    [[nodiscard]] const CharacterHooks& characterHooks() const { return m_characterHooks; }

private:
    // Construction: the reports of the computer helper, the council, the session and the plan engine
    // reach the shell's reactions; the agent's tools reach the dispatcher.
    void wireReactions();
    // Construction: the phone link's calls in and the pair window.
    void wirePhoneLink();
    // Construction: the work board's model, feed and card, connected.
    void makeWorkBoard();
    // Construction: the classic menu's actions (shared with the menu card) and what the menu card reads.
    void wireMenus();
    // setUp: the saved character on the stage, brought to life by the character driver; the stage's
    // input reaches the stage controls.
    void showCharacter();
    // setUp: the rail and the hover bar on the stage.
    void makeRailAndHoverBar();
    // setUp: the walking of a whole-body character along the screen's bottom, with its letter shelf.
    void makeWalking();
    // setUp: the chat book's ties to the character and the mute button.
    void wireChatBook();
    // The second part of setUp(): the set-up window of a first launch and the status icon; runs once.
    void setUpRest();
    QCoro::Task<void> hangUpAndQuit();

    Platform::Clock& m_clock;
    Platform::Desktop::DesktopOpener& m_opener;

    // The parts, in the order they are made.
    std::unique_ptr<AvatarSession> m_session;
    std::unique_ptr<ComputerHands> m_hands;
    std::unique_ptr<Council> m_council;
    std::unique_ptr<ScreenMarker> m_marker;
    std::unique_ptr<ChatWindow> m_chat;
    std::unique_ptr<ChatBook> m_chatBook; // after the session and the window it follows
    std::unique_ptr<LinkHost> m_link;
    std::unique_ptr<PairWindow> m_pairWindow;
    std::unique_ptr<Plans> m_plans; // after the computer helper, which it uses

    // What the shell asks of its neighbours: the plan engine's and the phone link's records are filled at
    // once; the character's once the driver and the walking exist (setUp), emptied before they go.
    PlanEngineHooks m_planHooks;
    CharacterHooks m_characterHooks;
    PhoneLinkHooks m_phoneHooks;
    // The shell's answers to the tools and its reactions to the parts' reports.
    std::unique_ptr<ShellReactions> m_reactions;
    std::unique_ptr<CouncilRun> m_councilRun;
    std::unique_ptr<ShellToolHandlers> m_toolHandlers;
    std::unique_ptr<ToolDispatcher> m_dispatcher;
    // The work board: its model, the shell's feed and its card.
    std::unique_ptr<WorkBoardModel> m_workModel;
    std::unique_ptr<WorkBoardFeed> m_workFeed;
    std::unique_ptr<WorkBoardCard> m_workCard;
    StatusMenu::Actions m_menuActions;
    // The style locker, the character switch with the customize card, and the menu card (which runs the
    // classic menu's actions).
    std::unique_ptr<Locker> m_locker;
    std::unique_ptr<CharacterStyle> m_style;
    std::unique_ptr<MenuCard> m_menuCard;
    std::unique_ptr<StageControls> m_controls;
    std::unique_ptr<StatusIcon> m_statusIcon;

    // Made at launch. The character driver (with the session's voice meter) comes before the panel: the
    // stage view shows the driver's character.
    std::unique_ptr<CharacterDriver> m_driver;
    Platform::Subscription m_moodSubscription; // the session's mood shown by the driver
    std::unique_ptr<StagePanel> m_panel;
    std::unique_ptr<StageView> m_stageView;
    std::unique_ptr<StageShape> m_stageShape;
    RailButton* m_muteButton = nullptr; // the hover bar's first button (owned by the panel)
    // The walking, after the panel and the driver it moves and reads, so it goes before them.
    std::unique_ptr<Desk> m_desk;
    std::unique_ptr<PanelStage> m_walkingStage;
    std::unique_ptr<DriverBody> m_walkingBody;
    std::unique_ptr<BodyLife> m_life;
    std::unique_ptr<ClickThrough> m_clickThrough;
    bool m_setUpDone = false;
    Rest m_rest = Rest::now;
    bool m_restDone = false;
    Platform::ScheduledCall m_restWait; // setUpRest() after kRestWait at the latest
    // The first-frame log, the media start and the idle trim; the first thing destroyed.
    std::unique_ptr<Platform::LaunchTuning> m_launch;
    bool m_quitting = false;
    Platform::TaskGroup m_quit; // the quit path's own task
    // False once the app is being destroyed: the quit path, resumed then, touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
