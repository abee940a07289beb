#pragma once
// CouncilRun: the council run that the agent's ask_council starts. runCouncil() opens the book (where
// the debate shows, through the council's own events), answers at once and goes on in the background:
// the council convenes; the first sentence of its answer is remembered; the verdict reaches the agent
// as the "[Council]" report; the plan engine turns the decision into a plan, which is reported as a
// proposal waiting for the user's yes or, when the user asked for it to be done and nothing speaks
// against it (no stop meanwhile, the plan's audit approved it), as a plan that has already started.
// A council that cannot meet is told in the transcript and reported as "[Council] The council
// couldn't meet: …".
//
// One run at a time: councilQuestion() names the running question from runCouncil() until the run
// ends, whatever its outcome. Callers refuse a second run while it is set.
//
// Without a plan engine (its hooks empty) the run still reports the verdict, and then
// "[Plan] No plan this time: …" with the reason that plans are not available.
//
// Ownership: made once by the composition root. The council, the session and the hooks are not owned
// and must outlive this object; a run whose CouncilRun is destroyed stops at its next step (the council's
// and the plan engine's waits end when they are destroyed). The run in progress is one of its tasks
// (tasks(); the quit path waits for them, bounded).
// Threads: main thread only.

#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Shell/NeighbourHooks.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AvatarSession;
class Council;

class CouncilRun final : public QObject {
    Q_OBJECT
public:
    CouncilRun(Council& council, AvatarSession& session, const PlanEngineHooks& plans,
               QObject* parent = nullptr);

    // Opens the chat book (no draft).
    std::function<void()> showInChat;
    // A piece of work has finished (the phones hear "done").
    std::function<void()> thingDone;

    // Starts a run on `question` (non-empty) and returns at once.
    void runCouncil(const QString& question, const QString& context, bool carryOut);
    // The question of the run in progress; nothing when no run is going.
    [[nodiscard]] const std::optional<QString>& councilQuestion() const { return m_question; }
    // The run under way, if any.
    [[nodiscard]] Platform::TaskGroup& tasks() { return m_runs; }

    // The first sentence of `text` (up to a ".", "!" or "?" followed by white space or the end), cut to
    // 219 characters and "…" when it has more than 220.
    static QString firstSentence(const QString& text);
    // "3 steps, 1 of them needing Ada's OK along the way, plus 2 routines afterwards".
    static QString planSummary(const PlanRecord& plan);

private:
    QCoro::Task<void> run(QString question, QString context, bool carryOut, int stopsAtStart);
    void ended();

    Council& m_council;
    AvatarSession& m_session;
    const PlanEngineHooks& m_plans;
    std::optional<QString> m_question;
    Platform::TaskGroup m_runs;
};
