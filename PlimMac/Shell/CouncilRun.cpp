/*
 * Carries one council question through to a verdict and, if possible, a plan, in a single
 * coroutine that reports to the agent after each stage. runCouncil() records the question and the
 * current stop count, then hands the coroutine to the task group. The coroutine may outlive its
 * object across a wait, so it checks a QPointer before it touches members again. Each way out on a
 * living object calls ended() just before its last report, so councilQuestion() is already empty
 * while that report is awaited.
 */
#include "PlimMac/Shell/CouncilRun.h"

#include "Platform/Text/Characters.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Council/Council.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <exception>

namespace {

constexpr qsizetype kRememberedSentence = 220;

QString user() {
    return userNameOr(QStringLiteral("the user"));
}

// Only 1 takes the bare word: "0 steps", "1 step", "2 steps".
QString counted(qsizetype n, const QString& word) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

CouncilRun::CouncilRun(Council& council, AvatarSession& session, const PlanEngineHooks& plans,
                       QObject* parent)
    : QObject(parent)
    , m_council(council)
    , m_session(session)
    , m_plans(plans) {}

void CouncilRun::runCouncil(const QString& question, const QString& context, bool carryOut) {
    // Set before the coroutine is called: a QCoro task starts running at once, and its ended()
    // must find the question already there to clear it.
    m_question = question;
    if (showInChat)
        showInChat();
    // Counted before the council convenes, so that a stop during the debate is noticed as well as
    // one during the drafting.
    const int stopsAtStart = m_plans.stops ? m_plans.stops() : 0;
    m_runs.start(run(question, context, carryOut, stopsAtStart));
}

// The texts are taken by value because the coroutine goes on after runCouncil() has returned, when
// references to the caller's strings could dangle.
QCoro::Task<void> CouncilRun::run(QString question, QString context, bool carryOut, int stopsAtStart) {
    const QPointer<CouncilRun> self(this);
    std::optional<CouncilVerdict> verdict;
    QString failure;
    try {
        verdict = co_await m_council.convene(question, context);
    } catch (...) {
        // Only the text is kept here, since C++ allows no co_await inside a catch handler; the
        // report follows below, once an empty verdict shows that convening failed.
        failure = describeCouncilError(std::current_exception());
    }
    if (!self)
        co_return;
    if (!verdict) {
        m_session.append(AvatarSession::Line::Who::mind({AvatarSession::Line::Thought::Kind::heading, {}}),
                         failure);
        ended();
        co_await m_session.report(QStringLiteral("[Council] The council couldn't meet: ") + failure, false);
        co_return;
    }

    if (m_plans.remember)
        m_plans.remember({QStringLiteral("The council on \"") + question + QStringLiteral("\": ") +
                          firstSentence(verdict->answer)});
    if (thingDone)
        thingDone();
    co_await m_session.report(verdict->message(), false);
    if (!self)
        co_return;

    std::optional<PlanRecord> plan;
    // This reason stands when there is no planning hook; with one, whyNoPlan replaces it after the
    // drafting, if that hook is set.
    QString whyNoPlan = NotAvailable::plans();
    if (m_plans.planFromDecision) {
        try {
            auto drafting = m_plans.planFromDecision(question, context, *verdict);
            plan = co_await drafting;
        } catch (...) {
            // A drafting that failed outright is told like one that gave no plan.
        }
        // Reached after a normal return and after a swallowed exception alike; m_plans is read
        // through this object, so the check has to come first.
        if (!self)
            co_return;
        if (m_plans.whyNoPlan)
            whyNoPlan = m_plans.whyNoPlan();
    }
    if (!plan) {
        ended();
        co_await m_session.report(QStringLiteral("[Plan] No plan this time: ") + whyNoPlan, false);
        co_return;
    }

    const QString summary = planSummary(*plan);
    // Compares counts instead of reading a flag: with 2 stops at the start and 3 now, someone said
    // stop meanwhile, and the plan is only proposed.
    const bool stopped = m_plans.stops && m_plans.stops() != stopsAtStart;
    if (carryOut && !stopped && plan->approved == true && m_plans.startPlan) {
        m_plans.startPlan(QStringLiteral("Started on its own: ") + user() +
                          QStringLiteral(" asked for it to get done when he asked the council, and the plan "
                                         "audit approved it."));
        ended();
        co_await m_session.report(QStringLiteral("[Plan] ") + user() +
                                      QStringLiteral(" asked you to get it done, so the plan has started: ") +
                                      summary + QStringLiteral(". Audit: ") + plan->audit +
                                      QStringLiteral(". Progress shows in your book."),
                                  false);
        co_return;
    }
    QString note;
    if (carryOut && stopped)
        note = QLatin1Char(' ') + user() +
               QStringLiteral(" said stop while it was drawn up, so it hasn't started.");
    else if (carryOut)
        note = QStringLiteral(
            " Its audit didn't approve it, so it hasn't started even though he asked you to get "
            "it done.");
    ended();
    co_await m_session.report(
        QStringLiteral("[Plan] A plan to carry out the council's answer is in your book: ") + summary +
            QStringLiteral(". Audit: ") + plan->audit + QStringLiteral(".") + note + QStringLiteral(" Ask ") +
            user() + QStringLiteral(" whether to start it; call start_plan only after he says yes."),
        false);
}

void CouncilRun::ended() {
    m_question.reset();
}

QString CouncilRun::firstSentence(const QString& text) {
    static const QRegularExpression end(QStringLiteral("[.!?](\\s|$)"));
    const QRegularExpressionMatch match = end.match(text);
    const QString sentence = match.hasMatch() ? text.left(match.capturedStart() + 1) : text;
    return Platform::Characters::shortened(sentence, kRememberedSentence);
}

QString CouncilRun::planSummary(const PlanRecord& plan) {
    QString summary = counted(plan.steps.size(), QStringLiteral("step"));
    const auto needingOK = std::count_if(plan.steps.begin(), plan.steps.end(),
                                         [](const PlanStep& step) { return step.needsConfirmation; });
    if (needingOK > 0)
        summary += QStringLiteral(", ") + QString::number(needingOK) + QStringLiteral(" of them needing ") +
                   userPossessive() + QStringLiteral(" OK along the way");
    if (!plan.routines.isEmpty())
        summary += QStringLiteral(", plus ") + counted(plan.routines.size(), QStringLiteral("routine")) +
                   QStringLiteral(" afterwards");
    return summary;
}
