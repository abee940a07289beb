// The work board's feed: the state built from the plan engine, the computer helper, the council question
// and the phone link; the 2 s refresh while the card is open; and the board's actions, approvals applied
// only while the shown fingerprint still names the waiting step.

#include "PlimMac/Shell/WorkBoardFeed.h"

#include "PlimMac/Call/CloudMemory.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Panels/WorkBoardView.h"
#include "PlimMac/Plans/tests/PlansEngineSupport.h"
#include "testing/RelayStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/link/PhoneStandIn.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace plans_test;

namespace {

// Shared by every plan these tests save. The stale-approval test uses an id that differs only in
// its last two digits, 10 instead of 09, so a near match must be refused too.
const QString kId = QStringLiteral("plan-20260302-174509");

// Runs a real feed over the base fixture's plan engine and computer helper, while the feed's
// callbacks only write into the lists below. A test performs an action and then reads what was
// called, said or reported, in order.
class WorkBoardFeedTest : public PlansEngineTest {
protected:
    void SetUp() override {
        PlansEngineTest::SetUp();
        // The first test switches this default on and leaves it on, so it is removed before each
        // test to keep the expected off state independent of test order.
        Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
    }
    void TearDown() override {
        // The feed holds plain pointers to the plan engine and the helper, so it goes before the
        // base teardown can touch either.
        feed.reset();
        PlansEngineTest::TearDown();
    }

    // The feed over the engine (made now, after any plan file was saved).
    WorkBoardFeed& makeFeed(LinkHost* link = nullptr) {
        // A second call in the same test keeps the engine and replaces only the feed. The new feed
        // is built before the old one is destroyed, so for a moment both refer to the same model.
        if (!plans)
            makePlans();
        // The council question is passed as a function, not a value, so a test may change the
        // question member and the next state built can see it. The link is null unless the test
        // passes a host.
        feed = std::make_unique<WorkBoardFeed>(
            model, WorkBoardFeed::Sources{plans.get(), hands.get(), link, [this] { return question; }},
            desktop, clock);
        // Nothing is really sent. The failure callback is kept, replacing the one from the
        // previous request, so that a test can call it later and play a request that could not be
        // sent.
        feed->ask = [this](const QString& text, std::function<void()> notSent) {
            calls << QStringLiteral("ask ") + text;
            unsent = std::move(notSent);
        };
        feed->talk = [this] { calls << QStringLiteral("talk"); };
        feed->showMenuCard = [this] { calls << QStringLiteral("menu"); };
        feed->closeCard = [this] { calls << QStringLiteral("close card"); };
        feed->addLine = [this](const QString& text) { lines << text; };
        feed->report = [this](const QString& text) { reports << text; };
        return *feed;
    }

    // A plan waiting for the OK on step 2.
    static PlanRecord waitingPlan() {
        // A fresh but equal record on every call, so one call can be saved and another used to
        // work out the expected fingerprint. The waiting step has index 1 in the vector and is
        // number 2 on the board.
        return plan(kId, PlanStatus::waiting,
                    {step(QStringLiteral("Find Bo"), false, StepStatus::passed),
                     step(QStringLiteral("Send the invite"), true, StepStatus::waiting)});
    }

    // Starts a job that runs until stopped.
    void startJob(bool readOnly) {
        // The read-only flag decides which engine gets the waiting script: codex for a check,
        // claude for an ordinary job. A failed ASSERT in this helper leaves only the helper, not
        // the test that called it.
        installEngines();
        engines.setScript(readOnly ? QStringLiteral("codex") : QStringLiteral("claude"),
                          QStringLiteral("wait\n"));
        const auto outcome = hands->run(QStringLiteral("Tidy the Downloads folder"), std::nullopt,
                                        QStringLiteral("Tidy Downloads"), true, readOnly, false, {});
        ASSERT_FALSE(outcome.isError) << outcome.text.toStdString();
        ASSERT_TRUE(eventually([this] { return hands->currentJob().has_value(); }));
    }
    void stopJob() {
        // Stopping is followed by a wait until no job is reported, because the caller's loop
        // starts its next job straight after.
        hands->stop();
        ASSERT_TRUE(eventually([this] { return !hands->currentJob(); }));
    }

    WorkBoardModel model;
    std::unique_ptr<WorkBoardFeed> feed;
    // Empty means that no council question is open.
    std::optional<QString> question;
    // In calls the order matters: some actions must close the card before the next thing is shown.
    // Spoken lines and reports to the agent are kept apart, so a test can check that one was used
    // and not the other.
    QStringList calls, lines, reports;
    std::function<void()> unsent; // what the last ask was given to call when it could not be sent
};

TEST_F(WorkBoardFeedTest, IdleHelpersShowWhatTheyDo) {
    const WorkBoardState state = makeFeed().helperCards();
    EXPECT_EQ(
        state.helpers,
        (std::vector<WorkBoardState::Helper>{
            {QStringLiteral("Computer helper"), false, QStringLiteral("No computer tasks yet")},
            {QStringLiteral("Checker"), false, QStringLiteral("Tests each step on its own before it counts")},
            {QStringLiteral("Council"), false, QStringLiteral("Five voices answer and vote on big calls")}}));
    EXPECT_EQ(state.liveTitle, std::nullopt);
    EXPECT_TRUE(state.liveSteps.isEmpty());
    EXPECT_TRUE(state.orders.empty());
    EXPECT_EQ(state.devices, QString());
    EXPECT_FALSE(state.linked);
    EXPECT_FALSE(state.reduceMotion);
    // Set after the feed was made: the next state must show it, so the feed cannot keep the value
    // it found at construction.
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    EXPECT_TRUE(feed->helperCards().reduceMotion);
}

TEST_F(WorkBoardFeedTest, TheRunningJobMakesTheHelperOrTheCheckerBusy) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "a read-only check" : "an ordinary job");
        startJob(readOnly);
        const WorkBoardState state = makeFeed().helperCards();
        EXPECT_EQ(state.helpers[0].busy, !readOnly);
        EXPECT_EQ(state.helpers[1].busy, readOnly);
        // The position in helpers picks the card: 0 is the computer helper, 1 the checker. With
        // readOnly true the job's title must therefore appear at index 1.
        EXPECT_EQ(state.helpers[readOnly ? 1 : 0].detail, QStringLiteral("Tidy Downloads"));
        EXPECT_EQ(state.liveTitle, QStringLiteral("Tidy Downloads"));
        // Only the ordinary job leaves the checker idle. During a read-only check its idle text is
        // replaced by the job's title.
        if (!readOnly) {
            EXPECT_EQ(state.helpers[1].detail, QStringLiteral("Tests each step on its own before it counts"));
        }
        stopJob();
    }
}

TEST_F(WorkBoardFeedTest, AnOpenCouncilQuestionMakesTheCouncilBusy) {
    question = QStringLiteral("Should the shop move to weekly backups?");
    const WorkBoardState state = makeFeed().helperCards();
    EXPECT_TRUE(state.helpers[2].busy);
    EXPECT_EQ(state.helpers[2].detail, *question);
}

TEST_F(WorkBoardFeedTest, ThePlanEngineFillsOrdersAndTheWaitingApproval) {
    // Saved before makeFeed, which creates the engine that has to find the plan.
    ASSERT_TRUE(files.save(waitingPlan()));
    const WorkBoardState state = makeFeed().helperCards();
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].status, QStringLiteral("Needs approval"));
    ASSERT_EQ(state.approvals.size(), 1u);
    EXPECT_EQ(state.approvals[0].step, 2);
    // The fingerprint takes the index counted from 0, while the approval shows the step counted
    // from 1, so index 1 here belongs to step 2 above. It is computed from a second, equal record,
    // so it must depend on the contents alone.
    EXPECT_EQ(state.approvals[0].fingerprint, PlanBoard::stepFingerprint(kId, 1, waitingPlan().steps[1]));
}

TEST_F(WorkBoardFeedTest, AnApprovalCountsOnceAndOnlyForTheStepShown) {
    ASSERT_TRUE(files.save(waitingPlan()));
    makeFeed();
    // A copy, so it still describes the approval as first shown after the plan has moved on.
    const WorkBoardState::Approval shown = feed->helperCards().approvals.at(0);

    // Three approvals with one part wrong in each: the fingerprint, then the step number, then the
    // plan id. Each must add one stale line and leave the step waiting, which shows that all three
    // parts are compared.
    feed->perform({WorkBoardAction::Approve{shown.plan, shown.step, QString(64, QLatin1Char('0'))}});
    feed->perform({WorkBoardAction::Approve{shown.plan, 1, shown.fingerprint}});
    feed->perform(
        {WorkBoardAction::Approve{QStringLiteral("plan-20260302-174510"), shown.step, shown.fingerprint}});
    EXPECT_EQ(lines, QStringList(3, WorkBoardFeed::kStaleApproval));
    EXPECT_EQ(plans->current()->steps.at(1).status, StepStatus::waiting);

    lines.clear();
    // Created after the refused approvals, so it counts only the state assigned by the valid one.
    QSignalSpy assigned(&model, &WorkBoardModel::stateChanged);
    feed->perform({WorkBoardAction::Approve{shown.plan, shown.step, shown.fingerprint}});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Step 2 is running now"))) << lines[0].toStdString();
    EXPECT_EQ(plans->current()->steps.at(1).confirmed, WorkBoardFeed::kApprovedHere);
    EXPECT_EQ(assigned.size(), 1);
    EXPECT_TRUE(model.state().approvals.empty());

    // The same approval again, with every part still as shown. It is refused because the step no
    // longer waits, which keeps a double click from approving twice.
    feed->perform({WorkBoardAction::Approve{shown.plan, shown.step, shown.fingerprint}});
    EXPECT_EQ(lines.last(), WorkBoardFeed::kStaleApproval);
}

TEST_F(WorkBoardFeedTest, NotNowIsReportedToTheAgentAfterTheAction) {
    ASSERT_TRUE(files.save(waitingPlan()));
    makeFeed();
    const WorkBoardState::Approval shown = feed->helperCards().approvals.at(0);
    feed->perform({WorkBoardAction::Decline{shown.plan, shown.step, shown.fingerprint}});
    // The report is handed to the clock rather than made inside perform, so nothing has arrived
    // until runDue lets it through.
    EXPECT_TRUE(reports.isEmpty());
    clock.runDue();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("[Plan] "))) << reports[0].toStdString();
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(plans->current()->status, PlanStatus::stopped);
    EXPECT_EQ(model.state().orders.at(0).status, QStringLiteral("Stopped"));
}

TEST_F(WorkBoardFeedTest, TheBoardRefreshesEveryTwoSecondsOnlyWhileOpen) {
    makeFeed();
    QSignalSpy assigned(&model, &WorkBoardModel::stateChanged);
    feed->cardOpened();
    feed->cardOpened(); // re-opening replaces the timer
    // Each opening assigns a state at once, which gives 2. The next two seconds must add exactly
    // one; if the first timer had survived the second opening, the count would be 4 instead of 3.
    EXPECT_EQ(assigned.size(), 2);
    clock.advanceSeconds(2);
    EXPECT_EQ(assigned.size(), 3);
    ASSERT_TRUE(files.save(waitingPlan())); // the next tick reads the folder again
    clock.advanceSeconds(2);
    EXPECT_EQ(model.state().orders.size(), 1u);
    feed->cardClosed();
    EXPECT_FALSE(feed->refreshing());
    const auto before = assigned.size();
    // Long enough for five refreshes, so a timer left running after closing would show in the
    // count.
    clock.advanceSeconds(10);
    EXPECT_EQ(assigned.size(), before);
}

TEST_F(WorkBoardFeedTest, EachActionDoesItsPartAndTheStateIsBuiltAgain) {
    ASSERT_TRUE(files.save(plan(kId, PlanStatus::proposed, {step(QStringLiteral("A"))})));
    makeFeed();
    // Each row gives the callbacks expected in order and whether the refresh goes on. Talk and
    // Tools close the card first, so that what they open does not come up with the board still
    // there.
    const struct {
        WorkBoardAction action;
        QStringList calls;
        bool stillOpen;
    } cases[] = {
        {{WorkBoardAction::Ask{QStringLiteral("book a table")}}, {QStringLiteral("ask book a table")}, true},
        {{WorkBoardAction::OpenAudit{}}, {}, true},
        {{WorkBoardAction::Talk{}}, {QStringLiteral("close card"), QStringLiteral("talk")}, false},
        {{WorkBoardAction::Tools{}}, {QStringLiteral("close card"), QStringLiteral("menu")}, false},
        {{WorkBoardAction::Close{}}, {QStringLiteral("close card")}, false},
    };
    for (const auto& c : cases) {
        calls.clear();
        // Opened again for every row, since a row that closes the card ends the refresh. The spy
        // comes after it, so the state assigned by opening is not counted and the action itself
        // must assign exactly one.
        feed->cardOpened();
        QSignalSpy assigned(&model, &WorkBoardModel::stateChanged);
        feed->perform(c.action);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(feed->refreshing(), c.stillOpen);
        EXPECT_EQ(assigned.size(), 1);
    }
    // A request that opened the chat book: the board steps aside rather than lie under the book.
    calls.clear();
    feed->cardOpened();
    // The request comes first and the closing second in the expected calls, because the board
    // steps aside only for a book that is open once the request has been made.
    feed->bookOpen = [] { return true; };
    feed->perform({WorkBoardAction::Ask{QStringLiteral("book a table")}});
    EXPECT_EQ(calls, (QStringList{QStringLiteral("ask book a table"), QStringLiteral("close card")}));
    EXPECT_FALSE(feed->refreshing());
    feed->bookOpen = {};
    // Of all the actions so far only the OpenAudit row asks the desktop for anything, so one
    // request is expected.
    EXPECT_EQ(desktop.requests().size(), 1);
    EXPECT_EQ(desktop.requests()[0].url, QUrl::fromLocalFile(files.folder()));
    EXPECT_TRUE(lines.isEmpty()) << "an opened folder needs no line";

    // A desktop where nothing opens folders: a line says so and where the folder is.
    desktop.opens = false;
    feed->perform({WorkBoardAction::OpenAudit{}});
    desktop.opens = true;
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Couldn't open the folder ") + files.folder() + u':'))
        << lines[0].toStdString();
    lines.clear();
    // With a chat book to show it in, the line is shown there, and the board steps aside for the book.
    QStringList inBook;
    feed->showInBook = [&](const QString& text) { inBook << text; };
    // The book counts as open only once a line has been shown in it. The card therefore closes
    // only if the feed asks after showing the line, not before.
    feed->bookOpen = [&] { return !inBook.isEmpty(); };
    calls.clear();
    feed->cardOpened();
    desktop.opens = false;
    feed->perform({WorkBoardAction::OpenAudit{}});
    desktop.opens = true;
    ASSERT_EQ(inBook.size(), 1);
    EXPECT_TRUE(inBook[0].startsWith(QStringLiteral("Couldn't open the folder ") + files.folder() + u':'));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(calls, QStringList{QStringLiteral("close card")});
    feed->perform({WorkBoardAction::OpenAudit{}}); // opened: the board stays, the book is not asked
    EXPECT_EQ(inBook.size(), 1);
    // Both callbacks refer to a local list of this test, while the feed lives until TearDown, so
    // they are cleared before the list goes away.
    feed->showInBook = {};
    feed->bookOpen = {};

    feed->perform({WorkBoardAction::StopPlan{}});
    // The failed folder line went to the book and lines was cleared before that, so the one line
    // here comes from stopping the plan.
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(plans->current()->status, PlanStatus::stopped);
}

// A request typed in the composer that could not be sent comes back into the composer of the open
// board, before anything typed since; with the board gone it goes nowhere.
TEST_F(WorkBoardFeedTest, ARequestThatCouldNotBeSentComesBackToTheComposer) {
    makeFeed();
    // The view's actions go through the real feed, so submitting runs the whole path from composer
    // to ask callback, and the stored callback runs the way back.
    auto view = std::make_unique<WorkBoardView>(model, [this](const WorkBoardAction& a) { feed->perform(a); });
    const struct {
        const char* name;
        QString typedSince;
        QString draft;
    } cases[] = {
        {"nothing typed since", QString(), QStringLiteral("book a table")},
        {"blank typed since", QStringLiteral("  "), QStringLiteral("book a table")},
        {"more typed since", QStringLiteral("and a taxi"), QStringLiteral("book a table and a taxi")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the check after submit proves this submission supplied its own callback,
        // not one left from the previous row.
        unsent = nullptr;
        view->setDraft(QStringLiteral(" book a table "));
        view->submit();
        EXPECT_EQ(view->draft(), QString()) << "the composer clears on sending";
        ASSERT_TRUE(unsent);
        view->setDraft(c.typedSince);
        unsent();
        // The returned text loses its outer blanks, and a draft of only blanks counts as empty.
        // Otherwise the two are joined by one space: "book a table" and "and a taxi" give "book a
        // table and a taxi".
        EXPECT_EQ(view->draft(), c.draft);
    }
    view.reset();
    unsent(); // the board closed meanwhile: nothing to give it back to
    // The model outlives the view, so assigning a state now checks that the change no longer
    // reaches the destroyed view.
    model.setState({});
}

// The Linked card's dot: lit only while the link is connected with a phone in the room, whatever the
// status line says ("No phone connected" contains "connected").
TEST_F(WorkBoardFeedTest, APhoneIsLinkedOnlyWhenConnectedAndInTheRoom) {
    tavrin::testing::RelayStandIn relay;
    ASSERT_TRUE(relay.listen());
    tavrin::testing::ScopedEnv relayAddress("TAVRIN_LINK_RELAY_URL", relay.url().toString().toUtf8());
    QTemporaryDir dir;
    const QString pairingFile = dir.filePath(QStringLiteral("link.json"));
    const LinkPairing pairing = LinkPairing::generate(QStringLiteral("Desk"));
    // The pairing is saved and its room opened before the host is made, so the host finds both
    // when it starts from this file.
    pairing.save(pairingFile);
    relay.openRoom(pairing.room, pairing.authToken());
    CloudMemory noMemory{std::nullopt, clock};
    LinkHost host(
        LinkHost::Services{&clock, nullptr, &noMemory, pairingFile, [] { return QStringLiteral("Desk"); }});
    makeFeed(&host);

    // The connection is made in the background, so the state is read only once the client reports
    // it. At this point the host is connected but the room has no phone, the case in which the dot
    // must stay dark.
    ASSERT_TRUE(relay.waitUntil([&] { return host.client().connected(); }));
    WorkBoardState state = feed->helperCards();
    EXPECT_EQ(state.devices, QStringLiteral("No phone connected"));
    EXPECT_FALSE(state.linked);

    tavrin::testing::PhoneStandIn phone(QStringLiteral("phone-a"), clock);
    phone.pair(pairing);
    ASSERT_TRUE(relay.waitUntil([&] { return host.client().phones() == 1; }));
    // A state is a snapshot, so it has to be built again to show the phone that has joined since.
    state = feed->helperCards();
    EXPECT_EQ(state.devices, QStringLiteral("1 phone connected"));
    EXPECT_TRUE(state.linked);
}

} // namespace
