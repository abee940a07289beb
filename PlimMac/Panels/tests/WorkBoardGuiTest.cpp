// The work board on a real X server (the `gui` label): its cards in both tab orders from fixture states,
// the buttons' actions from real clicks and keys, and a picture of a busy board with approvals.

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Panels/WorkBoardCard.h"
#include "testing/CardTesting.h"
#include "testing/Waits.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using Tone = WorkBoardState::Tone;
using Action = WorkBoardAction;

void keep(const QImage& image, const char* name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

// A busy afternoon: three plans, one waiting for the user's OK, the checker at work, a phone linked.
WorkBoardState busyState() {
    WorkBoardState s;
    s.orders = {
        {QStringLiteral("plan-1"), QStringLiteral("Move the team offsite to May and tell everyone"),
         Tone::needsYou, QStringLiteral("Needs approval"), 0.5,
         QStringLiteral("Step 3 of 4: Send the invitation (waiting)")},
        {QStringLiteral("plan-2"), QStringLiteral("Weekly backups to the NAS <b>not bold</b>"), Tone::running,
         QStringLiteral("Running"), 0.25, QStringLiteral("Step 2 of 4: Schedule the job (checking)")},
        {QStringLiteral("plan-3"), QStringLiteral("Tidy the Downloads folder"), Tone::done,
         QStringLiteral("Done"), 1.0, std::nullopt},
    };
    s.helpers = {
        {QStringLiteral("Computer helper"), false,
         QStringLiteral("Task 7 finished: the backup job is scheduled.")},
        {QStringLiteral("Checker"), true, QStringLiteral("Check step 2: Schedule the job")},
        {QStringLiteral("Council"), false, QStringLiteral("Five voices answer and vote on big calls")},
    };
    s.reminders = {{QStringLiteral("Check the NAS backup"), QStringLiteral("Mar 8, 9:00 AM")},
                   {QStringLiteral("Water the office plants"), QStringLiteral("Mar 10, 5:30 PM")}};
    s.approvals = {{QStringLiteral("plan-1"), 3, QStringLiteral("Send the invitation to the team"),
                    QStringLiteral("Email the May offsite invitation to the 14 people on the team list."),
                    QStringLiteral("The draft names May 14–16 and the venue; nothing has been sent yet."),
                    QStringLiteral("9f2c1e0d8b7a6f5e4d3c2b1a09f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a190")}};
    s.sent = {
        {QStringLiteral("Move the team offsite to May"), QStringLiteral("Book the venue for May 14–16")}};
    s.liveTitle = QStringLiteral("Check step 2: Schedule the job");
    s.liveSteps = {QStringLiteral("crontab -l"), QStringLiteral("grep backup /etc/cron.d/*"),
                   QStringLiteral("Read the job's last log")};
    s.devices = QStringLiteral("1 phone connected");
    s.linked = true;
    return s;
}

// Every item under `item`, depth first.
void collect(QQuickItem* item, QList<QQuickItem*>& all) {
    all.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, all);
}

class WorkBoardOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        card.onAction = [this](const Action& a) { actions.append(a); };
    }
    void open(WorkBoardState state) {
        model.setState(std::move(state));
        card.show(anchor);
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] { return card.panel().panel()->windowHandle()->isExposed(); }, 5000));
        ASSERT_TRUE(
            tavrin::testing::waitUntil([&] { return item(QStringLiteral("orders")) != nullptr; }, 5000))
            << "the board loaded";
        ASSERT_TRUE(tavrin::testing::waitForFrame(widget())) << "the board laid out and drawn";
    }
    QQuickWidget* widget() { return static_cast<QQuickWidget*>(card.panel().panel()->content()); }
    QQuickItem* item(const QString& name) {
        QQuickWidget* w = widget();
        if (!w || !w->rootObject())
            return nullptr;
        QList<QQuickItem*> all;
        collect(w->rootObject(), all);
        for (QQuickItem* i : all) {
            if (i->objectName() == name && i->isVisible())
                return i;
        }
        return nullptr;
    }
    double top(const QString& name) { return item(name)->mapToScene(QPointF(0, 0)).y(); }
    double left(const QString& name) { return item(name)->mapToScene(QPointF(0, 0)).x(); }
    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(widget(), Qt::LeftButton, {}, centre.toPoint());
    }
    QImage picture() { return card.panel().panel()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    WorkBoardModel model;
    WorkBoardCard card{model};
    QList<Action> actions;
    const QRect anchor{960, 560, 200, 280};
};

} // namespace

TEST_F(WorkBoardOnScreen, TheEmptyBoardShowsEveryCardEmpty) {
    open({});
    EXPECT_EQ(item(QStringLiteral("live")), nullptr);
    EXPECT_EQ(item(QStringLiteral("needsYou")), nullptr);
    EXPECT_EQ(item(QStringLiteral("stop")), nullptr);
    EXPECT_LT(top(QStringLiteral("orders")), top(QStringLiteral("comms")));
    EXPECT_LT(top(QStringLiteral("helpers")), top(QStringLiteral("reminders")));
    EXPECT_LT(top(QStringLiteral("reminders")), top(QStringLiteral("linked")));
    EXPECT_LT(left(QStringLiteral("orders")), left(QStringLiteral("helpers")));
    EXPECT_EQ(card.panel().panel()->cardGeometry().width(), 612);
    keep(picture(), "work-board-empty.png");
}

TEST_F(WorkBoardOnScreen, ABusyBoardWithApprovalsInBothTabOrders) {
    open(busyState());
    ASSERT_NE(item(QStringLiteral("live")), nullptr);
    EXPECT_NE(item(QStringLiteral("needsYou")), nullptr);
    EXPECT_NE(item(QStringLiteral("stop")), nullptr);
    EXPECT_LT(top(QStringLiteral("live")), top(QStringLiteral("helpers")));
    const QImage busy = picture();
    keep(tavrin::testing::stillPicture(card.panel().panel()->geometry()),
         "work-board.png"); // as on the screen
    // The amber of the approval's button and the count badge is on the card.
    int amber = 0;
    for (int y = 0; y < busy.height(); y += 2)
        for (int x = 0; x < busy.width(); x += 2) {
            const QColor c = busy.pixelColor(x, y);
            amber += c.red() > 230 && c.green() > 130 && c.green() < 175 && c.blue() < 60 ? 1 : 0;
        }
    EXPECT_GT(amber, 100);

    click(QStringLiteral("tab Comms"));
    ASSERT_TRUE(tavrin::testing::waitUntil(
        [&] { return card.view()->section() == WorkBoardView::Section::comms; }, 2000));
    ASSERT_TRUE(tavrin::testing::waitForFrame(widget()));
    EXPECT_LT(top(QStringLiteral("comms")), top(QStringLiteral("orders")));
    click(QStringLiteral("tab Reminders"));
    ASSERT_TRUE(tavrin::testing::waitForFrame(widget()));
    EXPECT_LT(top(QStringLiteral("orders")), top(QStringLiteral("comms")));
    EXPECT_LT(top(QStringLiteral("reminders")), top(QStringLiteral("helpers")));
    keep(picture(), "work-board-reminders.png");
    click(QStringLiteral("tab Tools"));
    EXPECT_EQ(card.view()->section(), WorkBoardView::Section::reminders);
    EXPECT_EQ(actions, QList<Action>{Action{Action::Tools{}}});
}

TEST_F(WorkBoardOnScreen, ButtonsAndKeysSendTheirActions) {
    WorkBoardState state = busyState();
    state.approvals[0].finding.reset();
    open(state);
    const auto& shown = state.approvals[0];
    click(QStringLiteral("approve"));
    click(QStringLiteral("notNow"));
    click(QStringLiteral("stop"));
    click(QStringLiteral("composerButton")); // empty draft: talk
    EXPECT_EQ(actions, (QList<Action>{Action{Action::Approve{shown.plan, shown.step, shown.fingerprint}},
                                      Action{Action::Decline{shown.plan, shown.step, shown.fingerprint}},
                                      Action{Action::StopPlan{}}, Action{Action::Talk{}}}));

    actions.clear();
    click(QStringLiteral("draft"));
    QTest::keyClicks(widget(), QStringLiteral("  book a table  "));
    EXPECT_EQ(card.view()->draft(), QStringLiteral("  book a table  "));
    QTest::keyClick(widget(), Qt::Key_Return);
    EXPECT_EQ(card.view()->draft(), QString());
    QTest::keyClick(widget(), Qt::Key_Escape);
    EXPECT_EQ(actions,
              (QList<Action>{Action{Action::Ask{QStringLiteral("book a table")}}, Action{Action::Close{}}}));

    // A new state keeps the selected tab and a half-typed draft.
    QTest::keyClicks(widget(), QStringLiteral("half"));
    model.setState(busyState());
    QTest::qWait(20); // a short look: the draft is not cleared meanwhile
    EXPECT_EQ(card.view()->draft(), QStringLiteral("half"));
    // A new opening starts afresh.
    card.show(anchor);
    EXPECT_EQ(card.view()->draft(), QString());
}
