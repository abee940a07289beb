#pragma once
// WorkBoardFeed: the shell's side of the work board. It builds the board's state (helperCards) from the
// plan engine's snapshot of its six newest plans, the computer helper's running job and summary, the
// council question under way and the phone link's status; refreshes it every 2 s while the board's card
// is open; and carries out the board's actions (perform), the approval of a waiting plan step among
// them.
//
// Approvals are matched by fingerprint: the board may show a step that changed or stopped waiting since
// its last refresh, so an OK is given only while the plan engine's waiting step still has the shown
// plan id, number and fingerprint; otherwise the user is told to look again and nothing changes.
//
// Actions: ask → `ask` (the user's typed request), then the card closes when the chat book is open
// (`bookOpen`), which lies where the board stands; approve → the plan engine's OK with "Approved on the
// work board" and its answer as a computer line; decline → the plan engine's "not now", its answer
// reported to the agent as "[Plan] …" on the next turn of the event loop (not shown); talk → close the
// card, `talk`; stopPlan → the plan's stop, its answer as a line; openAudit → the Plans folder opened
// on the desktop (the board stays open), or, when nothing opens folders, a line saying where it is,
// shown in the chat book (`showInBook`; the board steps aside for it) or, without one, in the transcript;
// tools → close the card, `showMenuCard`; close → close the card. After each, the state is built and
// assigned again.
//
// Helper cards, in this order: "Computer helper" (busy while a job that is not a read-only check runs:
// its label, else the helper's summary), "Checker" (busy during a read-only check: its label, else
// "Tests each step on its own before it counts"), "Council" (busy while a question is open: the
// question, else "Five voices answer and vote on big calls").
//
// Ownership: the shell owns the feed; the model, the sources that are given and the desktop opener must
// outlive it. A source that is absent (nullptr, an empty function) counts as idle and empty.
// Threads: main thread only; the callbacks are called there.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Panels/WorkBoardModel.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ComputerHands;
class LinkHost;
class Plans;
namespace Platform::Desktop {
class DesktopOpener;
}

class WorkBoardFeed final : public QObject {
    Q_OBJECT
public:
    static constexpr Platform::Duration kRefresh = std::chrono::seconds(2);
    static inline const QString kApprovedHere = QStringLiteral("Approved on the work board");
    static inline const QString kStaleApproval = QStringLiteral(
        "That approval wasn't used: the step changed or isn't waiting any more. Look at the board again.");

    struct Sources {
        Plans* plans = nullptr;
        ComputerHands* hands = nullptr;
        LinkHost* link = nullptr;
        // The question of the council run under way; nothing when none runs.
        std::function<std::optional<QString>()> councilQuestion;
    };

    WorkBoardFeed(WorkBoardModel& model, Sources sources, Platform::Desktop::DesktopOpener& desktop,
                  Platform::Clock& clock = Platform::Clock::shared(), QObject* parent = nullptr);
    ~WorkBoardFeed() override;

    // ---- What the shell does for the board; each may be empty ---------------------------------------
    // The user's request, typed on the board; `notSent` is called when it could not be sent (no call
    // could start), and hands the text back to the board's composer.
    std::function<void(const QString& text, std::function<void()> notSent)> ask;
    std::function<void()> talk;                       // start talking, as a click on the character does
    std::function<void()> showMenuCard;               // the menu card beside the stage
    std::function<void(const QString& text)> addLine; // a computer line in the transcript
    std::function<void(const QString& text)> showInBook; // a computer line, shown in the opened chat book
    std::function<void(const QString& text)> report;  // a report to the agent, not shown
    std::function<void()> closeCard;                  // closes the board's card (then cardClosed follows)
    std::function<bool()> bookOpen;                   // the chat book is open

    // A complete state, built now.
    [[nodiscard]] WorkBoardState helperCards() const;
    // The card opened: assigns a fresh state and (re)starts the 2 s refresh; never two at once.
    void cardOpened();
    // The card closed: the refresh stops.
    void cardClosed();
    [[nodiscard]] bool refreshing() const { return m_refresh.isPending(); }
    void perform(const WorkBoardAction& action);

private:
    void approve(const WorkBoardAction::Approve& approval);
    void decline(const WorkBoardAction::Decline& decline);
    void closeTheCard();
    void say(const QString& text) const;

    WorkBoardModel& m_model;
    Sources m_sources;
    Platform::Desktop::DesktopOpener& m_desktop;
    Platform::Clock& m_clock;
    Platform::ScheduledCall m_refresh;
    bool m_open = false;
};
