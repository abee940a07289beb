#include "ShellToolsTestSupport.h"

namespace {

using Outcome = AvatarSession::ToolOutcome;

const QString kAdaRefusal = QStringLiteral(
    "Not started. Computer work, the council and plans only start when Ada asks for them himself, and he "
    "hasn't said anything since the last [Computer], [Council], [Plan] or [Routine] message. Ask him first.");

class ToolDispatcherTest : public ShellToolsFixture {
protected:
    Outcome dispatch(const QString& name, bool userAsked, const QJsonObject& parameters = {}) {
        return QCoro::waitFor(dispatcher.dispatchTool(toolCall(name, parameters), userAsked));
    }
    Outcome fromSession(const QString& name) {
        return QCoro::waitFor(ToolDispatcher::handleToolCall(&dispatcher, toolCall(name)));
    }
};

TEST_F(ToolDispatcherTest, TheGateRefusesTheSevenWorkStartingToolsUnlessTheUserAsked) {
    setName(QStringLiteral("Ada"));
    const QStringList gated{QStringLiteral("open_on_computer"), QStringLiteral("computer_task"),
                            QStringLiteral("look_at_screen"),   QStringLiteral("point_at_screen"),
                            QStringLiteral("ask_council"),      QStringLiteral("start_plan"),
                            QStringLiteral("confirm_plan_step")};
    EXPECT_EQ(ToolDispatcher::gatedTools(), gated);
    for (const QString& name : gated) {
        EXPECT_EQ(ToolDispatcher::gateTool(name, false), (Outcome{kAdaRefusal, true, false}))
            << name.toStdString();
        EXPECT_EQ(ToolDispatcher::gateTool(name, true), std::nullopt) << name.toStdString();
    }
    for (const char* free :
         {"hold_tool", "come_here", "show_letters", "pick_up_letter", "put_down_letter", "hide_letters",
          "plan_status", "stop_plan", "cancel_routine", "computer_task_status", "stop_computer_task",
          "Computer_Task", "computer_task ", "anything"})
        EXPECT_EQ(ToolDispatcher::gateTool(QLatin1String(free), false), std::nullopt) << free;

    // A refused call starts nothing, even with parameters that would have worked.
    EXPECT_EQ(dispatch(QStringLiteral("point_at_screen"), false,
                       {{QStringLiteral("x_percent"), 10}, {QStringLiteral("y_percent"), 20}}),
              (Outcome{kAdaRefusal, true, false}));
    EXPECT_TRUE(circled.isEmpty());
    EXPECT_EQ(dispatch(QStringLiteral("ask_council"), false,
                       {{QStringLiteral("question"), QStringLiteral("Why?")}}),
              (Outcome{kAdaRefusal, true, false}));
    EXPECT_EQ(councilRun.councilQuestion(), std::nullopt);

    Platform::Defaults::standard().remove(QStringLiteral("yourName"));
    QString unnamed = kAdaRefusal;
    unnamed.replace(QStringLiteral("when Ada asks"), QStringLiteral("when the user asks"));
    EXPECT_EQ(ToolDispatcher::gateTool(QStringLiteral("computer_task"), false)->text, unnamed);
}

TEST_F(ToolDispatcherTest, TheUserAskedOnlyWhenHeardStrictlyAfterTheLatestReport) {
    const Platform::TimePoint t = clock.now();
    const Platform::TimePoint later = t + std::chrono::seconds(1);
    struct Case {
        std::optional<Platform::TimePoint> heard, report;
        bool asked;
    };
    for (const Case& c :
         {Case{std::nullopt, std::nullopt, false}, Case{std::nullopt, t, false}, Case{t, std::nullopt, true},
          Case{later, t, true}, Case{t, t, false}, Case{t, later, false}})
        EXPECT_EQ(ToolDispatcher::userAsked(c.heard, c.report), c.asked);
}

TEST_F(ToolDispatcherTest, EachNameReachesItsHandlerAndEverythingElseTheComputerHelper) {
    struct Case {
        const char* name;
        QString text;
        bool isError;
        bool untrusted;
    };
    const QList<Case> cases{
        {"point_at_screen",
         QStringLiteral("Give x_percent and y_percent (0 to 100, from the screen's top-left)."), true, false},
        {"hold_tool",
         QStringLiteral("Pick one of: highlighter, magnifier, clipboard, mug, wrench, paintbrush."), true,
         false},
        {"come_here", NotAvailable::walking(), true, false},
        {"show_letters", NotAvailable::walking(), true, false},
        {"pick_up_letter", NotAvailable::walking(), true, false},
        {"put_down_letter", NotAvailable::walking(), true, false},
        {"hide_letters", NotAvailable::walking(), true, false},
        {"ask_council", QStringLiteral("Give the council a question."), true, false},
        {"start_plan", NotAvailable::plans(), true, false},
        {"confirm_plan_step", NotAvailable::plans(), true, false},
        {"plan_status", NotAvailable::plans(), true, false},
        {"stop_plan", NotAvailable::plans(), true, false},
        {"cancel_routine", NotAvailable::plans(), true, false},
        {"computer_task", QStringLiteral("Say what the task is."), true, false},
        {"computer_task_status", QStringLiteral("Nothing is running."), false, true},
        {"stop_computer_task", QStringLiteral("Nothing is running."), false, false},
        {"Hold_Tool", QStringLiteral("There is no tool called Hold_Tool on this computer."), true, false},
        {"summon_dragon", QStringLiteral("There is no tool called summon_dragon on this computer."), true,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dispatch(QLatin1String(c.name), true), (Outcome{c.text, c.isError, c.untrusted})) << c.name;
}

TEST_F(ToolDispatcherTest, TheVoiceEntryReadsTheSessionAndThePhoneEntryItsOwnFlag) {
    setName(QStringLiteral("Ada"));
    const QJsonObject spot{{QStringLiteral("x_percent"), 50}, {QStringLiteral("y_percent"), 50}};
    const auto voice = [&] {
        return QCoro::waitFor(
            ToolDispatcher::handleToolCall(&dispatcher, toolCall(QStringLiteral("point_at_screen"), spot)));
    };
    const auto phone = [&](bool spoke) {
        return QCoro::waitFor(ToolDispatcher::runToolFromPhone(
            &dispatcher, toolCall(QStringLiteral("point_at_screen"), spot), spoke));
    };

    EXPECT_EQ(voice().text, kAdaRefusal); // nothing said yet
    QCoro::waitFor(session.sendTyped(QStringLiteral("Show me the save button")));
    EXPECT_FALSE(voice().isError);
    // A report of background work: the next work-starting tool waits for the user again.
    QCoro::waitFor(session.report(QStringLiteral("[Computer] Task 1 finished."), false));
    EXPECT_EQ(voice().text, kAdaRefusal);
    clock.advanceSeconds(1);
    QCoro::waitFor(session.sendTyped(QStringLiteral("Circle it")));
    EXPECT_FALSE(voice().isError);
    EXPECT_EQ(circled.size(), 2);

    // The phone says itself whether the user asked; the session's dates do not count.
    EXPECT_EQ(phone(false).text, kAdaRefusal);
    EXPECT_FALSE(phone(true).isError);
    EXPECT_EQ(circled.size(), 3);
}

TEST_F(ToolDispatcherTest, OnceTheDispatcherIsGoneBothEntriesSayTavrinIsNotRunning) {
    const Outcome gone{QStringLiteral("Tavrin isn't running."), true, false};
    EXPECT_EQ(QCoro::waitFor(ToolDispatcher::handleToolCall(nullptr, toolCall(QStringLiteral("hold_tool")))),
              gone);
    EXPECT_EQ(QCoro::waitFor(
                  ToolDispatcher::runToolFromPhone(nullptr, toolCall(QStringLiteral("hold_tool")), true)),
              gone);
}

} // namespace
