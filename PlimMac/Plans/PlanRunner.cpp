// Plans: the plan runner, the final audit and the pause.

#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Plans/FinalAudit.h"
#include "PlimMac/Plans/Memories.h"
#include "PlimMac/Plans/Plans.h"
#include "PlimMac/Plans/StepChecks.h"

using Platform::Characters::shortened;

namespace {

QString user() {
    return userNameOr(QStringLiteral("the user"));
}
// The possessive form for message texts. Without a known name it gives "the user's", so a caller
// can put "OK" straight after it either way.
QString users() {
    const auto name = userName();
    return name ? *name + QStringLiteral("'s") : QStringLiteral("the user's");
}

// Written to complete the sentence that pause() sends, "call start_plan only when …", so it is a
// clause with no capital and no full stop.
const QString kCarryOn = QStringLiteral("he says to carry on");

} // namespace

// Publishes the run's working copy of a step. The coroutines hold copies across awaits, during
// which the current plan may change, so the plan id and the index are tested again here and a
// mismatch drops the write. With no `status` given, the plan's own status stays as it is.
void Plans::putBack(const QString& planId, qsizetype index, const Step& step,
                    std::optional<PlanStatus> status) {
    if (!m_current || m_current->id != planId || index < 0 || index >= m_current->steps.size())
        return;
    m_current->steps[index] = step;
    if (status)
        m_current->status = *status;
    save(*m_current);
}

// Ends a run that can be taken up again later. `reason` and `condition` are placed inside
// sentences, so both are clauses without a final full stop. `step` comes by value because its
// status changes here. A caller that has already begun an attempt takes it off the count first,
// since the step is saved as given.
void Plans::pause(const QString& planId, qsizetype index, Step step, const QString& reason,
                  const QString& condition) {
    if (!isRunning(planId))
        return;
    // Back to pending, so the next run finds this step again as the first one not passed.
    step.status = StepStatus::pending;
    if (index >= 0 && index < m_current->steps.size())
        m_current->steps[index] = step;
    m_current->status = PlanStatus::stopped;
    save(*m_current);
    log(planId, QStringLiteral("paused"), index, reason);
    showLine(QStringLiteral("The plan paused: ") + reason + QLatin1Char('.'), heading());
    tellText(QStringLiteral("[Plan] The plan paused because ") + reason + QStringLiteral(". Tell ") + user() +
             QStringLiteral(", and call start_plan only when ") + condition + QLatin1Char('.'));
}

// m_working is cleared before a new run is scheduled, because run() turns a call away while it is
// set. The exchange comes first in the condition, so the request is used up even when the plan is
// no longer running and cannot start a later run by surprise.
void Plans::finishRun() {
    m_working = false;
    if (std::exchange(m_runAgain, false) && m_current && m_current->status == PlanStatus::running)
        scheduleRun(m_current->id);
}

// Lets one runRounds() work at a time. A call made meanwhile leaves just a flag, not its plan id;
// finishRun() then schedules whichever plan is current.
QCoro::Task<void> Plans::run(QString planId) {
    // A local copy of the flag, because this object may be gone when the coroutine resumes. After
    // each await, *alive is tested before any member is touched.
    const auto alive = m_alive;
    if (m_working) {
        m_runAgain = true;
        co_return;
    }
    m_working = true;
    auto rounds = runRounds(planId);
    co_await rounds;
    if (*alive)
        finishRun();
}

// Each pass takes the first step that has not passed through the OK gate, the helper wait, the
// worker and the independent check. A pass verdict, a first failure or an audit that adds a step
// leads to another pass; every other result leaves the loop. With steps passed, failed, pending,
// the pass works on index 1, which messages call step 2.
QCoro::Task<void> Plans::runRounds(QString planId) {
    const auto alive = m_alive;
    const QString& P = planId;
    const RunOf run{planId, m_stops}; // a stop ends this run, even when the plan is started again
    for (;;) {
        if (!isLive(run))
            co_return;
        // A snapshot for the whole pass: `next` points into it, and the prompts and messages read
        // it after awaits during which m_current may change.
        const Plan plan = *m_current;
        const auto next = std::find_if(plan.steps.cbegin(), plan.steps.cend(),
                                       [](const Step& s) { return s.status != StepStatus::passed; });
        if (next == plan.steps.cend()) {
            auto auditing = finalAudit(run);
            const bool more = co_await auditing;
            if (!*alive || !more)
                co_return;
            continue;
        }
        const qsizetype i = next - plan.steps.cbegin();
        const QString number = QString::number(i + 1);
        Step step = *next;
        // Read before this pass raises the count, so the messages below can tell a first request
        // for the OK (0) from a repeated one (1 or more).
        const int prior = step.attempts;

        // The OK gate.
        if (step.needsConfirmation && step.goAhead != true) {
            // An absent goAhead and a false one both lead here. The run ends rather than waits:
            // the saved waiting status holds the place until a later run finds goAhead true.
            step.status = StepStatus::waiting;
            putBack(P, i, step, PlanStatus::waiting);
            log(P, QStringLiteral("waiting"), i,
                QStringLiteral("Needs ") + users() + QStringLiteral(" OK") +
                    (prior >= 1 ? QStringLiteral(" again") : QString()) + QStringLiteral(": ") + step.title);
            showLine((prior == 0 ? QStringLiteral("Needs your OK first: ")
                                 : QStringLiteral("Needs your OK to try again: ")) +
                         step.title,
                     mark(QStringLiteral("‖")));
            const QString retry =
                prior == 0 ? QString()
                           : QStringLiteral(" again (the last attempt didn't pass its check: ") +
                                 step.finding.value_or(QStringLiteral("it didn't finish")) + QLatin1Char(')');
            tellText(
                QStringLiteral("[Plan] Step ") + number + QStringLiteral(" of ") +
                QString::number(plan.steps.size()) + QStringLiteral(" needs ") + users() +
                QStringLiteral(" OK before it runs") + retry + QStringLiteral(": ") + step.title +
                QStringLiteral(". What it would do: ") + step.work +
                QStringLiteral(" Ask him plainly. Only if he says yes, call confirm_plan_step with step ") +
                number + QStringLiteral(" and what he agreed to."));
            co_return;
        }

        auto waiting = waitForHelper(run);
        const HelperWait waited = co_await waiting;
        // The order matters: *alive guards the member call isLive(). Nothing has been counted or
        // saved for this attempt yet, so leaving here needs no undoing.
        if (!*alive || waited == HelperWait::gone || !isLive(run))
            co_return;
        if (waited == HelperWait::tooLong) {
            pause(P, i, step, QStringLiteral("the computer helper couldn't start"), kCarryOn);
            co_return;
        }

        // The attempt.
        step.status = StepStatus::working;
        // Counted and saved before the worker starts. The exits below that reach no verdict
        // subtract it again, so a worker that hands off goes 0, 1, 0, while a failed check leaves
        // 1 and makes the next failure the second.
        step.attempts += 1;
        // One OK covers one attempt. If this one fails, the next pass stops at the gate again for
        // a step that needs confirmation.
        step.goAhead.reset();
        putBack(P, i, step);
        showLine((step.attempts < 2 ? QStringLiteral("Working: ") : QStringLiteral("Trying again: ")) +
                     step.title,
                 mark(number));
        log(P, QStringLiteral("working"), i,
            QStringLiteral("Attempt ") + QString::number(step.attempts) + QLatin1Char('.'));

        auto working = job(StepChecks::workerPrompt(plan, i, step),
                           QStringLiteral("plan step ") + number + QStringLiteral(": ") + step.title, false,
                           false, true, run);
        const std::optional<Finished> worked = co_await working;
        if (!*alive || !isLive(run))
            co_return;
        if (!worked) {
            step.attempts -= 1;
            pause(P, i, step, QStringLiteral("the computer helper couldn't start"), kCarryOn);
            co_return;
        }
        // Tested before `stopped`, so that when both are set the user hears what he has to do.
        if (worked->handoff) {
            step.attempts -= 1;
            pause(P, i, step,
                  QStringLiteral("the helper needs ") + user() + QStringLiteral(" to do something first: ") +
                      *worked->handoff,
                  QStringLiteral("he says he has done it"));
            co_return;
        }
        if (worked->stopped) {
            step.attempts -= 1;
            pause(P, i, step, QStringLiteral("the step was stopped before it finished"), kCarryOn);
            co_return;
        }
        // The log's tail is added after the answer: of 20 entries the last 12 are kept, and with 5
        // the start index is held at 0 so all are. The whole is then cut to 3000, so a long answer
        // can push the log out. A worker that reports a problem still goes on to the check, which
        // alone decides.
        QString report = worked->answer;
        if (!worked->steps.isEmpty())
            report += QStringLiteral("\nWhat it did, from its own log: ") +
                      worked->steps.mid(std::max<qsizetype>(0, worked->steps.size() - 12))
                          .join(QStringLiteral("; "));
        step.report = shortened(report, 3000);
        log(P, QStringLiteral("worked"), i,
            (worked->succeeded ? QString() : QStringLiteral("The worker reported a problem. ")) +
                shortened(worked->answer, 800));

        // The independent check.
        step.status = StepStatus::checking;
        putBack(P, i, step);
        showLine(QStringLiteral("Checking: ") + step.title, mark(QStringLiteral("…")));
        const bool web = StepChecks::needsWeb(step.title + QLatin1Char(' ') + step.doneWhen +
                                              QLatin1Char(' ') + step.check);
        auto checking = job(StepChecks::checkPrompt(step, plan.decision),
                            QStringLiteral("checking plan step ") + number, true, true, web, run);
        const std::optional<Finished> checked = co_await checking;
        if (!*alive || !isLive(run))
            co_return;
        if (!checked) {
            step.attempts -= 1;
            pause(P, i, step, QStringLiteral("the independent check couldn't start"), kCarryOn);
            co_return;
        }

        StepChecks::Reading reading;
        // Stays empty exactly when a verdict was read. A check that did not succeed is never
        // parsed, so a verdict in its partial answer cannot pass the step.
        QString noVerdict;
        if (!checked->succeeded) {
            noVerdict = checked->stopped ? QStringLiteral("the independent check was stopped")
                                         : QStringLiteral("the independent check didn't finish");
            if (!checked->answer.isEmpty())
                noVerdict += QStringLiteral(": ") + shortened(checked->answer, 200);
        } else {
            reading = StepChecks::parseVerdict(checked->answer);
            if (!reading.verdict)
                noVerdict = checked->stopped ? QStringLiteral("the independent check was stopped")
                                             : QStringLiteral("the independent check gave no clear verdict");
        }
        if (!noVerdict.isEmpty()) {
            log(P, QStringLiteral("checked"), i,
                QStringLiteral("No verdict: ") + noVerdict + QLatin1Char('.'));
            // The report is kept, but the step returns to pending, so the next run repeats the
            // work as well as the check.
            step.attempts -= 1;
            pause(P, i, step, noVerdict, kCarryOn);
            co_return;
        }

        step.finding = reading.finding;
        const bool passed = reading.verdict == StepChecks::Verdict::pass;
        log(P, QStringLiteral("checked"), i,
            (passed ? QStringLiteral("PASS. ") : QStringLiteral("FAIL. ")) + reading.finding);
        if (passed) {
            step.status = StepStatus::passed;
            putBack(P, i, step);
            showLine(QStringLiteral("Verified: ") + step.title + QStringLiteral(". ") + reading.finding,
                     mark(QStringLiteral("✓")));
        } else if (step.attempts > 1) {
            // Reached when attempts is 2 or more. Failed is still not passed, so a later run takes
            // up this same step before any after it.
            step.status = StepStatus::failed;
            putBack(P, i, step, PlanStatus::waiting);
            showLine(QStringLiteral("Still not passing after a second try: ") + reading.finding,
                     mark(QStringLiteral("✗")));
            tellText(QStringLiteral("[Plan] Step ") + number + QStringLiteral(" (") + step.title +
                     QStringLiteral(") failed its independent check twice: ") + reading.finding +
                     QStringLiteral(" The plan is paused. Tell ") + user() +
                     QStringLiteral(
                         " plainly what's blocking it and ask what he wants to do; start_plan tries that "
                         "step again."));
            co_return;
        } else {
            // The plan's status is left alone and the loop goes round, so the second attempt
            // follows at once unless the OK gate holds it.
            step.status = StepStatus::pending;
            putBack(P, i, step);
            showLine(QStringLiteral("Didn't pass its check: ") + reading.finding, mark(QStringLiteral("✗")));
        }
    }
}

// Returns true just when it has added a step for the loop to work on; every other ending, complete
// or not, returns false and ends the run.
QCoro::Task<bool> Plans::finalAudit(RunOf run) {
    const auto alive = m_alive;
    const QString& planId = run.plan;
    if (!m_current || m_current->id != planId)
        co_return false;
    showLine(QStringLiteral("Every step passed its check. Auditing the whole record…"), heading());
    Plan copy = *m_current;
    // The planner and the reviewer are kept from judging their own plan. With voices A, B, C and
    // reviewer B, A and B are excluded and C is preferred.
    QStringList excluded;
    if (!copy.voices.isEmpty())
        excluded << copy.voices.first();
    if (copy.reviewer)
        excluded << *copy.reviewer;
    QStringList preferred;
    for (const QString& voice : std::as_const(copy.voices)) {
        if (!excluded.contains(voice))
            preferred << voice;
    }
    auto asking = ask(preferred, excluded, FinalAudit::prompt(), FinalAudit::auditRecord(copy));
    const std::optional<Answer> answer = co_await asking;
    if (!*alive)
        co_return false;
    // No answer and an answer that cannot be read are treated alike.
    const std::optional<FinalAudit::Reading> reading =
        answer ? FinalAudit::read(answer->second) : std::nullopt;

    if (!reading) {
        log(planId, QStringLiteral("audited"), std::nullopt,
            QStringLiteral("The final audit couldn't run: no voice gave a readable answer."));
        if (!isLive(run))
            co_return false;
        // The steps stay passed and rounds is not raised, so the next run comes straight back to
        // the audit with its chance of a gap step unspent.
        m_current->status = PlanStatus::stopped;
        save(*m_current);
        showLine(
            QStringLiteral("Every step passed its check, but the final audit couldn't run, so the plan isn't "
                           "complete yet."),
            heading());
        tellText(QStringLiteral(
                     "[Plan] Every step passed its independent check, but the final audit couldn't run (no "
                     "voice answered), so the plan isn't complete yet. It's paused. Tell ") +
                 user() + QStringLiteral("; start_plan runs the audit again."));
        co_return false;
    }

    const QString voice = answer->first;
    // Raised on the copy, so it is lost if the run turns out to be no longer live below; the log
    // entry remains.
    copy.rounds += 1;
    QStringList gaps = reading->gaps;
    log(planId, QStringLiteral("audited"), std::nullopt,
        voice + QStringLiteral(": ") +
            (reading->complete ? QStringLiteral("complete. ") + reading->summary
                               : QStringLiteral("not complete. ") + gaps.join(QLatin1Char(' '))));
    if (!isLive(run))
        co_return false;

    if (reading->complete) {
        copy.status = PlanStatus::complete;
        copy.outcome = reading->summary;
        // The complete record is stored before the memories and routines that follow from it.
        m_current = copy;
        save(copy);
        Memories::add(QStringList{QStringLiteral("Done and verified: ") + shortened(copy.decision, 240)} +
                          copy.remember,
                      copy.id, m_clock.now());
        // The messages below use the returned routines, not the drafted ones in `copy`.
        const QList<Routine> started = activateRoutines(copy);
        const QString count = QString::number(copy.steps.size());
        showLine(QStringLiteral("Done and verified · ") + count + QStringLiteral(" of ") + count +
                     QStringLiteral(" steps · audited by ") + voice + QStringLiteral(". ") + reading->summary,
                 heading());
        for (const QString& fact : std::as_const(copy.remember))
            showLine(QStringLiteral("Remembered: ") + fact, mark(QStringLiteral("✎")));
        QStringList running;
        for (const Routine& r : started) {
            const QString schedule = r.scheduleText().toLower();
            showLine(QStringLiteral("Routine ") + r.title + QStringLiteral(", ") + schedule +
                         QStringLiteral(", first on ") + PlanRecords::dateText(r.nextRun),
                     mark(QStringLiteral("↻")));
            running << r.title + QStringLiteral(" (") + schedule + QLatin1Char(')');
        }
        tellText(QStringLiteral("[Plan] Complete: every step passed an independent check and ") + voice +
                 QStringLiteral("'s final audit agrees. ") + reading->summary +
                 (running.isEmpty() ? QString()
                                    : QStringLiteral(" Routines now running: ") +
                                          running.join(QStringLiteral("; ")) + QLatin1Char('.')) +
                 QStringLiteral(" Tell ") + user() + QStringLiteral(" it's done and what proves it."));
        co_return false;
    }

    // Gaps earn one extra step, once. The first readable audit makes rounds 1 and may add it; a
    // second that still finds gaps makes rounds 2 and falls through to incomplete. A first audit
    // that names no gaps falls through too, as there is nothing to build a step from.
    if (copy.rounds == 1 && !gaps.isEmpty()) {
        const QString joined = gaps.join(QLatin1Char(' '));
        copy.steps.append(FinalAudit::gapStep(gaps));
        m_current = copy;
        save(copy);
        log(planId, QStringLiteral("gaps"), std::nullopt, joined);
        showLine(QStringLiteral("The audit found gaps, so there's one more step: ") + joined,
                 mark(QStringLiteral("✗")));
        co_return true;
    }

    // Keeps the outcome and the messages below from ending in nothing after the colon.
    if (gaps.isEmpty())
        gaps << voice +
                    QStringLiteral("'s final audit says it isn't complete but doesn't say what's missing.");
    const QString joined = gaps.join(QLatin1Char(' '));
    copy.status = PlanStatus::incomplete;
    copy.outcome = joined;
    m_current = copy;
    save(copy);
    showLine(QStringLiteral("Not complete: ") + joined, heading());
    tellText(QStringLiteral("[Plan] The final audit says the plan isn't complete: ") + joined +
             QStringLiteral(" Tell ") + user() +
             QStringLiteral(" plainly and ask how he wants to finish it."));
    co_return false;
}
