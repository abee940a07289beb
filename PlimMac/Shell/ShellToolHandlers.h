#pragma once
// ShellToolHandlers: the client tools the shell answers itself. point_at_screen circles a spot;
// hold_tool puts a hand tool in the character's hand; come_here, show_letters, pick_up_letter,
// put_down_letter and hide_letters walk the character and move its letter tiles; ask_council starts a
// council run; start_plan, confirm_plan_step, plan_status, stop_plan and cancel_routine are the plan
// engine's commands. Each answers at once with a ToolOutcome whose text the agent receives.
//
// Parameters come from the agent and are read defensively: unreadable JSON counts as no parameters,
// and a missing or wrongly typed parameter gets the tool's own refusal, never a default that starts
// work. Nothing here throws; every refusal is an outcome with isError set, and nothing changes
// before a refusal. While a neighbour is missing (the plan engine, the walking, the character driver)
// its tools answer the NotAvailable text as an error.
//
// Ownership: made once by the composition root; the council run and the hook records are not owned and
// must outlive it. Threads: main thread only.

#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Shell/NeighbourHooks.h"
#include "Vossamar/ClientToolCallEvent.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

class CouncilRun;

class ShellToolHandlers {
public:
    using ToolOutcome = AvatarSession::ToolOutcome;

    // Circles a spot: label, x and y as fractions of the screen from its top-left (ShellReactions::circle).
    using Circle = std::function<void(const QString& label, double x, double y)>;

    ShellToolHandlers(Circle circle, CouncilRun& council, const CharacterHooks& character,
                      const PlanEngineHooks& plans);
    // The circle it was given; the composition root hands the same one to the computer helper's spots.
    [[nodiscard]] const Circle& circle() const { return m_circle; }

    // The display name of a character kind (the style locker's). Empty: the cast member's title.
    std::function<QString(const QString& kind)> characterName;

    // Each takes the agent's call as it came.
    ToolOutcome pointAtScreen(const Vossamar::ClientToolCallEvent& call);
    ToolOutcome holdTool(const Vossamar::ClientToolCallEvent& call);
    // Nothing when the call is not one of the five letter and walking tools.
    std::optional<ToolOutcome> handleLetterTool(const Vossamar::ClientToolCallEvent& call);
    ToolOutcome askCouncil(const Vossamar::ClientToolCallEvent& call);
    // Nothing when the call is not one of the five plan tools.
    std::optional<ToolOutcome> handlePlanTool(const Vossamar::ClientToolCallEvent& call);

    // ---- Parameter readers (texts: ComputerHands::stringParameter) ---------------------------------------
    // A JSON number, or a text that is a decimal number as a whole ("50", "-2.5", "1e2"); finite only.
    static std::optional<double> numberParameter(const QString& name, const QJsonObject& parameters);
    // "what_they_confirmed" when it is a non-empty text, as given.
    static std::optional<QString> confirmedText(const QJsonObject& parameters);
    // "step": a JSON number's whole part, or a text of digits with one optional sign (blanks around it are
    // dropped); nothing when absent, unreadable or beyond what qint64 holds.
    static std::optional<qint64> stepNumber(const QJsonObject& parameters);
    // The user's name (or "the user") + " said to go ahead."
    static QString goAheadText();

private:
    ToolOutcome letterTool(const QString& name, const QJsonObject& parameters);

    Circle m_circle;
    CouncilRun& m_council;
    const CharacterHooks& m_character;
    const PlanEngineHooks& m_plans;
};
