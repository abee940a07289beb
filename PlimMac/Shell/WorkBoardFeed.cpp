#include "PlimMac/Shell/WorkBoardFeed.h"

#include <QPointer>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Plans/Plans.h"

#include <QPointer>
#include <QUrl>

namespace {

constexpr qsizetype kRecentPlans = 6;

} // namespace

WorkBoardFeed::WorkBoardFeed(WorkBoardModel& model, Sources sources,
                             Platform::Desktop::DesktopOpener& desktop, Platform::Clock& clock,
                             QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_sources(std::move(sources))
    , m_desktop(desktop)
    , m_clock(clock) {}

WorkBoardFeed::~WorkBoardFeed() {
    m_refresh.cancel();
}

WorkBoardState WorkBoardFeed::helperCards() const {
    WorkBoardState state;
    if (m_sources.plans) {
        PlanBoard::Snapshot snapshot = m_sources.plans->loadRecent(kRecentPlans);
        state.orders = std::move(snapshot.orders);
        state.reminders = std::move(snapshot.reminders);
        state.approvals = std::move(snapshot.approvals);
        state.sent = std::move(snapshot.sent);
    }

    std::optional<ComputerHands::CurrentJob> job;
    QString summary = QStringLiteral("No computer tasks yet");
    if (m_sources.hands) {
        job = m_sources.hands->currentJob();
        summary = m_sources.hands->summary();
    }
    const bool working = job && !job->readOnly;
    const bool checking = job && job->readOnly;
    const std::optional<QString> question =
        m_sources.councilQuestion ? m_sources.councilQuestion() : std::optional<QString>();
    state.helpers = {
        {QStringLiteral("Computer helper"), working, working ? job->label : summary},
        {QStringLiteral("Checker"), checking,
         checking ? job->label : QStringLiteral("Tests each step on its own before it counts")},
        {QStringLiteral("Council"), question.has_value(),
         question.value_or(QStringLiteral("Five voices answer and vote on big calls"))},
    };
    if (job) {
        state.liveTitle = job->label;
        state.liveSteps = job->steps;
    }

    if (const LinkHost* link = m_sources.link) {
        state.devices = link->statusText();
        state.linked = link->client().connected() && link->client().phones() > 0;
    }
    state.reduceMotion =
        boolSetting(QStringLiteral("reduceMotion"), false) || Platform::Accessibility::reduceMotion();
    return state;
}

void WorkBoardFeed::cardOpened() {
    m_open = true;
    m_model.setState(helperCards());
    m_refresh.cancel();
    m_refresh = m_clock.callEvery(kRefresh, this, [this] {
        if (!m_open) {
            m_refresh.cancel();
            return;
        }
        m_model.setState(helperCards());
    });
}

void WorkBoardFeed::cardClosed() {
    m_open = false;
    m_refresh.cancel();
}

void WorkBoardFeed::perform(const WorkBoardAction& action) {
    std::visit(
        [this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, WorkBoardAction::Ask>) {
                if (ask)
                    ask(value.text, [model = QPointer<WorkBoardModel>(&m_model), text = value.text] {
                        if (model)
                            model->returnDraft(text);
                    });
                if (bookOpen && bookOpen())
                    closeTheCard(); // the book opened where the board stands: the board steps aside
            } else if constexpr (std::is_same_v<T, WorkBoardAction::Approve>) {
                approve(value);
            } else if constexpr (std::is_same_v<T, WorkBoardAction::Decline>) {
                decline(value);
            } else if constexpr (std::is_same_v<T, WorkBoardAction::Talk>) {
                closeTheCard();
                if (talk)
                    talk();
            } else if constexpr (std::is_same_v<T, WorkBoardAction::StopPlan>) {
                if (m_sources.plans)
                    say(m_sources.plans->stopPlan());
            } else if constexpr (std::is_same_v<T, WorkBoardAction::OpenAudit>) {
                if (m_sources.plans)
                    if (const std::optional<QString> problem =
                            Platform::Desktop::openFolder(m_desktop, m_sources.plans->files().folder())) {
                        // Nothing opened: the user is told where it is, where they can read it.
                        if (!showInBook) {
                            say(*problem);
                        } else {
                            showInBook(*problem);
                            if (bookOpen && bookOpen())
                                closeTheCard();
                        }
                    }
            } else if constexpr (std::is_same_v<T, WorkBoardAction::Tools>) {
                closeTheCard();
                if (showMenuCard)
                    showMenuCard();
            } else if constexpr (std::is_same_v<T, WorkBoardAction::Close>) {
                closeTheCard();
            }
        },
        action.value);
    m_model.setState(helperCards());
}

void WorkBoardFeed::approve(const WorkBoardAction::Approve& approval) {
    Plans* plans = m_sources.plans;
    if (!plans || !plans->waitingStepIndex(approval.plan, approval.step, approval.fingerprint)) {
        say(kStaleApproval);
        return;
    }
    say(plans->confirmStep(kApprovedHere, approval.step, approval.fingerprint));
}

void WorkBoardFeed::decline(const WorkBoardAction::Decline& decline) {
    if (!m_sources.plans)
        return;
    const QString answer = m_sources.plans->declineStep(decline.plan, decline.step, decline.fingerprint);
    m_clock.callAfter(Platform::Duration::zero(), this, [this, answer] {
        if (report)
            report(QStringLiteral("[Plan] ") + answer);
    });
}

void WorkBoardFeed::closeTheCard() {
    if (closeCard)
        closeCard();
    cardClosed();
}

void WorkBoardFeed::say(const QString& text) const {
    if (addLine)
        addLine(text);
}
