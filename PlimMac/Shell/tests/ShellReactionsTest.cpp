/*
 * These tests play the events that reach the shell from the council, the plans, the phones and the
 * computer tasks, and check what becomes visible of them. A test fills in the hooks of the
 * neighbours it needs, calls a reaction, then reads the session's transcript, its undelivered
 * reports or the recorded calls. A hook that is not set stands for a neighbour that is absent, so
 * several tests make their first call before setting any. The order of calls and hook assignments
 * within a test is therefore part of what it checks.
 */
#include "ShellToolsTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

using Who = AvatarSession::Line::Who;
using Thought = AvatarSession::Line::Thought;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Adds two recorders to the shared fixture: how often the chat was opened, and what was sent to
// the phones.
class ShellReactionsTest : public ShellToolsFixture {
protected:
    void SetUp() override {
        ShellToolsFixture::SetUp();
        setName(QStringLiteral("Ada"));
        reactions.showInChat = [this] { ++booksOpened; };
    }
    // A phone link that records what it sends, with phones in the room or not.
    void withPhones(bool connected) {
        // The flag is captured by value, so a test changes the connection by calling withPhones
        // again, which replaces both hooks. What was already sent stays in the list until the test
        // clears it.
        phones.phonesConnected = [connected] { return connected; };
        phones.send = [this](const QString& type, const QJsonObject& body, const QString& to) {
            // Flattens a message to "type body recipient" so it can be compared as one string:
            // type "done" with an empty body to "*" becomes "done {} *".
            sent << type + QLatin1Char(' ') +
                        QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)) +
                        QLatin1Char(' ') + to;
            return true;
        };
    }
    // Texts alone, oldest first; tests that care about the speaker look at the transcript itself.
    QStringList lines() const {
        QStringList texts;
        for (const auto& line : session.transcript().value())
            texts << line.text;
        return texts;
    }

    int booksOpened = 0;
    QStringList sent;
};

TEST_F(ShellReactionsTest, CouncilEventsBecomeLinesOfThought) {
    using E = CouncilEvent;
    struct Case {
        CouncilEvent event;
        Who who;
        QString text;
    };
    // The expected texts show the rewording: a reason for silence gains a capital and a full stop,
    // and a ranking without a reason ends after the name. Shares are rounded one by one to whole
    // percents, 0.666 to 67, 0.334 to 33 and 0.005 to 1, so they may add up to 101.
    const QList<Case> cases{
        {{E::Convened{s("Which backup?"), {s("Ash"), s("Birch"), s("Cedar")}}},
         Who::mind({Thought::Kind::heading, {}}),
         s("Council of 3 · Which backup?")},
        {{E::Answered{s("Ash"), s("Use rsync.")}},
         Who::mind({Thought::Kind::answer, s("Ash")}),
         s("Use rsync.")},
        {{E::Silent{s("Birch"), s("took too long to answer")}},
         Who::mind({Thought::Kind::remark, s("Birch")}),
         s("Took too long to answer.")},
        {{E::Ranked{s("Cedar"), s("Ash"), {}}},
         Who::mind({Thought::Kind::remark, s("Cedar")}),
         s("Ranks Ash first.")},
        {{E::Ranked{s("Cedar"), s("Ash"), s("It has a schedule.")}},
         Who::mind({Thought::Kind::remark, s("Cedar")}),
         s("Ranks Ash first. It has a schedule.")},
        {{E::Chose{s("Ash"), {{s("Ash"), 0.666}, {s("Birch"), 0.334}, {s("Cedar"), 0.005}}}},
         Who::mind({Thought::Kind::heading, {}}),
         s("Ash 67% · Birch 33% · Cedar 1%")},
        {{E::Final{s("Ash"), s("Use rsync nightly.")}},
         Who::mind({Thought::Kind::chosen, s("Ash")}),
         s("Use rsync nightly.")},
    };
    for (const Case& c : cases) {
        reactions.councilProgressLine(c.event);
        // last() must not be called on an empty list, so this stops the test first.
        ASSERT_FALSE(session.transcript()->isEmpty());
        EXPECT_EQ(session.transcript()->last().who, c.who) << c.text.toStdString();
        EXPECT_EQ(session.transcript()->last().text, c.text);
    }
    // An answer of nothing but white space adds no line. The size checked next also shows that the
    // seven events above left seven lines and no extras.
    reactions.councilProgressLine({E::Answered{s("Birch"), s(" \n ")}});
    EXPECT_EQ(session.transcript()->size(), cases.size());
}

TEST_F(ShellReactionsTest, PlanReportsReachTheAgentUnshownAndAFinishedPlanTellsThePhones) {
    withPhones(true);
    reactions.tellFromPlans(s("[Plan] The plan paused because a step failed."));
    // A pause is news for the agent but not for the phones; the "Complete" report below is what
    // sends "done".
    EXPECT_TRUE(sent.isEmpty());
    reactions.tellFromPlans(s("[Plan] Complete: every step passed."));
    EXPECT_EQ(sent, QStringList{s("done {} *")});
    // Both reports wait here in the order they came, markers included, because no call is live to
    // take them.
    EXPECT_EQ(session.undelivered(), (QStringList{s("[Plan] The plan paused because a step failed."),
                                                  s("[Plan] Complete: every step passed.")}));
    EXPECT_TRUE(session.transcript()->isEmpty());

    withPhones(false);
    // The record keeps growing, so the earlier "done" has to go before an empty list can mean that
    // nothing was sent.
    sent.clear();
    reactions.tellFromPlans(s("[Plan] Complete: again."));
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(ShellReactionsTest, ChangedPlansHandTheirWaitingStepsToThePhones) {
    reactions.plansChanged(); // no plan engine, no phone link: nothing to do
    std::vector<WorkBoardState::Approval> given;
    // Writes into a local of this test by reference; plansChanged below calls it before returning,
    // so the list can be checked straight afterwards.
    phones.setApprovals = [&](const std::vector<WorkBoardState::Approval>& approvals) { given = approvals; };
    plans.approvals = [] {
        return std::vector<WorkBoardState::Approval>{
            {s("plan-1"), 2, s("Send it"), s("Mail the file"), {}, s("ab12")}};
    };
    reactions.plansChanged();
    ASSERT_EQ(given.size(), 1u);
    // The fingerprint has to survive the trip, since a phone's answer is matched against it later.
    EXPECT_EQ(given[0].fingerprint, s("ab12"));
}

TEST_F(ShellReactionsTest, PhoneApprovalsAreAppliedOnlyWhileTheStepStillWaits) {
    // With no plan hooks set, the answer is the "not available" text. It still lands in the
    // transcript and is the first line expected at the end.
    EXPECT_EQ(reactions.approveFromPhone(s("plan-1"), 2, s("ab12"), true, s("Approved on your phone")),
              NotAvailable::plans());

    QStringList asked;
    // Waits for exactly one combination of plan, number and fingerprint, so a change in any of the
    // three makes the approval stale.
    plans.isWaiting = [](const QString& plan, qint64 step, const QString& fingerprint) {
        return plan == s("plan-1") && step == 2 && fingerprint == s("ab12");
    };
    // Records what arrives, with "-" for a missing text and 0 for a missing step, so an argument
    // that was dropped shows up in the comparison.
    plans.confirmStep = [&](const std::optional<QString>& what, std::optional<qint64> step,
                            const std::optional<QString>& fingerprint) {
        asked << s("confirm ") + what.value_or(s("-")) + s(" ") + QString::number(step.value_or(0)) + s(" ") +
                     fingerprint.value_or(s("-"));
        return s("Step 2 is running now with his OK.");
    };
    plans.declineStep = [&](const QString& plan, qint64 step, const QString& fingerprint,
                            const QString& where) {
        asked << s("decline %1 %2 %3 %4").arg(plan).arg(step).arg(fingerprint, where);
        return s("Ada said not now to step 2 (Send it). The plan is stopped there.");
    };

    const QString stale =
        s("That approval wasn't used: the step changed or isn't waiting any more. Look at the board again.");
    // Right plan and right number but an old fingerprint. The refusal comes before confirmStep is
    // reached, which is why the list of asked commands has no entry for it.
    EXPECT_EQ(reactions.approveFromPhone(s("plan-1"), 2, s("old"), true, s("Approved on your phone")), stale);
    EXPECT_EQ(reactions.approveFromPhone(s("plan-1"), 2, s("ab12"), true, s("Approved on your phone")),
              s("Step 2 is running now with his OK."));
    // The wording "Declined on your phone" reaches declineStep as "on your phone", the form that
    // command expects for the place.
    EXPECT_EQ(reactions.approveFromPhone(s("plan-1"), 2, s("ab12"), false, s("Declined on your phone")),
              s("Ada said not now to step 2 (Send it). The plan is stopped there."));
    // The OK is recorded as given on the phone.
    EXPECT_EQ(asked, (QStringList{s("confirm Approved on your phone 2 ab12"),
                                  s("decline plan-1 2 ab12 on your phone")}));
    // Every answer to an OK is told in the transcript; a decline adds no line there and reaches the agent.
    EXPECT_EQ(lines(), (QStringList{s("From your phone: ") + NotAvailable::plans(), s("From your phone: ") + stale,
                                    s("From your phone: Step 2 is running now with his OK.")}));
    // The decline's answer is given the "[Plan]" marker on its way to the agent. The answers to
    // the OKs are not in this list.
    EXPECT_EQ(session.undelivered(),
              QStringList{s("[Plan] Ada said not now to step 2 (Send it). The plan is stopped there.")});
}

TEST_F(ShellReactionsTest, ReportsWhileNoCallIsLiveGoToARunningPhoneCallOrWaitForTheNext) {
    // Joins the session to the reactions: a report that finds no live call is offered to
    // deliverElsewhere, whose answer decides whether it is kept.
    session.elsewhere = [this](const QString& text) { return reactions.deliverElsewhere(text); };
    // No tell hook is set yet, so nobody can take the report and it stays for the next call.
    // waitFor runs the event loop until the coroutine ends.
    QCoro::waitFor(session.report(s("[Computer] Task 1 finished."), false));
    EXPECT_EQ(session.undelivered(), QStringList{s("[Computer] Task 1 finished.")});

    QStringList told;
    bool phoneInCall = false;
    phones.tell = [&](const QString& text) {
        told << text;
        // The return value says whether a phone call took the text. Task 2 gets false and is kept;
        // task 3 gets true and is missing from the undelivered list below, though both were
        // offered.
        return phoneInCall;
    };
    QCoro::waitFor(session.report(s("[Computer] Task 2 finished."), false));
    phoneInCall = true;
    QCoro::waitFor(session.report(s("[Computer] Task 3 finished."), false));
    EXPECT_EQ(told, (QStringList{s("[Computer] Task 2 finished."), s("[Computer] Task 3 finished.")}));
    EXPECT_EQ(session.undelivered(),
              (QStringList{s("[Computer] Task 1 finished."), s("[Computer] Task 2 finished.")}));

    QList<AvatarSession::Line> pushed;
    phones.pushLine = [&](const AvatarSession::Line& line) { pushed << line; };
    // Installed after the reports, so the single pushed line expected below can come from the
    // append alone.
    session.onLine = [this](const AvatarSession::Line& line) { reactions.forwardLine(line); };
    session.append(Who::computer(), s("Opened the notes."));
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_EQ(pushed[0].text, s("Opened the notes."));
}

TEST_F(ShellReactionsTest, ComputerReportsAreShownWithoutTheirMarkerAndSentWhole) {
    // The marker in brackets is for the agent: the transcript line drops it, the undelivered
    // report keeps it.
    reactions.computerFinished(s("[Computer] Task 1 (tidy the desktop) finished: moved 12 files."));
    EXPECT_EQ(lines(), QStringList{s("Task 1 (tidy the desktop) finished: moved 12 files.")});
    EXPECT_EQ(session.transcript()->last().who, Who::computer());
    EXPECT_EQ(session.undelivered(),
              QStringList{s("[Computer] Task 1 (tidy the desktop) finished: moved 12 files.")});
    ASSERT_TRUE(session.lastReport());
}

TEST_F(ShellReactionsTest, TheCharacterWorksCelebratesUnlessMotionIsReducedAndThePhonesHearDone) {
    reactions.computerBusy(true);
    reactions.computerSucceeded(); // no character, no phones: nothing to show
    withCharacter();
    withPhones(true);
    reactions.computerBusy(true);
    reactions.computerBusy(false);
    // Two entries and not three: the first computerBusy(true) came before there was a character to
    // record it.
    EXPECT_EQ(working, (QList<bool>{true, false}));
    reactions.computerSucceeded();
    EXPECT_EQ(bursts, 1);
    // Reduced motion holds back the burst but not the message: the count stays at 1 while the
    // phones get a second "done".
    Platform::Defaults::standard().setBool(s("reduceMotion"), true);
    reactions.computerSucceeded();
    EXPECT_EQ(bursts, 1);
    EXPECT_EQ(sent, (QStringList{s("done {} *"), s("done {} *")}));
}

TEST_F(ShellReactionsTest, TheCharacterPointsFromItsHeadAtTheCircledSpot) {
    // The head is taken as the middle of the width and a quarter of the way down: 1000 + 280 / 2 =
    // 1140 and 600 + 400 / 4 = 700.
    const QRectF stage(1000, 600, 280, 400); // the head at (1140, 700)
    struct Case {
        QPointF spot;
        float x, y;
    };
    // Offsets count to the right and upwards, while screen y grows downwards. The spot (1140, 500)
    // is above the head and gives +200, and (140, 1100) gives 140 - 1140 = -1000 and 700 - 1100 =
    // -400.
    for (const Case& c :
         {Case{{1340, 700}, 200, 0}, Case{{1140, 500}, 0, 200}, Case{{140, 1100}, -1000, -400}})
        EXPECT_EQ(ShellReactions::offsetFromHead(stage, c.spot), std::pair(c.x, c.y));

    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    reactions.circle(s("the save button"), 0.5, 0.5); // no character, no stage: only the marker
    EXPECT_NE(marker.panel(), nullptr);

    withCharacter();
    reactions.circle(s("the save button"), 0.5, 0.5); // no stage: the highlighter, but no pointing
    EXPECT_EQ(highlighters, 1);
    EXPECT_TRUE(pointed.isEmpty());
    QWidget stageWidget;
    stageWidget.setGeometry(100, 100, 280, 400);
    reactions.stagePanel = &stageWidget;
    // The label is 8 UTF-16 units long, the 8 expected with the offsets below; as UTF-8 it would
    // be 11 bytes.
    reactions.circle(s("Save ✦ é"), 0.25, 0.75);
    EXPECT_EQ(highlighters, 2);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The fractions are turned into screen points by hand, starting from the screen's own left and
    // top, since a primary screen need not begin at 0, 0.
    const auto [x, y] = ShellReactions::offsetFromHead(
        QRectF(stageWidget.frameGeometry()),
        QPointF(screen.left() + screen.width() * 0.25, screen.top() + screen.height() * 0.75));
    EXPECT_EQ(pointed, (QList<std::tuple<float, float, int>>{{x, y, 8}}));
}

TEST_F(ShellReactionsTest, AHandOffOpensTheBookSaysWhatToDoAndTurnsTheCharacterLeft) {
    withCharacter();
    reactions.handOff(s("Sign in to the bank's site."));
    EXPECT_EQ(booksOpened, 1);
    // The instruction is set into the sentence with the full stop it brought, and no second one is
    // added.
    EXPECT_EQ(lines(),
              QStringList{s("Over to you — Sign in to the bank's site. Tell me when it's done and I'll keep "
                            "going.")});
    EXPECT_EQ(handOvers, 1);
}

TEST_F(ShellReactionsTest, PairingShowsTheCodeThereIsOrMakesOneAndTellsWhyNot) {
    QStringList done;
    bool paired = false;
    std::optional<QString> failure;
    phones.hasPairing = [&] { return paired; };
    phones.newPairing = [&] {
        // Logged before the outcome is known, so a failed attempt counts as an attempt. An empty
        // optional returned from here means success.
        done << s("new");
        if (!failure)
            paired = true;
        return failure;
    };
    phones.showPairWindow = [&] { done << s("show"); };

    reactions.showPairing(false); // none yet: a new one
    reactions.showPairing(false); // the one there is
    reactions.showPairing(true);  // "New Code (Unlinks Phones)"
    // The first call makes a code and shows it, the second just shows it, and the third replaces
    // it and shows the new one: five entries in all.
    EXPECT_EQ(done, (QStringList{s("new"), s("show"), s("show"), s("new"), s("show")}));

    failure = s("the relay refused the room");
    done.clear();
    reactions.showPairing(true);
    // A pairing from before still exists, yet no window is shown: after a failed request for a new
    // code, the old one must not pass for it.
    EXPECT_EQ(done, QStringList{s("new")});
    EXPECT_EQ(lines(), QStringList{s("Couldn't make a pairing code: the relay refused the room")});
    // The three successful calls left the chat closed; it was opened once, to show the reason for
    // the failure.
    EXPECT_EQ(booksOpened, 1);
}

TEST_F(ShellReactionsTest, RememberedFactsAreRecalledWithinTheirLimit) {
    // Without a recall hook the text is empty, so callers need no check of their own.
    EXPECT_EQ(reactions.memoriesText(), QString());
    plans.recall = [](int limit) { return s("- Jan 31: likes tea (limit %1)").arg(limit); };
    EXPECT_EQ(reactions.memoriesText(), s("- Jan 31: likes tea (limit 1800)"));
}

} // namespace
