// Plans: drafting a plan from a council decision.

#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Plans/PlanDrafts.h"
#include "PlimMac/Plans/Plans.h"

namespace {

QString user() {
    return userNameOr(QStringLiteral("the user"));
}

// Adds an "s" for every count but 1: "0 steps", "1 step", "3 steps".
QString counted(qsizetype n, const QString& word) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

// What an auditor reads: the problem and the draft as text. (A plain function: GCC 12 mishandles a
// lambda that captures the coroutine's locals.)
QString auditRequest(const QString& problem, const PlanDrafts::Draft& draft) {
    return problem + QStringLiteral("\n\nThe plan:\n") +
           PlanDrafts::draftText(draft.steps, draft.routines, draft.remember);
}

// What the pre-run review decided: the plan's audit text, approval and reviewer, and the draft it keeps.
struct Review {
    // These defaults stand when the audit brings back no JSON object: the plan is still kept, with
    // approved false and no reviewer.
    QString audit = QStringLiteral("not audited: no reviewer answered");
    bool approved = false;
    std::optional<QString> reviewer;
    std::optional<PlanDrafts::Draft> revision; // the revised draft, when the plan takes it
};

} // namespace

// Turns any exception into an empty result, so callers test one thing. The parameters are taken by
// value because the coroutine can outlive the caller's temporaries. In an Answer, first is the
// voice that replied and second its text.
QCoro::Task<std::optional<Plans::Answer>> Plans::ask(QStringList preferring, QStringList excluding,
                                                     QString system, QString prompt) {
    try {
        auto asking = Council::askFirst(preferring, excluding, system, prompt, m_council);
        co_return co_await asking;
    } catch (...) {
        co_return std::nullopt; // the reason is not passed on
    }
}

// The shared way out once drafting has begun: keeps the reason, shows the line and clears
// m_drafting, without which startPlan and confirmStep would go on refusing. Returns nothing, so
// that a caller can co_return it directly.
std::optional<Plans::Plan> Plans::noPlan(const QString& why, const QString& line) {
    m_whyNoPlan = why;
    showLine(line, heading());
    m_drafting = false;
    return std::nullopt;
}

// Asks for a draft, has another voice audit it and, if problems are named, asks for a revision and
// a second audit: at most four requests. A missing or negative audit doesn't stop the plan from
// being kept; it is recorded in audit and approved. The plan returned is also the new m_current.
QCoro::Task<std::optional<Plans::Plan>> Plans::planFromDecision(QString question, QString context,
                                                                Council::Verdict verdict) {
    // A local copy of the flag, since the object may be gone after a co_await. Each wait is
    // followed by a check of it, and when it is false the coroutine returns without touching a
    // member.
    const auto alive = m_alive;
    // Only a running plan blocks a new one here; a proposed or waiting plan is replaced further
    // down. m_drafting isn't set yet, so this exit doesn't go through noPlan.
    if (m_current && m_current->status == PlanStatus::running) {
        m_whyNoPlan =
            QStringLiteral("Another plan is still running, so this decision wasn't turned into a plan. ") +
            user() + QStringLiteral(" can ask again when it's done.");
        showLine(
            QStringLiteral("A plan is already running, so this decision isn't turned into a new one yet."),
            heading());
        co_return std::nullopt;
    }
    // From here to the end startPlan and confirmStep refuse, so each exit that still has a live
    // object must clear this.
    m_drafting = true;
    // The same text opens the draft, audit and revision requests, so planner and auditors work
    // from the same facts.
    const QString problem = QStringLiteral("Question: ") + question +
                            QStringLiteral("\n\nWhat the assistant knows: ") +
                            (context.isEmpty() ? QStringLiteral("nothing more") : context) +
                            QStringLiteral("\n\nThe council's decision: ") + verdict.answer;
    showLine(QStringLiteral("Turning the decision into a plan…"), heading());

    const QString failed = QStringLiteral("The council's answer couldn't be turned into a plan this time. ") +
                           user() + QStringLiteral(" can ask again.");
    const QString failedLine = QStringLiteral("Couldn't turn the decision into a plan this time.");
    auto drafting = ask({verdict.winner}, {}, PlanDrafts::draftPrompt(), problem);
    const std::optional<Answer> drafted = co_await drafting;
    if (!*alive)
        co_return std::nullopt;
    if (!drafted)
        co_return noPlan(failed, failedLine);
    // Taken from the answer and not from verdict.winner, because the winner was passed only as a
    // preference.
    const QString planner = drafted->first;
    const std::optional<PlanDrafts::Draft> draft = PlanDrafts::parseDraft(drafted->second, m_clock.now());
    if (!draft)
        co_return noPlan(failed, failedLine);
    // A readable draft without steps isn't a failure: the decision stands as advice, and the user
    // is told so in other words than for a failed draft.
    if (draft->steps.isEmpty())
        co_return noPlan(
            QStringLiteral("Nothing in the council's answer needs doing on the Mac; it stands as advice."),
            QStringLiteral("Nothing in this decision needs doing on the Mac; it stands as advice."));

    // The other voices in the order of the standings. The list sets whom to prefer for both audits
    // and fills plan.voices at the end.
    QStringList others;
    for (const Council::Standing& standing : std::as_const(verdict.standings)) {
        if (standing.voice != planner)
            others << standing.voice;
    }

    Review review;
    // The planner is excluded so that it doesn't audit its own draft.
    auto auditing = ask(others, {planner}, PlanDrafts::planAuditPrompt(), auditRequest(problem, *draft));
    const std::optional<Answer> audited = co_await auditing;
    if (!*alive)
        co_return std::nullopt;
    const std::optional<QJsonObject> verdictObject =
        audited ? PlanDrafts::jsonObject(audited->second) : std::nullopt;
    if (verdictObject) {
        const QString auditor = audited->first;
        const QStringList problems = PlanDrafts::stringList(verdictObject->value(QStringLiteral("problems")));
        const QJsonValue approved = verdictObject->value(QStringLiteral("approved"));
        review.reviewer = auditor;
        // Approval takes a real JSON true and an empty problem list. The string "true" doesn't
        // count, and approved true with one problem named still leads to a revision.
        if (approved.isBool() && approved.toBool() && problems.isEmpty()) {
            review.audit = QStringLiteral("checked by ") + auditor + QStringLiteral(": approved");
            review.approved = true;
        } else if (problems.isEmpty()) {
            // With no problem named there is nothing to ask the planner to fix, so the first draft
            // stays, unapproved.
            review.audit = auditor + QStringLiteral(" didn't approve it but named no problem");
        } else {
            // This text stands unless a usable revision replaces it below. The auditor is excluded
            // from revising so that it can still judge the result.
            review.audit = auditor + QStringLiteral(" flagged: ") + problems.join(QLatin1Char(' '));
            auto revising =
                ask({planner}, {auditor}, PlanDrafts::draftPrompt(),
                    problem +
                        QStringLiteral("\n\nAn auditor found problems with your first plan. Fix every "
                                       "one:\n- ") +
                        problems.join(QStringLiteral("\n- ")) + QStringLiteral("\n\nYour first plan:\n") +
                        PlanDrafts::draftText(draft->steps, draft->routines, draft->remember));
            const std::optional<Answer> revised = co_await revising;
            if (!*alive)
                co_return std::nullopt;
            const std::optional<PlanDrafts::Draft> revision =
                revised ? PlanDrafts::parseDraft(revised->second, m_clock.now()) : std::nullopt;
            // A revision that can't be read or has no steps is dropped, and the first draft stays
            // with its "flagged" text.
            if (revision && !revision->steps.isEmpty()) {
                const QString reviser = revised->first;
                // The first auditor is preferred again, then the rest without repeating it: others
                // B, C, D with auditor C gives C, B, D. Planner and reviser are both excluded, as
                // they may be different voices.
                QStringList second{auditor};
                for (const QString& voice : std::as_const(others)) {
                    if (voice != auditor)
                        second << voice;
                }
                auto reauditing = ask(second, {planner, reviser}, PlanDrafts::planAuditPrompt(),
                                      auditRequest(problem, *revision));
                const std::optional<Answer> reaudited = co_await reauditing;
                if (!*alive)
                    co_return std::nullopt;
                const std::optional<QJsonObject> again =
                    reaudited ? PlanDrafts::jsonObject(reaudited->second) : std::nullopt;
                // The same strict rule as for the first audit; no answer or an unreadable one
                // counts as not passed. When passed is true, reaudited holds a value, which the
                // text below relies on.
                const bool passed =
                    again && again->value(QStringLiteral("approved")).isBool() &&
                    again->value(QStringLiteral("approved")).toBool() &&
                    PlanDrafts::stringList(again->value(QStringLiteral("problems"))).isEmpty();
                const qsizetype n = problems.size();
                review.audit = auditor + QStringLiteral(" found ") + QString::number(n) +
                               (n == 1 ? QStringLiteral(" problem") : QStringLiteral(" problems")) +
                               QStringLiteral(" and ") + reviser + QStringLiteral(" revised the plan") +
                               (passed ? QStringLiteral(", and ") + reaudited->first +
                                             QStringLiteral(" approved the revision: ")
                                       : QStringLiteral(", but no auditor has approved the revision: ")) +
                               problems.join(QLatin1Char(' '));
                // The revision is taken even when the second audit didn't approve it; approved
                // then stays false. The problems quoted in the audit text are those of the first
                // audit.
                review.approved = passed;
                review.revision = revision;
            }
        }
    }

    // Checked again because a plan may have been started during the waits above. There is no
    // co_await between here and the change of m_current, so the drafting coroutine isn't suspended
    // in between.
    if (m_current && m_current->status == PlanStatus::running)
        co_return noPlan(
            QStringLiteral("Another plan started while this one was being drawn up, so it wasn't kept. ") +
                user() + QStringLiteral(" can ask again when that one is done."),
            QStringLiteral("Another plan is running, so this one wasn't kept."));
    if (m_current &&
        (m_current->status == PlanStatus::proposed || m_current->status == PlanStatus::waiting)) {
        // The old plan is saved as stopped before m_current is overwritten; otherwise its last
        // saved state would still be proposed or waiting.
        m_current->status = PlanStatus::stopped;
        save(*m_current);
        log(m_current->id, QStringLiteral("superseded"), std::nullopt,
            QStringLiteral("A newer plan replaced it before it finished."));
    }

    const PlanDrafts::Draft& kept = review.revision ? *review.revision : *draft;
    Plan plan;
    plan.id = m_files.newPlanId(m_clock.now());
    plan.question = question;
    plan.decision = verdict.answer;
    plan.created = m_clock.now();
    plan.voices << planner;
    if (review.reviewer)
        plan.voices << *review.reviewer;
    // The order is planner, reviewer, then the rest. Without a reviewer the comparison with the
    // empty optional is true for every voice, so all the others are added.
    for (const QString& voice : std::as_const(others)) {
        if (voice != review.reviewer)
            plan.voices << voice;
    }
    plan.reviewer = review.reviewer;
    plan.audit = review.audit;
    plan.approved = review.approved;
    plan.steps = kept.steps;
    plan.routines = kept.routines;
    plan.remember = kept.remember;
    m_current = plan;
    save(plan);
    log(plan.id, QStringLiteral("proposed"), std::nullopt,
        QStringLiteral("Planner ") + planner + QStringLiteral(". ") + plan.audit + QStringLiteral(". ") +
            QString::number(plan.steps.size()) + QStringLiteral(" steps, ") +
            QString::number(plan.routines.size()) + QStringLiteral(" routines. Decision: ") + plan.decision);

    // Gives a line such as "Plan · 3 steps · 1 routine · checked by B: approved"; the routine part
    // is left out when there are none.
    const QString dot = QStringLiteral(" · ");
    QString summary = QStringLiteral("Plan") + dot + counted(plan.steps.size(), QStringLiteral("step"));
    if (!plan.routines.isEmpty())
        summary += dot + counted(plan.routines.size(), QStringLiteral("routine"));
    showLine(summary + dot + plan.audit, heading());
    // Numbered from 1, the same numbers that confirmStep and declineStep expect.
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const Step& step = plan.steps.at(i);
        showLine(step.title + (step.needsConfirmation ? QStringLiteral(" (needs your OK)") : QString()) +
                     QStringLiteral(". Done when: ") + step.doneWhen,
                 mark(QString::number(i + 1)));
    }
    for (const Routine& routine : std::as_const(plan.routines))
        showLine(routine.scheduleText() + QStringLiteral(": ") + routine.title, mark(QStringLiteral("↻")));
    // Cleared last, so that startPlan stops refusing only once m_current is the new plan.
    m_drafting = false;
    co_return plan;
}
