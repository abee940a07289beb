/*
 * Carries the engine's state through start-up and shutdown, runs due routines, and passes work to
 * the computer helper as awaitable jobs. A clock tick queues a due routine, which goes through two
 * jobs, one to do the work and one to check its report, before its record is rewritten, saved and
 * announced. Each job first waits for the helper to be free, then suspends until the helper's
 * callback fills a shared wait object. Coroutines keep their own copy of the alive flag and test
 * it after a wait before touching members, because the destructor resumes them while the engine is
 * going away.
 */
#include "PlimMac/Plans/Plans.h"

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Plans/StepChecks.h"

#include <algorithm>
#include <coroutine>

using Platform::SystemLog;
using Platform::Characters::shortened;

// The end of one job the engine started: filled once by the helper's `then`, or with nothing when the
// engine goes first.
struct Plans::JobWait {
    // Stays empty when the engine ended the wait itself, so a waiter can tell that from a job that
    // really ended.
    std::optional<Finished> result;
    bool done = false;
    std::coroutine_handle<> waiter;

    // The first call wins: the helper's callback and the destructor may both arrive, and the later
    // one must neither replace the result nor resume a coroutine twice.
    void finish(std::optional<Finished> finished) {
        if (done)
            return;
        done = true;
        result = std::move(finished);
        // The handle is taken out before resuming, because the resumed coroutine may run to its
        // end and nothing here should still hold its handle.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    // If the job already ended before the caller awaits, `await_ready` is true and the stored
    // result comes back without suspending; otherwise the end would have been missed and the
    // caller would sleep forever.
    auto wait() {
        struct Awaiter {
            JobWait* job;
            bool await_ready() const noexcept { return job->done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { job->waiter = h; }
            std::optional<Finished> await_resume() { return job->result; }
        };
        return Awaiter{this};
    }
};

Plans::Plans(ComputerHands& hands, Platform::Clock& clock, CouncilServices council, PlanFiles files,
             QObject* parent)
    : QObject(parent)
    , m_hands(hands)
    , m_clock(clock)
    , m_council(council)
    , m_files(std::move(files)) {
    m_council.stop = m_council.stop.child(); // cancelled on destruction
    m_files.makeFolder();
    m_routines = m_files.loadRoutines();
    m_current = m_files.loadNewestPlan();
    // Needs the newest plan loaded, and comes before the clock starts because a tick refuses to
    // start routines while the current plan is `running`.
    recoverInterruptedPlan();
    m_routineClock = m_clock.callEvery(kClockInterval, this, [this] { startDueRoutine(); });
}

// The alive flag must drop first: cancelling sleeps and finishing waits resumes coroutines, which
// read it to learn that they must leave.
Plans::~Plans() {
    *m_alive = false;
    m_routineClock.cancel();
    // Every suspended task of the engine resumes now and returns at once.
    for (Platform::ScheduledCall call : std::exchange(m_sleeps, {}))
        call.cancel();
    // The list is moved out before the loop, so code resumed inside it cannot disturb the
    // iteration. An expired entry belongs to a job whose coroutine and callback are both gone.
    for (const std::weak_ptr<JobWait>& weak : std::exchange(m_jobWaits, {})) {
        if (auto wait = weak.lock())
            wait->finish(std::nullopt);
    }
    m_council.stop.cancel();
}

void Plans::recoverInterruptedPlan() {
    if (!m_current || m_current->status != PlanStatus::running)
        return;
    for (Step& step : m_current->steps) {
        if (step.status == StepStatus::working || step.status == StepStatus::checking) {
            step.status = StepStatus::pending;
            // The interrupted try does not count: attempts 2 becomes 1, and 0 stays 0 rather than
            // going negative.
            step.attempts = std::max(0, step.attempts - 1);
        }
    }
    m_current->status = PlanStatus::stopped;
    save(*m_current);
    log(m_current->id, QStringLiteral("interrupted"), std::nullopt,
        QStringLiteral("Tavrin closed while the plan was running."));
}

Plans::Thought Plans::heading() {
    return {Thought::Kind::heading, {}};
}
Plans::Thought Plans::mark(const QString& symbol) {
    return {Thought::Kind::step, symbol};
}

void Plans::showLine(const QString& text, const Thought& kind) const {
    if (show)
        show(text, kind);
}

void Plans::tellText(const QString& text) const {
    if (tell)
        tell(text);
}

// The engine is the context object, so Qt drops the queued call if the engine is destroyed before
// the event loop reaches it.
void Plans::later(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

PlanBoard::Snapshot Plans::loadRecent(qsizetype limit) const {
    return PlanBoard::snapshot(m_files.loadPlans(), m_current, m_routines, limit);
}

std::optional<qsizetype> Plans::waitingStepIndex(const QString& planId, qint64 step,
                                                 const QString& fingerprint) const {
    return PlanBoard::waitingStepIndex(m_current, planId, step, fingerprint);
}

// A false return means the file was not written; `changed` is then not called, though the plan in
// memory keeps its new state.
bool Plans::save(const Plan& plan) {
    if (!m_files.save(plan))
        return false;
    if (changed)
        changed();
    return true;
}

void Plans::log(const QString& planId, const QString& event, std::optional<qsizetype> step,
                const QString& detail, const std::optional<QString>& fingerprint) const {
    m_files.log(planId, event, step, detail, m_clock.now(), fingerprint);
}

bool Plans::isRunning(const QString& planId) const {
    return m_current && m_current->id == planId && m_current->status == PlanStatus::running;
}

// The stop count tells two runs of one plan apart: a run begun at count 3 is dead once the count
// is 4, even if the same plan is `running` again.
bool Plans::isLive(const RunOf& run) const {
    return isRunning(run.plan) && m_stops == run.stops;
}

bool Plans::isStillCurrent(const std::optional<RunOf>& run) const {
    return !run || isLive(*run);
}

// ---- Routines ---------------------------------------------------------------------------------------------

bool Plans::saveRoutines() {
    return m_files.saveRoutines(m_routines);
}

// The pointer leads into `m_routines` and may dangle once that list is changed or copied, so look
// it up again after a `co_await` instead of keeping it.
Plans::Routine* Plans::routine(const QString& id) {
    const auto it =
        std::find_if(m_routines.begin(), m_routines.end(), [&](const Routine& r) { return r.id == id; });
    return it == m_routines.end() ? nullptr : &*it;
}

QList<Plans::Routine> Plans::activateRoutines(const Plan& plan) {
    QList<Routine> started;
    for (Routine copy : plan.routines) {
        copy.active = true;
        copy.plan = plan.id;
        // Counted from the moment of activation: with `everyDays` 7 the first run is due 168 hours
        // from now.
        copy.nextRun = m_clock.now() + copy.everyDays * kDay;
        started.append(copy);
    }
    m_routines.append(started);
    saveRoutines();
    for (const Routine& r : std::as_const(started))
        log(plan.id, QStringLiteral("routine on"), std::nullopt,
            r.title + QStringLiteral(", ") + r.scheduleText().toLower() + QStringLiteral(", first ") +
                PlanRecords::dateText(r.nextRun) + QLatin1Char('.'));
    return started;
}

// Starts at most one routine per tick, the first due one in list order. Others keep their past
// `nextRun`, so they are still due at a later tick.
void Plans::startDueRoutine() {
    if (m_working || m_runningRoutine || m_hands.job() ||
        (m_current && m_current->status == PlanStatus::running))
        return;
    const auto now = m_clock.now();
    for (const Routine& r : std::as_const(m_routines)) {
        if (r.active && r.nextRun <= now) {
            // Only the id is captured, because the list may change before the queued call runs;
            // `runRoutine` looks the routine up again.
            later([this, id = r.id] { m_tasks.start(runRoutine(id)); });
            return;
        }
    }
}

// Leaves `runsLeft`, `lastRun` and `lastResult` alone, so a skipped run does not use up one of a
// limited number.
void Plans::skipRoutine(const QString& id, const QString& reason) {
    Routine* r = routine(id);
    if (!r)
        return;
    r->nextRun = m_clock.now() + kRetryDelay;
    const QString plan = r->plan;
    const QString detail =
        r->title + QStringLiteral(": ") + reason + QStringLiteral(". Trying again in an hour.");
    saveRoutines();
    log(plan, QStringLiteral("routine skipped"), std::nullopt, detail);
}

// Releases the flag that blocks other routine runs; an empty reason does only that, without moving
// the next run. Early exits with the engine still alive must come through here, or no routine
// would start again.
void Plans::finishRoutine(const QString& id, const QString& skipReason) {
    if (!skipReason.isEmpty())
        skipRoutine(id, skipReason);
    m_runningRoutine = false;
}

QCoro::Task<void> Plans::runRoutine(QString id) {
    const auto alive = m_alive;
    const Routine* found = routine(id);
    // Checked again here because the start was queued: the routine may have gone, or another run
    // begun, since the tick.
    if (!found || m_runningRoutine)
        co_return;
    m_runningRoutine = true;
    // A copy, because `found` may no longer be valid after the waits below.
    const Routine start = *found;
    showLine(QStringLiteral("Routine: ") + start.title, mark(QStringLiteral("↻")));
    const bool web =
        StepChecks::needsWeb(start.title + QLatin1Char(' ') + start.work + QLatin1Char(' ') + start.doneWhen);

    // No run is passed, so stopping a plan does not make this job give up while it waits for the
    // helper.
    auto working = job(StepChecks::routinePrompt(start), QStringLiteral("routine: ") + start.title, true,
                       true, web, std::nullopt);
    const std::optional<Finished> done = co_await working;
    // Reads the local copy of the flag, since `this` may already be in destruction; no member may
    // be touched before this test.
    if (!*alive)
        co_return;
    if (!done || !done->succeeded) {
        finishRoutine(id, !done           ? QStringLiteral("the computer helper couldn't start")
                          : done->stopped ? QStringLiteral("it was stopped")
                                          : QStringLiteral("it didn't finish"));
        co_return;
    }
    const QString report = shortened(done->answer, 2500);

    // The routine is dressed as a plan step so that the check prompt for steps serves here too;
    // the report is the shortened one, at most what the line above keeps.
    Step check;
    check.title = start.title;
    check.work = start.work;
    check.doneWhen = start.doneWhen;
    check.check = QStringLiteral("Look for yourself whether the report below is true right now.");
    check.report = report;
    auto checking = job(StepChecks::checkPrompt(check, std::nullopt),
                        QStringLiteral("checking routine: ") + start.title, true, true, web, std::nullopt);
    const std::optional<Finished> checked = co_await checking;
    if (!*alive)
        co_return;
    if (!checked || !checked->succeeded) {
        finishRoutine(id, !checked           ? QStringLiteral("its check couldn't start")
                          : checked->stopped ? QStringLiteral("its check was stopped")
                                             : QStringLiteral("its check didn't finish"));
        co_return;
    }

    Routine* r = routine(id); // its present record: it may have been cancelled meanwhile
    if (!r) {
        finishRoutine(id, {});
        co_return;
    }
    const StepChecks::Reading reading = StepChecks::parseVerdict(checked->answer);
    // Anything but a clear pass is recorded as not verified, yet the run still counts and the next
    // one is scheduled normally.
    const bool verified = reading.verdict == StepChecks::Verdict::pass;
    const QString summary = StepChecks::replySummary(report);
    const auto now = m_clock.now();
    r->lastRun = now;
    r->lastResult = (verified ? QStringLiteral("verified: ") : QStringLiteral("not verified: ")) +
                    shortened(summary, 300);
    // Measured from the end of the check, not from the old due time: a daily routine due at 09:00
    // that finishes at 09:20 is next due at 09:20 the next day.
    r->nextRun = now + r->everyDays * kDay;
    // Without a value the routine repeats with no limit. With 1 left it drops to 0 and is switched
    // off, but stays in the list.
    if (r->runsLeft) {
        *r->runsLeft -= 1;
        if (*r->runsLeft <= 0)
            r->active = false;
    }
    // Copied so that the log and the callbacks below do not depend on the pointer into the list.
    const Routine ran = *r;
    saveRoutines();
    log(ran.plan, QStringLiteral("routine ran"), std::nullopt,
        ran.title + QStringLiteral(": ") + (verified ? QStringLiteral("PASS. ") : QStringLiteral("FAIL. ")) +
            reading.finding + QStringLiteral(" Report: ") + shortened(report, 600));
    showLine((verified ? QStringLiteral("Routine done and verified: ")
                       : QStringLiteral("Routine ran, but its check didn't pass: ")) +
                 ran.title + QStringLiteral(". ") + summary,
             mark(verified ? QStringLiteral("✓") : QStringLiteral("✗")));
    tellText(QStringLiteral("[Routine] ") + ran.title + QStringLiteral(" ran (") +
             (verified ? QStringLiteral("verified")
                       : QStringLiteral("its check didn't pass: ") + reading.finding) +
             QStringLiteral("): ") + summary + QStringLiteral(" Mention it to ") +
             userNameOr(QStringLiteral("the user")) + QStringLiteral(" when it fits."));
    m_runningRoutine = false;
}

// ---- Jobs -------------------------------------------------------------------------------------------------

QCoro::Task<bool> Plans::sleep(Platform::Duration delay) {
    const auto alive = m_alive;
    Platform::ScheduledCall call;
    auto sleeping = m_clock.sleep(delay, &call);
    // Drops calls that have already fired, so the list does not grow with every poll.
    std::erase_if(m_sleeps, [](const Platform::ScheduledCall& c) { return !c.isPending(); });
    m_sleeps.push_back(call);
    co_await sleeping;
    co_return *alive;
}

// Polls rather than being notified. Each round tests the run first and the time limit second, so a
// stopped plan reports `gone` even when the limit has passed too.
QCoro::Task<Plans::HelperWait> Plans::waitForHelper(std::optional<RunOf> plan) {
    const auto alive = m_alive;
    const auto since = m_clock.now();
    while (m_hands.job()) {
        if (!isStillCurrent(plan))
            co_return HelperWait::gone;
        if (m_clock.now() - since >= kJobLimit) {
            SystemLog::warning(
                PlanFiles::kLogCategory,
                QStringLiteral("gave up waiting for the computer helper, busy with another job"));
            co_return HelperWait::tooLong;
        }
        auto pause = sleep(kBusyPoll);
        const bool slept = co_await pause;
        if (!slept || !*alive)
            co_return HelperWait::gone;
    }
    co_return HelperWait::free;
}

// Gives nothing when no job ran, and also when the engine was destroyed during it; a job that was
// stopped still gives a record, with its own flags.
QCoro::Task<std::optional<Plans::Finished>> Plans::job(QString task, QString label, bool fresh, bool readOnly,
                                                       bool web, std::optional<RunOf> plan) {
    const auto alive = m_alive;
    auto waiting = waitForHelper(plan);
    const HelperWait waited = co_await waiting;
    // The run is tested again because the helper may have come free just after the plan was
    // stopped.
    if (!*alive || waited != HelperWait::free || !isStillCurrent(plan))
        co_return std::nullopt;

    // Shared between this coroutine and the helper's callback, so a late callback still finds a
    // valid object; `m_jobWaits` holds it only weakly.
    auto wait = std::make_shared<JobWait>();
    std::erase_if(m_jobWaits, [](const std::weak_ptr<JobWait>& w) { return w.expired(); });
    m_jobWaits.push_back(wait);
    const auto outcome = m_hands.run(task, std::nullopt, label, fresh, readOnly, web,
                                     [wait](const Finished& f) { wait->finish(f); });
    if (outcome.isError)
        co_return std::nullopt;
    // Empty when the job already ended inside `run`; no time limit is set then, and the await
    // below returns at once.
    const std::optional<int> number = m_hands.job() ? std::optional(m_hands.job()->number) : std::nullopt;
    if (plan)
        m_planJob = number;
    Platform::ScheduledCall limit;
    if (number) {
        limit = m_clock.callAfter(kJobLimit, this, [this, n = *number] {
            // The number is compared so that a timer left from this job cannot stop a later one.
            if (m_hands.job() && m_hands.job()->number == n) {
                SystemLog::warning(PlanFiles::kLogCategory,
                                   QStringLiteral("stopped task ") + QString::number(n) +
                                       QStringLiteral(": it ran longer than the plan engine's limit"));
                m_hands.stop();
            }
        });
    }
    const std::optional<Finished> finished = co_await wait->wait();
    if (!*alive)
        co_return std::nullopt;
    limit.cancel();
    // Cleared only while it still names this job, so a number recorded by another job is not
    // erased.
    if (plan && number && m_planJob == number)
        m_planJob.reset();
    co_return finished;
}
