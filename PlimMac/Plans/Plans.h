#pragma once
// Plans: the plan engine. It owns the current plan and the switched-on routines for the life of the
// process, turns council decisions into audited plans, carries out a started plan step by step, runs
// routines when they are due (the routine clock), and does every job through the computer helper.
//
// A plan's road: planFromDecision drafts it with the council (a planner, a pre-run auditor, at most one
// revision) and keeps it `proposed`; startPlan makes it `running`; the runner (run) gives each step that
// has not passed a work job and then a fresh, read-only check job whose VERDICT/FINDING decides: passed,
// tried once more, or `failed` with the plan `waiting`. A step that needs the user's OK makes the plan
// `waiting` until confirmStep gives the OK to exactly that step (by its number, and its fingerprint when
// the caller has one); a job that cannot start, is handed to the user, is stopped, or whose check gives no
// verdict pauses the plan (`stopped`) without counting the attempt. When every step has passed, the final
// audit asks a council voice that took no part: `complete` (routines on, facts remembered), one more
// step for the gaps of a first audit, `incomplete`, or `stopped` when no voice gave a readable answer.
//
// Start-up: the Plans folder is made, routines.json read, the newest plan file becomes the current plan,
// and a plan found `running` (the program ended during a run) comes back `stopped`, with every step that
// was `working` or `checking` back to `pending` and its interrupted attempt taken back. Then the routine
// clock ticks every 60 s (first tick 60 s after start-up): a tick starts at most one routine, the first
// active one whose next run has come, unless a plan run or a routine run is under way, the computer
// helper is busy, or the current plan is `running`.
//
// A routine run: one read-only job (`routinePrompt`), then a fresh read-only job that checks its report
// (`checkPrompt`, `parseVerdict`); the result goes into the routine (next run everyDays later, one run
// fewer), the audit log of its plan, a transcript line and a "[Routine] …" report. A run that cannot be
// carried out is skipped: its next run moves one hour ahead.
//
// Jobs (`job`): while the helper is busy the engine looks again every 3 s; it never starts a job beside
// another. Nothing is waited on without end: a job of the engine's own that has run for `kJobLimit` is
// stopped through the helper (its end then arrives as stopped), and a wait for a busy helper gives up
// after `kJobLimit` too (no job runs; the caller treats it as a job that could not start). Every wait
// also ends when the engine is destroyed, its council requests included. A plan's run and a routine's
// run go on by themselves, as the engine's tasks (tasks(); the quit path waits for them, bounded).
//
// Every operation re-reads the current plan after each wait and changes only the plan it started with,
// and only while it is still the running one; a plan's run ends at the first stop, so the end of a
// stopped run never changes the plan once it is started again. Commands never throw: each returns its
// text.
//
// Outputs: `show` (a transcript line of the assistant's thinking: a heading or a step with a mark such as
// "↻", "✓", "✗"), `tell` (a "[Plan] …" or "[Routine] …" report for the agent), `opened` (a plan was
// started: the shell opens the chat book), `changed` (a plan file was written: the shell sends the work
// board snapshot to a paired phone). A plan or routines file that could not be written is logged and not
// reported as a change.
//
// Ownership: made once by the shell with the computer helper, which must outlive it; the shell sets the
// callbacks. Threads: main thread only; every callback is called there.

#include "Platform/Clock/Clock.h"
#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Council/Council.h"
#include "PlimMac/Plans/PlanBoard.h"
#include "PlimMac/Plans/PlanFiles.h"
#include "PlimMac/Plans/PlanRecords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class Plans final : public QObject {
    Q_OBJECT
public:
    using Plan = PlanRecord;
    using Step = PlanStep;
    using Routine = PlanRoutine;
    using PlanStatus = ::PlanStatus;
    using StepStatus = ::StepStatus;
    using Thought = AvatarSession::Line::Thought;
    using Finished = ComputerHands::Finished;

    static constexpr Platform::Duration kClockInterval = std::chrono::seconds(60);
    static constexpr Platform::Duration kBusyPoll = std::chrono::seconds(3);
    static constexpr Platform::Duration kJobLimit = std::chrono::hours(2);
    static constexpr Platform::Duration kRetryDelay = std::chrono::hours(1);
    static constexpr Platform::Duration kDay = std::chrono::hours(24);

    // Runs the start-up. `hands` must outlive the engine; `clock` gives now, the waits and the routine
    // clock; `council` serves the engine's questions to the council; `files` is the Plans folder.
    explicit Plans(ComputerHands& hands, Platform::Clock& clock = Platform::Clock::shared(),
                   CouncilServices council = CouncilServices::standard(), PlanFiles files = PlanFiles(),
                   QObject* parent = nullptr);
    ~Plans() override;

    // ---- Set by the shell; each may be empty ------------------------------------------------------------
    std::function<void(const QString& text, const Thought& kind)> show;
    std::function<void(const QString& text)> tell;
    std::function<void()> opened;
    std::function<void()> changed;

    // ---- State ------------------------------------------------------------------------------------------
    [[nodiscard]] const std::optional<Plan>& current() const { return m_current; }
    [[nodiscard]] const QList<Routine>& routines() const { return m_routines; }
    [[nodiscard]] bool working() const { return m_working; }
    [[nodiscard]] bool runAgain() const { return m_runAgain; }
    [[nodiscard]] bool drafting() const { return m_drafting; }
    [[nodiscard]] int stops() const { return m_stops; }
    [[nodiscard]] bool runningRoutine() const { return m_runningRoutine; }
    [[nodiscard]] const QString& whyNoPlan() const { return m_whyNoPlan; }
    [[nodiscard]] std::optional<int> planJob() const { return m_planJob; }
    [[nodiscard]] const PlanFiles& files() const { return m_files; }

    // ---- Drafting ---------------------------------------------------------------------------------------
    // Turns a council decision into the current plan, `proposed`: a planner (the winner first) drafts
    // it, another voice audits it, the planner revises it once when the auditor names problems and the
    // revision is audited again. Gives the new plan, or nothing with `whyNoPlan` set (a plan is running,
    // the planner gave no readable draft, or the decision is advice only). A proposed or waiting plan it
    // replaces is stopped and logged "superseded". `context` is what the assistant knows (may be empty).
    QCoro::Task<std::optional<Plan>> planFromDecision(QString question, QString context,
                                                      Council::Verdict verdict);

    // ---- Plan commands: each answers a text at once and changes nothing when it refuses ---------------
    // Starts or resumes the current plan (failed steps back to pending, attempts 0); the runner starts
    // after this returns. `why` is the audit log's detail.
    QString startPlan(const QString& why);
    // Gives the OK to the step waiting now, and only when `step` is its number (and, when given,
    // `fingerprint` its fingerprint). `what` is what the user agreed to ("yes" when empty). The audit
    // line keeps the fingerprint of the step that got the OK.
    QString confirmStep(const std::optional<QString>& what, std::optional<qint64> step,
                        const std::optional<QString>& fingerprint = std::nullopt);
    // "Not now" to the waiting step while it still has this plan id, number and fingerprint: the plan
    // stops there, the step keeps waiting. `where` completes the log's "… said not now <where>.".
    QString declineStep(const QString& planId, qint64 step, const QString& fingerprint,
                        const QString& where = QStringLiteral("on the work board"));
    // Stops a running, waiting or proposed plan and the helper's job when it is the plan's own.
    QString stopPlan();
    QString statusSummary() const;
    // The plans' and routines' runs under way.
    [[nodiscard]] Platform::TaskGroup& tasks() { return m_tasks; }
    // Switches off the first active routine whose title contains `title` (ignoring case).
    QString cancelRoutine(const QString& title);

    // ---- Runner -----------------------------------------------------------------------------------------
    // One run of a plan: the plan's id and the stop count when the run began. A stop ends the run's hold
    // on the plan for good: a run that was stopped never changes the plan, even once it is started again.
    struct RunOf {
        QString plan;
        int stops = 0;
    };

    // Carries out the current plan while it has this id and is `running`: each step not yet passed waits
    // for the user's OK where it needs one, runs as a work job, is checked by a fresh read-only job, is
    // tried once more after a first failed check, and the whole record goes to the final audit when every
    // step has passed, and only while no stop came since it began. One run at a time: a call during a run
    // only asks for another run afterwards.
    QCoro::Task<void> run(QString planId);
    // Audits the finished record through the council: complete (routines on, facts remembered),
    // incomplete, or stopped when no voice answered; true only when a first audit added a gap step.
    // Changes the plan only while `run` is live.
    QCoro::Task<bool> finalAudit(RunOf run);
    // Stops the running plan at `index` with `step` (status back to pending) and says why.
    void pause(const QString& planId, qsizetype index, Step step, const QString& reason,
               const QString& condition);
    // Ends a run; starts the run that was asked for meanwhile when the plan is still running.
    void finishRun();

    // ---- Work board -------------------------------------------------------------------------------------
    // Cards of the `limit` newest plans (the plan in memory in place of its file), the active routines,
    // the current plan's waiting step and the approved steps. Reads the Plans folder at every call.
    [[nodiscard]] PlanBoard::Snapshot loadRecent(qsizetype limit) const;
    // The index of the current plan's waiting step while it still has this plan id, number and
    // fingerprint (PlanBoard::waitingStepIndex); nothing otherwise.
    [[nodiscard]] std::optional<qsizetype> waitingStepIndex(const QString& planId, qint64 step,
                                                            const QString& fingerprint) const;

    // ---- Records ----------------------------------------------------------------------------------------
    // Writes the plan's file; `changed` follows only a write that succeeded.
    bool save(const Plan& plan);
    // One audit line in the plan's log, dated now (see PlanFiles::log).
    void log(const QString& planId, const QString& event, std::optional<qsizetype> step,
             const QString& detail, const std::optional<QString>& fingerprint = std::nullopt) const;

    // ---- Routines ---------------------------------------------------------------------------------------
    // Switches a completed plan's routines on: copies that belong to the plan, first due everyDays from
    // now, appended to the routines and saved; each logged "routine on". Returns the copies.
    QList<Routine> activateRoutines(const Plan& plan);
    // The routine clock's tick: starts the first due routine unless something else runs (see above).
    void startDueRoutine();
    // Runs the routine once with its check and records the result; nothing when a routine run is under
    // way or no routine has this id.
    QCoro::Task<void> runRoutine(QString id);
    // Moves the routine's next run an hour ahead and logs why; nothing else changes.
    void skipRoutine(const QString& id, const QString& reason);
    bool saveRoutines();

    // ---- Jobs -------------------------------------------------------------------------------------------
    // Runs one computer-helper job and gives its record, or nothing when no job ran: the helper refused
    // it, stayed busy past kJobLimit, or (with `plan`) that run stopped being live before the job could
    // start. With `plan`, planJob holds the job's number while it runs.
    QCoro::Task<std::optional<Finished>> job(QString task, QString label, bool fresh, bool readOnly, bool web,
                                             std::optional<RunOf> plan);
    // The current plan has this id and is `running`.
    [[nodiscard]] bool isRunning(const QString& planId) const;
    // The run's plan is running and nothing was stopped since the run began.
    [[nodiscard]] bool isLive(const RunOf& run) const;
    // True without a run; else isLive.
    [[nodiscard]] bool isStillCurrent(const std::optional<RunOf>& run) const;

    // A heading line, and an item line with its mark.
    static Thought heading();
    static Thought mark(const QString& symbol);

private:
    using Answer = std::pair<QString, QString>; // the council member's name and its answer
    // Council::askFirst with the engine's services; nothing when no member answered.
    QCoro::Task<std::optional<Answer>> ask(QStringList preferring, QStringList excluding, QString system,
                                           QString prompt);
    QCoro::Task<void> runRounds(QString planId);
    // Puts the run's copy of step `index` back into the current plan when it still has `planId`, with
    // the plan's status when given, and saves.
    void putBack(const QString& planId, qsizetype index, const Step& step,
                 std::optional<PlanStatus> status = std::nullopt);
    void scheduleRun(const QString& planId);
    std::optional<Plan> noPlan(const QString& why, const QString& line);

    enum class HelperWait { free, gone, tooLong };
    // Waits in kBusyPoll steps until the helper is free; `gone` as soon as `plan` (when given) stops
    // being live or the engine is being destroyed; `tooLong` after kJobLimit.
    QCoro::Task<HelperWait> waitForHelper(std::optional<RunOf> plan);
    // Sleeps on the clock; false when the engine is being destroyed.
    QCoro::Task<bool> sleep(Platform::Duration delay);
    void showLine(const QString& text, const Thought& kind) const;
    void tellText(const QString& text) const;
    void recoverInterruptedPlan();
    // Runs `fn` from the event loop, after the caller has returned.
    void later(std::function<void()> fn);
    [[nodiscard]] Routine* routine(const QString& id);
    void finishRoutine(const QString& id, const QString& skipReason);

    struct JobWait;

    ComputerHands& m_hands;
    Platform::Clock& m_clock;
    CouncilServices m_council;
    PlanFiles m_files;

    std::optional<Plan> m_current;
    QList<Routine> m_routines;
    bool m_working = false;
    bool m_runAgain = false;
    bool m_drafting = false;
    int m_stops = 0;
    bool m_runningRoutine = false;
    QString m_whyNoPlan;
    std::optional<int> m_planJob;

    Platform::ScheduledCall m_routineClock;
    // Shared with every suspended task of the engine: false once the engine is being destroyed, so a task
    // resumed after that returns without touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<Platform::ScheduledCall> m_sleeps;  // pending sleeps, cancelled on destruction
    std::vector<std::weak_ptr<JobWait>> m_jobWaits; // pending job ends, ended on destruction
    Platform::TaskGroup m_tasks;                    // plans' and routines' runs
};
