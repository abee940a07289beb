#include "PlimMac/Panels/WorkBoardView.h"

#include "PlimMac/Panels/WorkBoardPieces.h"

#include <QSignalSpy>
#include <QVariantMap>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Tone = WorkBoardState::Tone;
using Action = WorkBoardAction;

WorkBoardState::Order order(const QString& title, Tone tone) {
    return {title.toLower(), title, tone, QStringLiteral("Running"), 0.5, std::nullopt};
}

WorkBoardState::Approval approval(qint64 step, std::optional<QString> finding) {
    return {QStringLiteral("plan-20260101-090000"),
            step,
            QStringLiteral("Send the invoice"),
            QStringLiteral("Email the March invoice to Lee"),
            std::move(finding),
            QStringLiteral("ab12") + QString::number(step)};
}

class WorkBoardViewTest : public ::testing::Test {
protected:
    WorkBoardModel model;
    QList<Action> actions;
    WorkBoardView view{model, [this](const Action& a) { actions.append(a); }};

    void show(WorkBoardState state) { model.setState(std::move(state)); }
    QStringList field(const QVariantList& rows, const char* key) const {
        QStringList values;
        for (const QVariant& row : rows)
            values.append(row.toMap().value(QString::fromLatin1(key)).toString());
        return values;
    }
};

TEST_F(WorkBoardViewTest, TheEmptyStateDrawsEveryCardEmpty) {
    EXPECT_EQ(view.needsYou(), QString());
    EXPECT_EQ(view.leftCards(), (QStringList{QStringLiteral("orders"), QStringLiteral("comms")}));
    EXPECT_EQ(view.rightCards(), (QStringList{QStringLiteral("helpers"), QStringLiteral("reminders"),
                                              QStringLiteral("linked")}));
    EXPECT_TRUE(view.orders().isEmpty());
    EXPECT_EQ(view.openCount(), QString());
    EXPECT_FALSE(view.showStop());
    EXPECT_TRUE(view.approvals().isEmpty());
    EXPECT_TRUE(view.sent().isEmpty());
    EXPECT_TRUE(view.helpers().isEmpty());
    EXPECT_TRUE(view.reminders().isEmpty());
    EXPECT_FALSE(view.linked());
    EXPECT_EQ(view.linkedLine(), QStringLiteral("This computer"));
    EXPECT_EQ(view.sectionTitle(), QStringLiteral("Work orders"));
}

TEST_F(WorkBoardViewTest, TheHeaderCountsTheApprovals) {
    show({.approvals = {approval(1, std::nullopt)}});
    EXPECT_EQ(view.needsYou(), QStringLiteral("1 needs you"));
    show({.approvals = {approval(1, std::nullopt), approval(2, std::nullopt)}});
    EXPECT_EQ(view.needsYou(), QStringLiteral("2 need you"));
}

TEST_F(WorkBoardViewTest, OrdersShowFourRowsButCountAndStopOverTheWholeList) {
    WorkBoardState state;
    for (int i = 0; i < 6; ++i)
        state.orders.push_back(
            order(QStringLiteral("Order %1").arg(i + 1), i == 4 ? Tone::running : Tone::done));
    state.orders[1].tone = Tone::stopped;
    state.orders[2].tone = Tone::waiting;
    state.orders[0].now = QStringLiteral("Step 1 of 2: Draft it (checking)");
    show(state);
    EXPECT_EQ(field(view.orders(), "title"),
              (QStringList{QStringLiteral("Order 1"), QStringLiteral("Order 2"), QStringLiteral("Order 3"),
                           QStringLiteral("Order 4")}));
    EXPECT_EQ(view.openCount(), QStringLiteral("3 open")); // stopped, waiting and the fifth, running
    EXPECT_TRUE(view.showStop());
    EXPECT_EQ(view.orders()[0].toMap().value(QStringLiteral("now")).toString(),
              QStringLiteral("Step 1 of 2: Draft it (checking)"));
    EXPECT_FALSE(view.orders()[1].toMap().value(QStringLiteral("hasNow")).toBool());

    for (auto& o : state.orders)
        o.tone = Tone::done;
    show(state);
    EXPECT_EQ(view.openCount(), QStringLiteral("0 open"));
    EXPECT_FALSE(view.showStop());
    state.orders[5].tone = Tone::needsYou;
    show(state);
    EXPECT_TRUE(view.showStop());
}

TEST_F(WorkBoardViewTest, SentAndRemindersShowFourRowsApprovalsAndHelpersAll) {
    WorkBoardState state;
    for (int i = 0; i < 5; ++i) {
        state.sent.push_back({QStringLiteral("Plan"), QStringLiteral("Sent %1").arg(i)});
        state.reminders.push_back({QStringLiteral("Reminder %1").arg(i), QStringLiteral("Mar 3, 9:00 AM")});
        state.approvals.push_back(approval(i + 1, std::nullopt));
        state.helpers.push_back({QStringLiteral("Helper %1").arg(i), i == 0, QString()});
    }
    show(state);
    EXPECT_EQ(view.sent().size(), 4);
    EXPECT_EQ(view.reminders().size(), 4);
    EXPECT_EQ(view.approvals().size(), 5);
    EXPECT_EQ(view.helpers().size(), 5);
    EXPECT_EQ(field(view.helpers(), "status").mid(0, 2),
              (QStringList{QStringLiteral("Running"), QStringLiteral("Idle")}));
    EXPECT_EQ(field(view.helpers(), "tone").mid(0, 2),
              (QStringList{QStringLiteral("running"), QStringLiteral("waiting")}));
}

TEST_F(WorkBoardViewTest, AnEmptyFindingStillShowsTheCheckersBox) {
    show({.approvals = {approval(3, QString()), approval(4, std::nullopt),
                        approval(5, QStringLiteral("Sent."))}});
    const QVariantList rows = view.approvals();
    EXPECT_TRUE(rows[0].toMap().value(QStringLiteral("hasFinding")).toBool());
    EXPECT_FALSE(rows[1].toMap().value(QStringLiteral("hasFinding")).toBool());
    EXPECT_EQ(rows[2].toMap().value(QStringLiteral("finding")).toString(), QStringLiteral("Sent."));
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("step")).toLongLong(), 3);
}

TEST_F(WorkBoardViewTest, TheLinkedDotLightsOnlyWhenAPhoneIsLinked) {
    const struct {
        const char* devices;
        bool linked;
        const char* line;
    } cases[] = {
        {"No phone connected", false, "This computer \u00B7 No phone connected"},
        {"Phone link offline", false, "This computer \u00B7 Phone link offline"},
        {"1 phone connected", true, "This computer \u00B7 1 phone connected"},
        {"Talking from your phone", true, "This computer \u00B7 Talking from your phone"},
        {"", false, "This computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices);
        show({.devices = QString::fromUtf8(c.devices), .linked = c.linked});
        EXPECT_EQ(view.linked(), c.linked);
        EXPECT_EQ(view.linkedLine(), QString::fromUtf8(c.line));
    }
}

TEST_F(WorkBoardViewTest, TheLiveCardComesFirstWhileAJobRuns) {
    show({.liveTitle = QStringLiteral("Task 4: tidy Downloads")});
    EXPECT_EQ(view.rightCards().first(), QStringLiteral("live"));
    EXPECT_EQ(view.liveLines(), QStringList{QStringLiteral("\u203A starting up")});
    EXPECT_TRUE(view.liveStarting());
    show({.liveTitle = QStringLiteral("Task 4"),
          .liveSteps = {QStringLiteral("ls ~/Downloads"), QStringLiteral("mkdir old")}});
    EXPECT_EQ(view.liveLines(),
              (QStringList{QStringLiteral("\u203A ls ~/Downloads"), QStringLiteral("\u203A mkdir old")}));
    EXPECT_FALSE(view.liveStarting());
}

TEST_F(WorkBoardViewTest, TabsReorderTheCardsAndToolsOnlySendsAnAction) {
    const struct {
        const char* tab;
        const char* left;
        const char* right;
    } cases[] = {
        {"Comms", "comms", "helpers"},        {"Reminders", "orders", "reminders"},
        {"Tools", "orders", "reminders"},     {"Sub-agents", "orders", "helpers"},
        {"Work orders", "orders", "helpers"}, {"work orders", "orders", "helpers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        view.selectTab(QString::fromUtf8(c.tab));
        EXPECT_EQ(view.leftCards().first(), QString::fromUtf8(c.left));
        EXPECT_EQ(view.rightCards().first(), QString::fromUtf8(c.right));
    }
    EXPECT_EQ(actions, QList<Action>{Action{Action::Tools{}}});
    QStringList selected;
    for (const QVariant& tab : view.tabs()) {
        if (tab.toMap().value(QStringLiteral("selected")).toBool())
            selected.append(tab.toMap().value(QStringLiteral("title")).toString());
    }
    EXPECT_EQ(selected, QStringList{QStringLiteral("Work orders")});
}

TEST_F(WorkBoardViewTest, TheSectionAndDraftSurviveNewStates) {
    view.selectTab(QStringLiteral("Comms"));
    view.setDraft(QStringLiteral("half typed"));
    QSignalSpy redraws(&view, &WorkBoardView::changed);
    show({.devices = QStringLiteral("1 phone connected")});
    EXPECT_EQ(redraws.size(), 1);
    EXPECT_EQ(view.sectionTitle(), QStringLiteral("Comms"));
    EXPECT_EQ(view.draft(), QStringLiteral("half typed"));
}

TEST_F(WorkBoardViewTest, TheComposerSendsTrimmedRequestsOrStartsTalking) {
    const struct {
        const char* name;
        QString draft;
        const char* symbol;
        const char* help;
        std::optional<Action> pressed; // the round button
        QString draftAfterPress;
        std::optional<Action> returned; // Return in the field
        QString draftAfterReturn;
    } cases[] = {
        {"empty", QString(), "mic.fill", "Talk", Action{Action::Talk{}}, QString(), std::nullopt, QString()},
        {"spaces only", QStringLiteral("   "), "mic.fill", "Send", Action{Action::Talk{}},
         QStringLiteral("   "), std::nullopt, QStringLiteral("   ")},
        {"words with spaces around", QStringLiteral("  book a table  "), "arrow.up", "Send",
         Action{Action::Ask{QStringLiteral("book a table")}}, QString(),
         Action{Action::Ask{QStringLiteral("book a table")}}, QString()},
        {"a line break only", QStringLiteral("\n"), "arrow.up", "Send", std::nullopt, QStringLiteral("\n"),
         std::nullopt, QStringLiteral("\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.setDraft(c.draft);
        EXPECT_EQ(view.composerSymbol(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(view.composerHelp(), QString::fromUtf8(c.help));
        actions.clear();
        view.pressComposer();
        EXPECT_EQ(actions.isEmpty() ? std::nullopt : std::optional<Action>(actions.first()), c.pressed);
        EXPECT_EQ(view.draft(), c.draftAfterPress);

        view.setDraft(c.draft);
        actions.clear();
        view.submit();
        EXPECT_EQ(actions.isEmpty() ? std::nullopt : std::optional<Action>(actions.first()), c.returned);
        EXPECT_EQ(view.draft(), c.draftAfterReturn);
    }
}

TEST_F(WorkBoardViewTest, EveryButtonSendsItsAction) {
    view.approve(QStringLiteral("plan-1"), 2, QStringLiteral("f00d"));
    view.decline(QStringLiteral("plan-1"), 2, QStringLiteral("f00d"));
    view.stopPlan();
    view.openAudit();
    view.close();
    EXPECT_EQ(
        actions,
        (QList<Action>{Action{Action::Approve{QStringLiteral("plan-1"), 2, QStringLiteral("f00d")}},
                       Action{Action::Decline{QStringLiteral("plan-1"), 2, QStringLiteral("f00d")}},
                       Action{Action::StopPlan{}}, Action{Action::OpenAudit{}}, Action{Action::Close{}}}));
}

TEST(WorkBoardSections, OnlyTheFiveTitlesNameASection) {
    for (WorkBoardView::Section section : WorkBoardView::kSections)
        EXPECT_EQ(WorkBoardView::sectionNamed(WorkBoardView::title(section)), section);
    EXPECT_EQ(WorkBoardView::sectionNamed(QStringLiteral("Work Orders")), std::nullopt);
    EXPECT_EQ(WorkBoardView::sectionNamed(QString()), std::nullopt);
}

TEST(WorkBoardPieces, BadgesTakeTheirColoursFromTheTone) {
    using Look = WorkBoardPieces::BadgeLook;
    const QString ink = QStringLiteral("ink"), clear = QStringLiteral("clear");
    EXPECT_EQ(WorkBoardPieces::badgeLook(Tone::running), (Look{ink, 1, QStringLiteral("paper"), clear, 1}));
    EXPECT_EQ(WorkBoardPieces::badgeLook(Tone::needsYou), (Look{QStringLiteral("amber"), 1, ink, clear, 1}));
    EXPECT_EQ(WorkBoardPieces::badgeLook(Tone::done), (Look{QStringLiteral("green"), 0.18, ink, clear, 1}));
    EXPECT_EQ(WorkBoardPieces::badgeLook(Tone::stopped), (Look{clear, 1, ink, ink, 0.35}));
    EXPECT_EQ(WorkBoardPieces::badgeLook(Tone::waiting), WorkBoardPieces::badgeLook(Tone::stopped));
    EXPECT_EQ(WorkBoardView::badgeLook(QStringLiteral("running")).value(QStringLiteral("text")).toString(),
              QStringLiteral("paper"));
}

TEST(WorkBoardPieces, TheProgressBarIsClampedAndNeverNarrowerThanSix) {
    const struct {
        double offered, value, width;
    } cases[] = {
        {200, 0, 6},
        {200, -1, 6},
        {200, 0.5, 100},
        {200, 1.7, 200},
        {200, std::numeric_limits<double>::quiet_NaN(), 6},
        {4, 1, 6},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(WorkBoardPieces::progressWidth(c.offered, c.value), c.width) << c.value;
}

} // namespace
