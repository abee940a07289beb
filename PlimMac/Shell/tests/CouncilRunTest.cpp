#include "PlimMac/Council/CouncilMembers.h"
#include "PlimMac/Plans/Memories.h"
#include "ShellToolsTestSupport.h"
#include "testing/CouncilStandIn.h"
#include "testing/Waits.h"

#include <QSaveFile>
#include <QTest>

namespace {

using tavrin::testing::CouncilStandIn;
using tavrin::testing::waitUntil;
using Round = CouncilStandIn::Round;
using Who = AvatarSession::Line::Who;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

PlanStep step(bool needsConfirmation = false) {
    PlanStep step;
    step.title = s("Back up");
    step.work = s("Copy the photos");
    step.needsConfirmation = needsConfirmation;
    return step;
}

PlanRecord planOf(QList<PlanStep> steps, int routines = 0, std::optional<bool> approved = true) {
    PlanRecord plan;
    plan.steps = std::move(steps);
    plan.routines = QList<PlanRoutine>(routines);
    plan.audit = s("Every step is concrete and testable");
    plan.approved = approved;
    return plan;
}

TEST(CouncilRunTexts, FirstSentenceEndsAtAStopFollowedByABlankOrTheEnd) {
    const QString long220 = QString(220, QLatin1Char('a'));
    const QString long221 = QString(221, QLatin1Char('a'));
    struct Case {
        QString text, sentence;
    };
    for (const Case& c :
         {Case{s("Use rsync. Then test it."), s("Use rsync.")},
          Case{s("Version 2.5 is out! Upgrade."), s("Version 2.5 is out!")},
          Case{s("Really?\nYes."), s("Really?")}, Case{s("No stop at all"), s("No stop at all")},
          Case{s("  Keeps its blanks. "), s("  Keeps its blanks.")},
          Case{s("e.g.this is one sentence"), s("e.g.this is one sentence")},
          Case{long220.left(219) + s(". More."), long220.left(219) + s(".")},
          Case{long220 + s(". More."), long220.left(219) + QChar(0x2026)},
          Case{long221, long221.left(219) + QChar(0x2026)}})
        EXPECT_EQ(CouncilRun::firstSentence(c.text), c.sentence) << c.text.toStdString();
    EXPECT_EQ(CouncilRun::firstSentence(long220), long220);
}

TEST(CouncilRunTexts, PlanSummaryCountsStepsApprovalsAndRoutines) {
    Platform::Defaults::standard().setString(s("yourName"), s("Ada"));
    EXPECT_EQ(CouncilRun::planSummary(planOf({step()})), s("1 step"));
    EXPECT_EQ(CouncilRun::planSummary(planOf({step(), step(true), step()}, 2)),
              s("3 steps, 1 of them needing Ada's OK along the way, plus 2 routines afterwards"));
    EXPECT_EQ(CouncilRun::planSummary(planOf({step(true), step(true)}, 1)),
              s("2 steps, 2 of them needing Ada's OK along the way, plus 1 routine afterwards"));
    Platform::Defaults::standard().remove(s("yourName"));
    EXPECT_EQ(CouncilRun::planSummary(planOf({step(true)})),
              s("1 step, 1 of them needing the user's OK along the way"));
}

// Two advisors on loopback that answer, vote for each other and rewrite.
class CouncilRunFlow : public ShellToolsFixture {
protected:
    void SetUp() override {
        ShellToolsFixture::SetUp();
        setName(QStringLiteral("Ada"));
        council.onEvent = [this](const CouncilEvent& event) { reactions.councilProgressLine(event); };
        councilRun.thingDone = [this] { ++done; };
        councilRun.showInChat = [this] { ++booksOpened; };
        for (const char* name : {"Ash", "Birch"})
            ASSERT_TRUE(standIn.add(s(name)));
        writeCouncil(standIn.councilJson());
        standIn.on(s("Ash"), Round::answer, {.text = s("Copy the photos to the NAS with rsync.")});
        standIn.on(s("Birch"), Round::answer, {.text = s("Take restic snapshots.")});
        standIn.on(s("Ash"), Round::ballot, {.rank = {s("restic")}});
        standIn.on(s("Birch"), Round::ballot, {.rank = {s("rsync")}});
        for (const char* name : {"Ash", "Birch"})
            standIn.on(s(name), Round::final, {.text = s("Use rsync nightly. Test a restore each month.")});
    }
    static void writeCouncil(const QByteArray& json) {
        QDir().mkpath(Platform::Paths::applicationSupport());
        QSaveFile file(CouncilMembers::configPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        ASSERT_TRUE(file.commit());
    }
    // Asks the council through the tool and waits for the run to end; the reports that reached the
    // session (no call is live, so they wait in `undelivered`).
    // With `whileMeeting`, Ash's answer is held until it has run.
    QStringList ask(bool carryOut, const std::function<void()>& whileMeeting = {}) {
        const QString ashAnswer = s("Copy the photos to the NAS with rsync.");
        const qsizetype asked = standIn.requests(s("Ash"), Round::answer).size();
        if (whileMeeting)
            standIn.on(s("Ash"), Round::answer, {.text = ashAnswer, .hold = true});
        const AvatarSession::ToolOutcome started =
            handlers.askCouncil(toolCall(s("ask_council"), {{s("question"), s("How do I back up my photos?")},
                                                            {s("carry_out"), carryOut}}));
        EXPECT_FALSE(started.isError) << started.text.toStdString();
        EXPECT_EQ(councilRun.councilQuestion(), s("How do I back up my photos?"));
        if (whileMeeting) {
            EXPECT_TRUE(
                waitUntil([&] { return standIn.requests(s("Ash"), Round::answer).size() > asked; }, 5000));
            whileMeeting();
            standIn.on(s("Ash"), Round::answer, {.text = ashAnswer});
            standIn.release(s("Ash"));
        }
        EXPECT_TRUE(waitUntil([&] { return !councilRun.councilQuestion(); }, 5000));
        return session.undelivered();
    }
    // A plan engine that drafts `plan` (none when absent) and counts stops.
    void withPlans(std::optional<PlanRecord> plan, bool stopWhileDrafting = false) {
        plans.stops = [this] { return stops; };
        plans.planFromDecision = [this, plan, stopWhileDrafting](
                                     QString question, QString,
                                     CouncilVerdict verdict) -> QCoro::Task<std::optional<PlanRecord>> {
            drafted << question + s(" → ") + verdict.answer;
            if (stopWhileDrafting)
                ++stops;
            co_return plan;
        };
        plans.whyNoPlan = [] { return s("nothing in the answer needs doing on the computer."); };
        plans.startPlan = [this](const QString& why) {
            started << why;
            return s("Started the plan: 1 step to go.");
        };
    }

    CouncilStandIn standIn;
    int done = 0;
    int booksOpened = 0;
    int stops = 0;
    QStringList drafted;
    QStringList started;
};

const QString kVerdictStart = s("[Council] Your council of 2 voices answered.");

TEST_F(CouncilRunFlow, WithoutAPlanEngineTheVerdictIsReportedRememberedAndNoPlanFollows) {
    const QStringList reports = ask(false);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[0].startsWith(kVerdictStart)) << reports[0].toStdString();
    EXPECT_EQ(reports[1], s("[Plan] No plan this time: ") + NotAvailable::plans());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(booksOpened, 1);
    // The debate reached the transcript as lines of thought.
    ASSERT_FALSE(session.transcript()->isEmpty());
    EXPECT_EQ(session.transcript()->first().text, s("Council of 2 · How do I back up my photos?"));
    EXPECT_EQ(session.transcript()->last().who.thought.kind, AvatarSession::Line::Thought::Kind::chosen);
    EXPECT_EQ(session.transcript()->last().text, s("Use rsync nightly. Test a restore each month."));
    // No fact is kept without a place to keep it; with Memories, the gist is.
    EXPECT_TRUE(Memories::read().entries.isEmpty());
    plans.remember = [](const QStringList& facts) { Memories::add(facts, std::nullopt); };
    ask(false);
    ASSERT_EQ(Memories::read().entries.size(), 1);
    EXPECT_EQ(Memories::read().entries[0].text,
              s("The council on \"How do I back up my photos?\": Use rsync nightly."));
}

TEST_F(CouncilRunFlow, TheDraftedPlanIsProposedOrStartedAsTheUserAskedAndTheAuditAllowed) {
    enum class Stop { never, whileMeeting, whileDrafting };
    struct Case {
        const char* what;
        bool carryOut;
        std::optional<PlanRecord> plan;
        Stop stop;
        QString report;
        bool starts;
    };
    const QString proposal =
        s("[Plan] A plan to carry out the council's answer is in your book: 2 steps, 1 of them "
          "needing Ada's OK along the way. Audit: Every step is concrete and testable.");
    const QString askHim = s(" Ask Ada whether to start it; call start_plan only after he says yes.");
    const QString stopped = s(" Ada said stop while it was drawn up, so it hasn't started.");
    const QList<Case> cases{
        {"no carry-out", false, planOf({step(), step(true)}), Stop::never, proposal + askHim, false},
        {"carried out", true, planOf({step(), step(true)}), Stop::never,
         s("[Plan] Ada asked you to get it done, so the plan has started: 2 steps, 1 of them needing Ada's "
           "OK along "
           "the way. Audit: Every step is concrete and testable. Progress shows in your book."),
         true},
        {"stopped while the council met", true, planOf({step(), step(true)}), Stop::whileMeeting,
         proposal + stopped + askHim, false},
        {"stopped while the plan was drafted", true, planOf({step(), step(true)}), Stop::whileDrafting,
         proposal + stopped + askHim, false},
        {"not approved", true, planOf({step(), step(true)}, 0, false), Stop::never,
         proposal +
             s(" Its audit didn't approve it, so it hasn't started even though he asked you to get it "
               "done.") +
             askHim,
         false},
        {"no plan", true, std::nullopt, Stop::never,
         s("[Plan] No plan this time: nothing in the answer needs doing on the computer."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        withPlans(c.plan, c.stop == Stop::whileDrafting);
        started.clear();
        const QStringList reports =
            ask(c.carryOut, c.stop == Stop::whileMeeting ? std::function<void()>([this] { ++stops; })
                                                         : std::function<void()>());
        ASSERT_GE(reports.size(), 2);
        EXPECT_TRUE(reports[reports.size() - 2].startsWith(kVerdictStart));
        EXPECT_EQ(reports.last(), c.report);
        EXPECT_EQ(started,
                  c.starts
                      ? QStringList{s("Started on its own: Ada asked for it to get done when he asked the "
                                      "council, and the plan audit approved it.")}
                      : QStringList{});
    }
    EXPECT_EQ(drafted.first(),
              s("How do I back up my photos? → Use rsync nightly. Test a restore each month."));
}

TEST_F(CouncilRunFlow, OneRunAtATimeAndAFailedMeetingFreesTheCouncil) {
    standIn.on(s("Ash"), Round::answer, {.text = s("Copy the photos with rsync."), .hold = true});
    EXPECT_FALSE(handlers.askCouncil(toolCall(s("ask_council"), {{s("question"), s("Backups?")}})).isError);
    EXPECT_EQ(
        handlers.askCouncil(toolCall(s("ask_council"), {{s("question"), s("Another one?")}})),
        (AvatarSession::ToolOutcome{s("The council is still on \"Backups?\"; its answer will arrive as a "
                                      "[Council] message. Ask again after that."),
                                    true, false}));
    ASSERT_TRUE(waitUntil([&] { return !standIn.requests(s("Ash"), Round::answer).isEmpty(); }, 5000));
    standIn.release(s("Ash"));
    ASSERT_TRUE(waitUntil([&] { return !councilRun.councilQuestion(); }, 5000));

    // A council of one cannot meet: the reason is a heading line and the report; the next ask is taken.
    writeCouncil(R"({"members": [{"name": "Ash", "url": "http://127.0.0.1:1/", "model": "m"}]})");
    const qsizetype before = session.undelivered().size();
    EXPECT_FALSE(handlers.askCouncil(toolCall(s("ask_council"), {{s("question"), s("Backups?")}})).isError);
    ASSERT_TRUE(waitUntil([&] { return !councilRun.councilQuestion(); }, 5000));
    const QString reason = s("The council needs at least two members in council.json.");
    EXPECT_EQ(session.transcript()->last().text, reason);
    EXPECT_EQ(session.transcript()->last().who, Who::mind({AvatarSession::Line::Thought::Kind::heading, {}}));
    EXPECT_EQ(session.undelivered().mid(before),
              QStringList{s("[Council] The council couldn't meet: ") + reason});
    EXPECT_FALSE(handlers.askCouncil(toolCall(s("ask_council"), {{s("question"), s("Backups?")}})).isError);
}

} // namespace
