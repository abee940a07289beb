#include "PlimMac/Shell/ToolDispatcher.h"

#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Shell/ShellToolHandlers.h"

namespace {

AvatarSession::ToolOutcome notRunning() {
    return {QStringLiteral("Tavrin isn't running."), true, false};
}

} // namespace

ToolDispatcher::ToolDispatcher(AvatarSession& session, ShellToolHandlers& handlers, ComputerHands& hands,
                               QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_handlers(handlers)
    , m_hands(hands) {}

QCoro::Task<ToolDispatcher::ToolOutcome> ToolDispatcher::handleToolCall(QPointer<ToolDispatcher> dispatcher,
                                                                        Vossamar::ClientToolCallEvent call) {
    if (!dispatcher)
        co_return notRunning();
    const bool asked = userAsked(dispatcher->m_session.lastHeardPerson(), dispatcher->m_session.lastReport());
    co_return co_await dispatcher->dispatchTool(std::move(call), asked);
}

QCoro::Task<ToolDispatcher::ToolOutcome> ToolDispatcher::runToolFromPhone(QPointer<ToolDispatcher> dispatcher,
                                                                          Vossamar::ClientToolCallEvent call,
                                                                          bool spoke) {
    if (!dispatcher)
        co_return notRunning();
    co_return co_await dispatcher->dispatchTool(std::move(call), spoke);
}

QCoro::Task<ToolDispatcher::ToolOutcome> ToolDispatcher::dispatchTool(Vossamar::ClientToolCallEvent call,
                                                                      bool userAsked) {
    if (std::optional<ToolOutcome> refused = gateTool(call.toolName, userAsked))
        co_return *refused;
    const QString& name = call.toolName;
    if (name == QLatin1String("point_at_screen"))
        co_return m_handlers.pointAtScreen(call);
    if (name == QLatin1String("hold_tool"))
        co_return m_handlers.holdTool(call);
    if (std::optional<ToolOutcome> outcome = m_handlers.handleLetterTool(call))
        co_return *outcome;
    if (name == QLatin1String("ask_council"))
        co_return m_handlers.askCouncil(call);
    if (std::optional<ToolOutcome> outcome = m_handlers.handlePlanTool(call))
        co_return *outcome;
    co_return co_await m_hands.handleTool(std::move(call));
}

const QStringList& ToolDispatcher::gatedTools() {
    static const QStringList names{QStringLiteral("open_on_computer"), QStringLiteral("computer_task"),
                                   QStringLiteral("look_at_screen"),   QStringLiteral("point_at_screen"),
                                   QStringLiteral("ask_council"),      QStringLiteral("start_plan"),
                                   QStringLiteral("confirm_plan_step")};
    return names;
}

std::optional<ToolDispatcher::ToolOutcome> ToolDispatcher::gateTool(const QString& name, bool userAsked) {
    if (userAsked || !gatedTools().contains(name))
        return std::nullopt;
    return ToolOutcome{
        QStringLiteral("Not started. Computer work, the council and plans only start when ") +
            userNameOr(QStringLiteral("the user")) +
            QStringLiteral(" asks for them himself, and he hasn't said anything since the last "
                           "[Computer], [Council], [Plan] or [Routine] message. Ask him first."),
        true, false};
}

bool ToolDispatcher::userAsked(const std::optional<Platform::TimePoint>& lastHeardPerson,
                               const std::optional<Platform::TimePoint>& lastReport) {
    return lastHeardPerson && (!lastReport || *lastHeardPerson > *lastReport);
}
