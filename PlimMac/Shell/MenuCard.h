#pragma once
// MenuCard: the shell's side of the character's menu card. It builds the card's snapshot
// (`menuCardState`: the call's status, the cast, the hand tools, the tools, the preferences, the size
// and framing, the helper's and the phone link's lines), shows the card under the status icon or beside
// the stage, and performs the card's actions (`performMenuAction`): after pick, hold, toggle, size and
// view the open card gets a fresh view over a fresh state (keeping its top edge); every other action
// closes the card first, and quit ends the program. A press on the card is performed on the next turn
// of the event loop, once the press is over, since a fresh view replaces the one handling it.
//
// The actions are the shell's own, the ones the classic menu runs (`StatusMenu::Actions`): talk, hang up,
// chat, pick (a cast member; another id changes nothing), hold (a hand tool; another name changes
// nothing), the ten tools (any other id opens My Files), the five switches (any other id flips
// "reduceMotion"), size (clamped to the four sizes), view ("face" toggles the close-up, "reset" goes back
// to the medium size and frames the character, anything else frames it), pair, corner and quit.
// "Make it yours" (customize) closes the work board and opens the customize card beside the stage.
//
// What the card reads or reaches beyond the session, the locker and the character is a record of
// callbacks (`Neighbours`) that the composition root fills; an empty member leaves its line at its
// resting text or its step out.
//
// Ownership: made once by the composition root; everything it is given outlives it. It owns the menu
// card's panel. Threads: main thread only. The character driver's tool and framing are read under the
// driver's lock.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Panels/GlassPanel.h"
#include "PlimMac/Panels/HerMenuState.h"
#include "PlimMac/Panels/HerMenuView.h"
#include "PlimMac/Shell/StatusMenu.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class AvatarSession;
class CharacterStyle;
class Locker;

class MenuCard final : public QObject {
    Q_OBJECT
public:
    struct Neighbours {
        std::function<QString()> computerSummary; // the helper's last task in one line
        std::function<QString()> linkStatus;      // the phone link's status line
        std::function<void()> closeWorkBoard;
        std::function<QRect()> stageFrame; // where the stage panel is on the screen
    };

    // A click on the status icon this soon after the card closed is the click that closed it.
    static constexpr Platform::Duration kClosingClick = std::chrono::milliseconds(400);

    MenuCard(AvatarSession& session, Locker& locker, CharacterStyle& style,
             const StatusMenu::Actions& actions, Platform::Clock& clock = Platform::Clock::shared(),
             QObject* parent = nullptr);
    ~MenuCard() override;

    Neighbours neighbours;
    MenuSetup setup; // the onboarding model's notice and entries

    // The card's snapshot, from the live sources.
    [[nodiscard]] HerMenuState menuCardState() const;
    // Opens the card under `anchor` (the status icon), clear of the stage, or beside it (the stage),
    // closing the customize and work cards first.
    void showMenuCard(const QRect& anchor, bool under);
    // Beside the stage (the rail's "Tools", the work board's "Tools").
    void showBesideStage() { showMenuCard(stageFrame(), false); }
    // The status icon's click: closes an open card; otherwise opens it under the icon when the icon is on
    // a screen (`iconFrame` not empty), else beside the stage. The press of a click on the icon already
    // closes an open card (a press outside it), so a click right after a close counts as that close.
    void toggleFromStatusIcon(const QRect& iconFrame);
    void performMenuAction(const HerMenuAction& action);
    [[nodiscard]] GlassPanel& card() { return m_card; }

private:
    [[nodiscard]] CardMaker maker();
    [[nodiscard]] QRect stageFrame() const;
    void refreshCard();
    void performTool(const QString& id);

    AvatarSession& m_session;
    Locker& m_locker;
    CharacterStyle& m_style;
    const StatusMenu::Actions& m_actions;
    Platform::Clock& m_clock;
    GlassPanel m_card;
    std::optional<Platform::TimePoint> m_closedAt;
};
