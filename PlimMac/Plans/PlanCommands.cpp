// Plans: the plan commands of the agent's tools, the work board and the paired phone.

#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Plans/Plans.h"

namespace {

QString user() {
    return userNameOr(QStringLiteral("the user"));
}
QString users() {
    const auto name = userName();
    return name ? *name + QStringLiteral("'s") : QStringLiteral("the user's");
}

// Has no closing punctuation because the callers end the sentence: startPlan adds whom to ask,
// confirmStep a full stop.
const QString kStillDrafting =
    QStringLiteral("The council's answer is still being turned into a plan. Wait for the "
                   "[Plan] message");

} // namespace

// Callers set the plan to running and save it before they call this. The lambda holds its own copy
// of the id, so the caller's string need not live until it runs.
void Plans::scheduleRun(const QString& planId) {
    later([this, planId] { m_tasks.start(run(planId)); });
}

// The refusals come first and change nothing. A proposed or stopped plan gets past them; passed
// steps keep their status, so a restart goes on with what is left.
QString Plans::startPlan(const QString& why) {
    if (m_drafting)
        return kStillDrafting + QStringLiteral(", then ask ") + user() + QLatin1Char('.');
    if (!m_current)
        return QStringLiteral("There's no plan yet. Put a question to the council first.");
    Plan& plan = *m_current;
    if (plan.status == PlanStatus::complete)
        return QStringLiteral("That plan is already complete and verified.");
    // Refuses only while a step is really waiting. A waiting plan without such a step can be
    // restarted, instead of asking for an OK that no step could take.
    if (plan.status == PlanStatus::waiting && plan.firstWaitingStep() >= 0)
        return QStringLiteral("The plan is waiting for ") + users() +
               QStringLiteral(" OK on a step. Once he says yes, use confirm_plan_step.");
    if (plan.status == PlanStatus::running)
        return QStringLiteral("The plan is already running.");

    // A failed step gets a fresh start with its attempts back at 0. A step left waiting by
    // declineStep keeps that status, so firstWaitingStep still finds it.
    for (Step& step : plan.steps) {
        if (step.status == StepStatus::failed) {
            step.status = StepStatus::pending;
            step.attempts = 0;
        }
    }
    plan.status = PlanStatus::running;
    // This copy is what gets saved, logged and counted, so nothing below depends on m_current
    // staying the same while opened() and the other calls run.
    const Plan started = plan;
    save(started);
    log(started.id, QStringLiteral("started"), std::nullopt, why);
    if (opened)
        opened();
    showLine(QStringLiteral("Starting the plan."), heading());
    scheduleRun(started.id);
    // Counted after the reset above: with 5 steps, 2 of them passed, the reply says "3 steps to
    // go".
    const auto left = std::count_if(started.steps.cbegin(), started.steps.cend(),
                                    [](const Step& s) { return s.status != StepStatus::passed; });
    return QStringLiteral("Started the plan: ") + QString::number(left) +
           (left == 1 ? QStringLiteral(" step") : QStringLiteral(" steps")) +
           QStringLiteral(
               " to go. Each step is done on his Mac, then checked separately, and the whole record is "
               "audited at the end. Progress shows in your book; a [Plan] message comes if it needs ") +
           user() + QStringLiteral(" or when it's finished.");
}

// Takes the user's OK for the waiting step. The step number is 1-based and must be given; the
// fingerprint is compared when the caller passes one. A refusal returns before anything changes.
QString Plans::confirmStep(const std::optional<QString>& what, std::optional<qint64> step,
                           const std::optional<QString>& fingerprint) {
    if (m_drafting)
        return kStillDrafting + QLatin1Char('.');
    // Without a plan the index is -1 too, so an index of 0 or more also means m_current is set,
    // which the dereference below needs.
    const qsizetype index = m_current ? m_current->firstWaitingStep() : -1;
    if (index < 0)
        return QStringLiteral("No step is waiting for ") + users() + QStringLiteral(" OK.");
    Plan& plan = *m_current;
    const QString n = QString::number(index + 1);
    // stopPlan and declineStep leave a waiting step as it is, so a stopped plan can still have
    // one. An OK isn't taken then; the plan has to be started first.
    if (plan.status != PlanStatus::waiting)
        return QStringLiteral("The plan is stopped. Only if ") + user() +
               QStringLiteral(" wants it to go on, call start_plan; it will ask about step ") + n +
               QStringLiteral(" again.");
    Step& waiting = plan.steps[index];
    // With index 2 waiting, only step 3 is accepted. A missing or different number gets a reply
    // that names step 3 and its title.
    if (!step || *step != index + 1)
        return QStringLiteral("Step ") + n + QStringLiteral(" is the one waiting for ") + users() +
               QStringLiteral(" OK: ") + waiting.title +
               QStringLiteral(". Ask him about that step, and pass its number.");
    // The version of the step that gets the OK: the audit line keeps its fingerprint.
    const QString shown = PlanBoard::stepFingerprint(plan.id, index, waiting);
    // A mismatch means that the plan, the step's place, its title, its work or its confirmation
    // flag differs from what the user was shown.
    if (fingerprint && *fingerprint != shown)
        return QStringLiteral("That step isn't waiting for an OK any more.");

    // Missing or empty words are recorded as "yes", so the step and the audit line hold some text.
    const QString agreement = what && !what->isEmpty() ? *what : QStringLiteral("yes");
    waiting.confirmed = agreement;
    waiting.goAhead = true;
    // The step and the plan change together and are saved before the run is scheduled.
    waiting.status = StepStatus::pending;
    plan.status = PlanStatus::running;
    const Plan confirmed = plan;
    save(confirmed);
    log(confirmed.id, QStringLiteral("confirmed"), index, agreement, shown);
    showLine(QStringLiteral("You said yes: ") + confirmed.steps.at(index).title, mark(n));
    scheduleRun(confirmed.id);
    return QStringLiteral("Step ") + n + QStringLiteral(" is running now with his OK.");
}

// Unlike confirmStep, this needs the plan id, the number and the fingerprint together;
// waitingStepIndex checks them all.
QString Plans::declineStep(const QString& planId, qint64 step, const QString& fingerprint,
                           const QString& where) {
    const std::optional<qsizetype> index = waitingStepIndex(planId, step, fingerprint);
    if (!index)
        return QStringLiteral("That step isn't waiting for an OK any more.");
    // Having an index means m_current is set and waiting. Only the plan's status changes: the step
    // stays waiting, so a later start can come back to the same question.
    ++m_stops;
    m_current->status = PlanStatus::stopped;
    const Plan stopped = *m_current;
    const QString n = QString::number(*index + 1);
    const QString title = stopped.steps.at(*index).title;
    save(stopped);
    log(stopped.id, QStringLiteral("declined"), *index,
        user() + QStringLiteral(" said not now ") + where + QLatin1Char('.'), fingerprint);
    showLine(QStringLiteral("You said not now: ") + title, mark(n));
    return user() + QStringLiteral(" said not now to step ") + n + QStringLiteral(" (") + title +
           QStringLiteral("). The plan is stopped there; starting it again asks him about that step again.");
}

QString Plans::stopPlan() {
    // Counted before the status is looked at. When a plan is still being drafted and there is none
    // to stop, this count is the one thing the call changes, and the "Called off" reply rests on
    // it.
    ++m_stops;
    if (m_current && (m_current->status == PlanStatus::running || m_current->status == PlanStatus::waiting ||
                      m_current->status == PlanStatus::proposed)) {
        m_current->status = PlanStatus::stopped;
        // Work cut off half-way doesn't use up an attempt: a step stopped with attempts at 2 goes
        // back to pending with 1. The floor keeps a count of 0 from going negative. Waiting and
        // failed steps are left alone.
        for (Step& step : m_current->steps) {
            if (step.status == StepStatus::working || step.status == StepStatus::checking) {
                step.status = StepStatus::pending;
                step.attempts = std::max(0, step.attempts - 1);
            }
        }
        const Plan stopped = *m_current;
        save(stopped);
        log(stopped.id, QStringLiteral("stopped"), std::nullopt, user() + QStringLiteral(" stopped it."));
        // The helper may be busy with a job that isn't this plan's, so it is stopped only when its
        // job number is the one kept for the plan.
        if (m_planJob && m_hands.job() && m_hands.job()->number == *m_planJob)
            m_hands.stop();
        showLine(QStringLiteral("Plan stopped."), heading());
        return QStringLiteral(
            "Stopped the plan. start_plan picks it up again from the first unfinished step.");
    }
    if (m_drafting)
        return QStringLiteral(
            "Called off: the plan being drawn up from the council's answer won't start on its own.");
    return QStringLiteral("No plan is running.");
}

QString Plans::statusSummary() const {
    QString planPart;
    if (!m_current) {
        planPart = QStringLiteral("No plans yet.");
    } else {
        const Plan& plan = *m_current;
        const auto passed = std::count_if(plan.steps.cbegin(), plan.steps.cend(),
                                          [](const Step& s) { return s.status == StepStatus::passed; });
        planPart = QStringLiteral("Latest plan, for \"") + plan.question + QStringLiteral("\": ") +
                   rawValue(plan.status) + QStringLiteral(", ") + QString::number(passed) +
                   QStringLiteral(" of ") + QString::number(plan.steps.size()) +
                   QStringLiteral(" steps verified.");
        for (const Step& step : plan.steps) {
            // Names the first step that is under way, waiting or failed, then leaves the loop;
            // passed and pending steps are skipped.
            if (step.status == StepStatus::working || step.status == StepStatus::checking ||
                step.status == StepStatus::waiting || step.status == StepStatus::failed) {
                planPart += QStringLiteral(" Now: ") + step.title + QStringLiteral(" (") +
                            rawValue(step.status) + QStringLiteral(").");
                break;
            }
        }
        if (plan.outcome)
            planPart += QStringLiteral(" Outcome: ") + *plan.outcome;
    }
    QStringList items;
    for (const Routine& r : m_routines) {
        if (!r.active)
            continue;
        QString item = r.title + QStringLiteral(", ") + r.scheduleText().toLower() +
                       QStringLiteral(", next ") + PlanRecords::dateText(r.nextRun);
        if (r.lastResult)
            item += QStringLiteral(", last time ") + *r.lastResult;
        items << item;
    }
    const QString routinePart =
        items.isEmpty() ? QStringLiteral("No routines are running.")
                        : QStringLiteral("Routines: ") + items.join(QStringLiteral("; ")) + QLatin1Char('.');
    return planPart + QLatin1Char(' ') + routinePart;
}

// Switches off the first active routine whose title contains the text, ignoring case: "price"
// finds "Weekly Price Check". Other matches stay on. The routine remains in m_routines with active
// off, so repeating the call skips it.
QString Plans::cancelRoutine(const QString& title) {
    const QString query = title.toLower();
    // Every title contains the empty string, so without this test an empty title would cancel the
    // first active routine.
    if (!query.isEmpty()) {
        for (Routine& r : m_routines) {
            if (!r.active || !r.title.toLower().contains(query))
                continue;
            r.active = false;
            const Routine cancelled = r;
            saveRoutines();
            log(cancelled.plan, QStringLiteral("routine cancelled"), std::nullopt, cancelled.title);
            showLine(QStringLiteral("Routine off: ") + cancelled.title, mark(QStringLiteral("↻")));
            return QStringLiteral("Cancelled the routine \"") + cancelled.title + QStringLiteral("\".");
        }
    }
    return QStringLiteral("No running routine matches \"") + title + QStringLiteral("\".");
}
