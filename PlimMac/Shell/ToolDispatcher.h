#pragma once
// ToolDispatcher: where every client tool call ends up, whether the agent sent it during a call on this
// computer (the session's toolHandler) or a paired phone sent it (the link's runTool). The work gate
// comes first: the seven tools that start computer work, a council run or a plan, or that act on the
// screen, run only when the user asked for them himself, that is when he has said something since the
// last report of background work reached the agent. Then the call goes by its exact name to the
// shell's own handlers (ShellToolHandlers) or, for every other name, to the computer helper, which
// answers its five tools and refuses unknown names. The handler's outcome is returned unchanged.
//
//   gated:   open_on_computer computer_task look_at_screen point_at_screen ask_council start_plan
//            confirm_plan_step
//   shell:   point_at_screen hold_tool come_here show_letters pick_up_letter put_down_letter hide_letters
//            ask_council start_plan confirm_plan_step plan_status stop_plan cancel_routine
//   helper:  open_on_computer computer_task look_at_screen computer_task_status stop_computer_task
//
// The entries take the dispatcher weakly: once it is gone (the program is ending) they answer
// "Tavrin isn't running." as an error.
//
// Ownership: made once by the composition root; the session, the handlers and the computer helper are
// not owned and must outlive it. Threads: main thread only. Several calls may be in the dispatcher at
// once; only the computer helper's step suspends.

#include "PlimMac/Call/AvatarSession.h"
#include "Vossamar/ClientToolCallEvent.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class ComputerHands;
class ShellToolHandlers;

class ToolDispatcher final : public QObject {
    Q_OBJECT
public:
    using ToolOutcome = AvatarSession::ToolOutcome;

    ToolDispatcher(AvatarSession& session, ShellToolHandlers& handlers, ComputerHands& hands,
                   QObject* parent = nullptr);

    // The session's tool handler: the user asked when the session heard him after the latest report.
    static QCoro::Task<ToolOutcome> handleToolCall(QPointer<ToolDispatcher> dispatcher,
                                                   Vossamar::ClientToolCallEvent call);
    // A paired phone's tool call: `spoke` is the phone's own word that the user asked for it.
    static QCoro::Task<ToolOutcome> runToolFromPhone(QPointer<ToolDispatcher> dispatcher,
                                                     Vossamar::ClientToolCallEvent call, bool spoke);
    // The gate, then the handler the name belongs to.
    QCoro::Task<ToolOutcome> dispatchTool(Vossamar::ClientToolCallEvent call, bool userAsked);

    // The refusal of a gated tool that the user did not ask for; nothing when the call may go on.
    static std::optional<ToolOutcome> gateTool(const QString& name, bool userAsked);
    // The seven gated tool names, in their fixed order.
    static const QStringList& gatedTools();
    // Whether the user spoke (or typed) strictly after the latest report.
    static bool userAsked(const std::optional<Platform::TimePoint>& lastHeardPerson,
                          const std::optional<Platform::TimePoint>& lastReport);

private:
    AvatarSession& m_session;
    ShellToolHandlers& m_handlers;
    ComputerHands& m_hands;
};
