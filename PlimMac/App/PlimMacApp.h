#pragma once
// PlimMacApp: the application's composition root. Made once by main(); its constructor makes the
// long-lived parts in a fixed order (the voice call session, the computer helper, the council, the
// screen marker, the chat window and its book, the phone link and its pair window, then the plan engine,
// which uses the computer helper) and connects their callbacks; setUp() (run once the event loop is up)
// builds everything that needs the window system: the character driver, the stage panel with the
// character's view, the rail and the hover bar, the walking and the click-through, then what the
// first frame does not show: the set-up window of a first launch and the status icon. It owns every
// subsystem object for the life of the process.
//
// Wiring: every callback installed on a part holds this object (or the part it calls) through a guard
// and does nothing once that is gone, so a late call after tear-down is harmless.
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
#include "Platform/Process/IdleTrim.h"
#include "Platform/Published/Published.h"
#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Shell/NeighbourHooks.h"
#include "PlimMac/Shell/StatusMenu.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <thread>

class AvatarSession;
class BodyLife;
class CharacterDriver;
class CharacterStyle;
class ClickThrough;
class ComputerHands;
class Council;
class CouncilRun;
class ChatBook;
class Desk;
class DriverBody;
class ChatWindow;
class LinkHost;
class Locker;
class MenuCard;
class PairWindow;
class PanelStage;
class Plans;
class QMenu;
class QPainter;
class QRectF;
class QSystemTrayIcon;
class RailButton;
class ScreenMarker;
class ShellReactions;
class ShellToolHandlers;
class StagePanel;
class StageView;
class StageShape;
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

    // `clock` times the stage's steps and the quit's wait; `opener` opens the folders the menus show.
    explicit PlimMacApp(Platform::Clock& clock = Platform::Clock::shared(),
                        Platform::Desktop::DesktopOpener& opener = Platform::Desktop::DesktopOpener::system(),
                        QObject* parent = nullptr);
    ~PlimMacApp() override;

    // When setUp() makes the parts the stage's first frame does not show (the set-up window of a first
    // launch, then the status icon): at once; or, at the program's own launch so that the character shows
    // sooner, once the first frame is on the screen (after kRestWait at the latest) and the media framework,
    // which the set-up window's microphone check starts, has started on a worker thread (on a first start
    // it scans its plug-ins for half a second or more).
    enum class Rest { now, afterFirstFrame };
    static constexpr std::chrono::seconds kRestWait{3};
    // How long after the first frame the launch's freed memory and the shader compiler's code are handed
    // back to the system (IdleTrim), and how often after that the compiler's code is looked at again.
    static constexpr std::chrono::seconds kTrimAfter{10};
    static constexpr std::chrono::minutes kTrimEvery{2};

    // The launch sequence; runs once.
    void setUp(Rest rest = Rest::now);

    // ---- The stage ---------------------------------------------------------------------------------------
    // Keeps `height` between 180 points and the primary screen's available height − 20 (180…880 without
    // a screen), saves it under "height" and resizes the stage panel to 5/7 of it by it, keeping the
    // panel's bottom-right corner.
    void applyCharacterSize(double height);
    // Puts the stage panel at the bottom right of the primary screen's available area (12 from the
    // right, 8 above the bottom); a character showing its whole body walks there instead.
    void moveToCorner();
    // The click on the character: with "typeInstead" on the book opens first; a call starts (typing when
    // "typeInstead" is on) unless one is connecting or live.
    void talk();
    // The double click: hangs up, whatever the phase.
    void hangUp();
    // The next (+1) or previous (−1) available cast member, wrapping around; nothing with fewer than two.
    void swipeCharacter(int step);
    // factor × the saved height (364 when none).
    void resizeStage(double factor);
    // The hover bar: the microphone (in a live call: typing on or off; otherwise a line that says it is
    // only on during a call), 0.85 × and 1.18 × the height (from 364 when none is saved), and exit (hang
    // up a call, else quit).
    void toggleMute();
    void stepSmaller();
    void stepLarger();
    void exitTapped();
    // Saves `id` as the character, applies its style (aura, pieces, name and voice) and asks the driver
    // for it (nothing new is built for the one shown).
    void switchCharacter(const QString& id);
    // The menu card under the status icon (when it is on a screen) or beside the stage.
    void showMenuCard(bool fromStatusItem);
    // "Make it yours": the customize card beside the stage, for the current character.
    void showCustomizeCard();

    // ---- The status icon and its classic menu -------------------------------------------------------------
    // The status icon: an 18 × 18 ring of 72 hand-drawn segments, 1.7 wide with round caps and
    // joins, around a filled 3.8-point dot, in `color`. Returns false without a painter.
    static bool drawStatusIcon(QPainter* painter, const QRectF& rect, const QColor& color);
    static QImage statusIconImage(const QColor& color, qreal devicePixelRatio = 1.0);
    // A click on the status icon: with Alt held the classic menu; otherwise the menu card (closed when it
    // is open).
    void statusClicked(bool alt);
    // The classic menu's state now (`developer`: Alt is held) and the actions its items run.
    [[nodiscard]] StatusMenu::State statusMenuState(bool developer) const;
    [[nodiscard]] const StatusMenu::Actions& statusMenuActions() const { return m_menuActions; }
    // A new classic menu built from the state now.
    [[nodiscard]] std::unique_ptr<QMenu> buildStatusMenu(bool developer) const;

    // The settings readers (UserSettings.h), under the names the launch code uses.
    static bool wholeBodySetting();
    static QString savedCharacterID();

    // Opens the work board beside the stage with a fresh state, refreshed every 2 s while it is open.
    void showWorkBoard();
    // Closes an open work board, else opens it.
    void toggleWorkBoard();

    // Shows the pair window with the current pairing, or with a new one when `fresh` or unpaired (a new
    // pairing unlinks the phones of the old one).
    void showPairing(bool fresh);

    // Whether the application may quit now: not while a call is connecting or live.
    [[nodiscard]] bool shouldTerminate() const;
    // Quits; a connecting or live call is hung up first (see above).
    void quit();

    [[nodiscard]] StagePanel* panel() const { return m_panel.get(); }
    [[nodiscard]] StageView* stageView() const { return m_stageView.get(); }
    [[nodiscard]] ClickThrough* clickThrough() const { return m_clickThrough.get(); }
    [[nodiscard]] RailButton* muteButton() const { return m_muteButton; }
    [[nodiscard]] LinkHost* link() const { return m_link.get(); }
    [[nodiscard]] PairWindow* pairWindow() const { return m_pairWindow.get(); }
    [[nodiscard]] QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    [[nodiscard]] AvatarSession& session() const { return *m_session; }
    [[nodiscard]] ComputerHands& hands() const { return *m_hands; }
    [[nodiscard]] Council& council() const { return *m_council; }
    [[nodiscard]] Plans& plans() const { return *m_plans; }
    [[nodiscard]] ChatWindow& chat() const { return *m_chat; }
    [[nodiscard]] ChatBook& chatBook() const { return *m_chatBook; }
    [[nodiscard]] WorkBoardCard& workCard() const { return *m_workCard; }
    [[nodiscard]] CharacterDriver* driver() const { return m_driver.get(); }
    [[nodiscard]] BodyLife* life() const { return m_life.get(); }
    [[nodiscard]] Locker& locker() const { return *m_locker; }
    [[nodiscard]] CharacterStyle& style() const { return *m_style; }
    [[nodiscard]] MenuCard& menuCard() const { return *m_menuCard; }

private:
    // Installs the tool handler, the reactions to the subsystems' reports and the neighbour hooks that
    // exist so far (construction).
    void wireToolsAndReactions();
    // The classic menu's actions (construction).
    void wireMenuActions();
    // What the menu card reads and reaches beyond the menus' actions (construction).
    void wireMenuCard();
    // Makes the work board's model, feed and card and connects them (construction).
    void makeWorkBoard();
    // Puts the saved character on the stage, brought to life by the character driver; the stage's input
    // reaches the shell.
    void showCharacter();
    // The rail and the hover bar on the stage.
    void makeRailAndHoverBar();
    // The walking of a whole-body character along the screen's bottom, with its letter shelf; fills the
    // character hooks that reach it.
    void makeWalking();
    void makeStatusItem();
    // The second part of setUp(): the set-up window of a first launch and the status icon; runs once.
    // Main thread.
    void setUpRest();
    // Whether the point of the stage view (its coordinates) lies on the character as the last frame drew it.
    [[nodiscard]] bool hitsCharacter(QPointF point) const;
    QCoro::Task<void> hangUpAndQuit();
    // The character's open book on the screen: its page spread projected through the stage view, or
    // nothing without a character or a stage view.
    [[nodiscard]] std::optional<QRect> bookRectOnScreen() const;
    // The link's status may have changed: the pair window follows.
    void linkChanged();
    // The framing actions: the close-up on or off, framing character and tools, back to 364 and framed.
    void toggleCloseUp();
    void fitView();
    void resetView();
    void flipWholeBody();
    void openFolder(const QString& path);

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

    // What the shell asks of its neighbours; filled as each neighbour comes to exist.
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
    std::unique_ptr<QMenu> m_statusMenu; // before the icon that shows it, so it is destroyed after it
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    bool m_setUpDone = false;
    Rest m_rest = Rest::now;
    bool m_restDone = false;
    Platform::ScheduledCall m_restWait; // setUpRest() after kRestWait at the latest
    // Memory the idle process holds but no longer uses back to the system; the first thing destroyed.
    std::unique_ptr<Platform::IdleTrim> m_idleTrim;
    std::thread m_mediaStart; // starts the media framework after the first frame
    bool m_quitting = false;
    Platform::TaskGroup m_quit; // the quit path's own task
    // False once the app is being destroyed: the quit path, resumed then, touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
