// A started plan carried out: work jobs on the fake `claude`, independent read-only checks on the fake
// `codex`, retries, pauses, the OK gate, stopping, and the final audit through the council stand-in.

#include "PlansEngineSupport.h"
#include "PlimMac/Plans/FinalAudit.h"
#include "PlimMac/Plans/Memories.h"
#include "PlimMac/Plans/StepChecks.h"
#include "testing/AwaitTask.h"

using namespace plans_test;
using namespace std::chrono_literals;

namespace {

const QString kId = QStringLiteral("plan-20260302-174509");
// The text after FINDING: travels on: a passing one follows the step's title in the progress
// lines, and a failing one is also handed to the next attempt.
const QString kPass = QStringLiteral("VERDICT: PASS\nFINDING: it is there.");
const QString kFail = QStringLiteral("VERDICT: FAIL\nFINDING: nothing there.");

// Tests set the engines' scripts first, then call start, then wait with eventually until statusIs
// holds. What happened is then read from shown (the progress lines), told (the [Plan] messages),
// the current plan and the audit log. Limits and polls follow a clock the tests advance
// themselves, so nothing here waits for them in real time.
class PlanRunner : public PlansEngineTest {
public:
    void SetUp() override {
        PlansEngineTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        for (const char* name : {"Ada", "Brin", "Cato"}) {
            ASSERT_TRUE(council.add(QLatin1String(name)));
            // Each voice starts with an empty answer. A test that needs a real one sets it later;
            // without one the final audit ends with no voice having answered, which the test of a
            // second try relies on.
            council.on(QLatin1String(name), Round::other, {});
        }
        writeCouncil();
    }

    // The work job's answers (claude's runs) and the checks' (codex's runs), in order.
    void work(std::initializer_list<QString> scripts) {
        // Scripts are numbered by the engine's own runs, from 1. Numbering starts over at each
        // call, so one call has to give the scripts for the whole test. Where claude also does the
        // checks, its list holds both kinds in the order they run.
        int run = 0;
        for (const QString& script : scripts)
            engines.setScript(QStringLiteral("claude"), script, ++run);
    }
    void checks(std::initializer_list<QString> scripts) {
        // Counted apart from claude's runs, so the second check is run 2 here however many work
        // jobs came before it.
        int run = 0;
        for (const QString& script : scripts)
            engines.setScript(QStringLiteral("codex"), script, ++run);
    }

    // Saves `p` (proposed unless given otherwise), makes the engine and starts the plan.
    QString start(PlanRecord p) {
        // Saved before the engine is made, because startPlan is given no plan: the engine has to
        // find it among the files.
        EXPECT_TRUE(files.save(p));
        makePlans();
        return plans->startPlan(QStringLiteral("Ada said to go ahead."));
    }

    // Dereferences without a check, so a plan has to be loaded, as it is after start. statusIs
    // tests for that itself.
    [[nodiscard]] const PlanRecord& current() const { return *plans->current(); }
    // Asks for more than the status: the run must have ended too. Waiting for the status alone
    // could let a test read shown or told before the run has added its last lines.
    [[nodiscard]] bool statusIs(PlanStatus status) const {
        return plans->current() && plans->current()->status == status && !plans->working();
    }
    // The prompt the n-th (1-based) run of `engine` received.
    [[nodiscard]] QString promptOf(const char* engine, int run) const {
        const auto runs = engines.runs(QLatin1String(engine));
        // A run that did not happen gives a text no expected prompt matches, so the test reports a
        // failure instead of reading past the end of the list.
        if (runs.size() < run)
            return QStringLiteral("<no such run>");
        const auto& r = runs.at(run - 1);
        // claude gets its prompt as the last argument, codex on standard input.
        return QLatin1String(engine) == QLatin1String("claude") ? r.argv.last() // after "--"
                                                                : QString::fromUtf8(r.standardInput);
    }
};

PlanRecord twoSteps(bool secondNeedsOk = false) {
    PlanRecord p =
        plan(kId, PlanStatus::proposed,
             {step(QStringLiteral("Find the NAS")), step(QStringLiteral("Copy the files"), secondNeedsOk)});
    // With Ada as planner and Brin as reviewer, Cato is the voice left for the final audit.
    p.reviewer = QStringLiteral("Brin");
    return p;
}

TEST_F(PlanRunner, StepsRunAndAreCheckedIndependentlyThenTheAuditCompletesThePlan) {
    installEngines();
    work({claudeSays(QStringLiteral("Found it.\nEVIDENCE: ping attic.local")),
          claudeSays(QStringLiteral("Copied.\nEVIDENCE: ls"))});
    checks({codexSays(kPass), codexSays(QStringLiteral("VERDICT: PASS\nFINDING: 12 files copied."))});
    council.on(
        QStringLiteral("Cato"), Round::other,
        {.text = QStringLiteral(R"({"complete": true, "gaps": [], "summary": "The NAS holds the files."})")});
    // The text comes back before the first step has run, so it speaks of what is still to go.
    EXPECT_EQ(
        start(twoSteps()),
        QStringLiteral(
            "Started the plan: 2 steps to go. Each step is done on his Mac, then checked separately, and "
            "the whole record is audited at the end. Progress shows in your book; a [Plan] message "
            "comes if it needs the user or when it's finished."));
    EXPECT_EQ(openings, 1);
    EXPECT_TRUE(plans->isRunning(kId));
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::complete); }));

    // Each step that passes at once gives three lines: work, check and result, with the checker's
    // finding after the title. The audit adds its own two once the last step has passed.
    EXPECT_EQ(shown,
              words({"# Starting the plan.", "1 Working: Find the NAS", "… Checking: Find the NAS",
                     "✓ Verified: Find the NAS. it is there.", "2 Working: Copy the files",
                     "… Checking: Copy the files", "✓ Verified: Copy the files. 12 files copied.",
                     "# Every step passed its check. Auditing the whole record…",
                     "# Done and verified · 2 of 2 steps · audited by Cato. The NAS holds the files."}));
    // A run without trouble sends one message, at its end. The steps in between appear in shown
    // alone.
    EXPECT_EQ(told, QStringList{
                        QStringLiteral("[Plan] Complete: every step passed an independent check and Cato's "
                                       "final audit agrees. The NAS holds the files. Tell the user it's done "
                                       "and what proves it.")});
    EXPECT_EQ(current().outcome, QStringLiteral("The NAS holds the files."));
    // An audit that reaches a verdict counts as a round, also when the verdict is complete.
    EXPECT_EQ(current().rounds, 1);
    EXPECT_EQ(current().steps.at(0).report, QStringLiteral("Found it.\nEVIDENCE: ping attic.local"));
    EXPECT_EQ(current().steps.at(0).attempts, 1);
    // The plan read back from disk has to equal the one in memory, so the last change was saved as
    // well.
    EXPECT_EQ(files.loadNewestPlan(), current());
    EXPECT_EQ(auditEvents(kId),
              words({"started", "working", "worked", "checked", "working", "worked", "checked", "audited"}));
    // The eighth event in the list above is audited, at index 7. Its line names the voice, the
    // verdict and the summary.
    EXPECT_TRUE(auditLines(kId).at(8 - 1).contains(R"("detail":"Cato: complete. The NAS holds the files.")"));

    // The work job got the worker prompt; the check ran fresh and read-only, without the web.
    EXPECT_TRUE(promptOf("claude", 1)
                    .startsWith(QStringLiteral("You are carrying out step 1 of 2 of a plan the user "
                                               "approved.\n")));
    EXPECT_TRUE(promptOf("codex", 1).startsWith(QStringLiteral("Check, without changing anything")));
    EXPECT_TRUE(promptOf("codex", 1)
                    .contains(QStringLiteral("What the worker says it did: Found it.\nEVIDENCE: ping")));
    // Nothing in the step's title or check calls for the web, so the checking engine is started
    // with its search off.
    EXPECT_TRUE(engines.runs(QStringLiteral("codex"))
                    .first()
                    .argv.contains(QStringLiteral("web_search=\"disabled\"")));
    // The final audit asked neither the planner nor the reviewer.
    EXPECT_TRUE(council.requests(QStringLiteral("Ada")).isEmpty());
    EXPECT_TRUE(council.requests(QStringLiteral("Brin")).isEmpty());
    ASSERT_EQ(council.requests(QStringLiteral("Cato")).size(), 1);
    EXPECT_EQ(council.requests(QStringLiteral("Cato")).first().system, FinalAudit::prompt());
    // Facts remembered with the plan's id.
    const auto memories = Memories::read().entries;
    // The one entry is made from the plan's decision and carries the plan's id.
    ASSERT_EQ(memories.size(), 1);
    EXPECT_EQ(memories.first().text,
              QStringLiteral("Done and verified: Yes: back up every Sunday to the NAS."));
    EXPECT_EQ(memories.first().plan, kId);
    EXPECT_FALSE(plans->working());
    EXPECT_EQ(plans->planJob(), std::nullopt);
}

TEST_F(PlanRunner, AFailedCheckIsTriedOnceMoreWithTheFinding) {
    installEngines();
    // The second report is 3001 characters long and is kept as 2999 plus an ellipsis, 3000 in all.
    work({claudeSays(QStringLiteral("Done.")), claudeSays(QString(3001, QLatin1Char('r')))});
    checks({codexSays(kFail), codexSays(kPass)});
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::stopped); })); // the audit has no voice to ask
    // Skips the opening line and takes the six that belong to the two attempts. The second one
    // starts with Trying again instead of Working.
    EXPECT_EQ(shown.mid(1, 6),
              words({"1 Working: Find the NAS", "… Checking: Find the NAS",
                     "✗ Didn't pass its check: nothing there.", "1 Trying again: Find the NAS",
                     "… Checking: Find the NAS", "✓ Verified: Find the NAS. it is there."}));
    // The finding of the failed check goes into the next prompt, so the second try is told what to
    // fix.
    EXPECT_TRUE(promptOf("claude", 2)
                    .contains(QStringLiteral("\nYour last attempt didn't pass that check. What the "
                                             "checker found: nothing there. Fix it.\n")));
    const PlanStep& s = current().steps.first();
    EXPECT_EQ(s.attempts, 2);
    EXPECT_EQ(s.report, QString(2999, QLatin1Char('r')) + QChar(0x2026));
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] Every step passed its independent check, but the final audit "
                             "couldn't run (no voice answered), so the plan isn't complete yet. It's "
                             "paused. Tell the user; start_plan runs the audit again."));
    // An audit that no voice answered is no round, so the next one still counts as the first.
    EXPECT_EQ(current().rounds, 0);
}

TEST_F(PlanRunner, AStepThatFailsTwiceWaitsAndStartingAgainResetsIt) {
    installEngines();
    work({claudeSays(QStringLiteral("Done.")), claudeSays(QStringLiteral("Done again."))});
    checks({codexSays(kFail), codexSays(kFail)});
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    // Two failed checks leave the plan waiting for the user's decision. Runs that pause without a
    // verdict on the step end as stopped instead, as the next test shows.
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::waiting); }));
    EXPECT_EQ(current().steps.first().status, StepStatus::failed);
    EXPECT_EQ(shown.last(), QStringLiteral("✗ Still not passing after a second try: nothing there."));
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] Step 1 (Find the NAS) failed its independent check twice: nothing "
                             "there. The plan is paused. Tell the user plainly what's blocking it and ask "
                             "what he wants to do; start_plan tries that step again."));
    EXPECT_EQ(PlanBoard::planCard(current()).status, QStringLiteral("Waiting"));

    EXPECT_TRUE(plans->startPlan(QStringLiteral("again"))
                    .startsWith(QStringLiteral("Started the plan: 1 step to go.")));
    // Read right after startPlan, before the event loop has begun the new run, so the reset itself
    // is seen: the failed step is pending again and has both tries back.
    EXPECT_EQ(current().steps.first().status, StepStatus::pending);
    EXPECT_EQ(current().steps.first().attempts, 0);
}

TEST_F(PlanRunner, AnAttemptWithoutAVerdictIsTakenBackAndThePlanPauses) {
    struct Case {
        const char* why;
        QString work;
        QString check;
        const char* reason;
        const char* condition;
    };
    // A passing verdict followed by a failed turn. How the run ended outweighs what it said, so
    // this verdict does not count.
    const QString failedCheck =
        codexSays(kPass) + outLine(QStringLiteral(R"({"type":"turn.failed","error":{"message":"x"}})"));
    // In the last case the worker hands over to the user, so no check is expected and its script
    // is empty. The condition differs there too: the plan goes on once the user has done his part,
    // not when he merely says so.
    const Case cases[] = {
        {"no clear verdict", claudeSays(QStringLiteral("Done.")), codexSays(QStringLiteral("Looks fine.")),
         "the independent check gave no clear verdict", "he says to carry on"},
        {"the check failed, though its answer passes", claudeSays(QStringLiteral("Done.")), failedCheck,
         "the independent check didn't finish", "he says to carry on"},
        {"the worker hands over", claudeSays(QStringLiteral("Almost.\nHANDOFF: Sign in to the NAS")),
         QString(), "the helper needs the user to do something first: Sign in to the NAS",
         "he says he has done it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from cleared storage, and the plans folder and the council are written
        // again before the engine is made. Without this, a case could pick up the plan saved by
        // the one before it.
        clearApplicationSupport();
        files.makeFolder();
        writeCouncil();
        told.clear();
        // The records of earlier runs go too. The scripts are set for run 1, so the next run has
        // to count as the first.
        QFile::remove(engines.folder() + QStringLiteral("/claude.runs"));
        QFile::remove(engines.folder() + QStringLiteral("/codex.runs"));
        installEngines();
        work({c.work});
        checks({c.check});
        start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
        ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::stopped); }));
        const PlanStep& s = current().steps.first();
        EXPECT_EQ(s.status, StepStatus::pending);
        // The attempt is taken back because it gave no verdict on the step, which therefore still
        // has both tries when the plan goes on.
        EXPECT_EQ(s.attempts, 0);
        // told is emptied at the start of each case, so a size of one means that this case sent a
        // single message.
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().startsWith(QStringLiteral("[Plan] The plan paused because ") +
                                            QLatin1String(c.reason)))
            << told.first().toStdString();
        EXPECT_TRUE(told.first().endsWith(QStringLiteral(". Tell the user, and call start_plan only when ") +
                                          QLatin1String(c.condition) + QLatin1Char('.')));
        EXPECT_EQ(auditEvents(kId).last(), QStringLiteral("paused"));
    }
}

// Whether a check needs the web is read from what the step must show (its title, when it is done, its
// check), never from the work: a step whose work names a web address is checked without the web.
TEST_F(PlanRunner, ACheckThatNeedsTheWebCannotStartWithoutTheBackupEngine) {
    // codex is left out, so claude does the checks as well. Its runs are the work on step 1, the
    // check of step 1 and the work on step 2, which is the order of the scripts.
    engines.install(QStringLiteral("claude"));
    work({claudeSays(QStringLiteral("Wrote them.")), claudeSays(kPass),
          claudeSays(QStringLiteral("Updated."))});
    PlanStep notWeb = step(QStringLiteral("Write notes"));
    notWeb.work = QStringLiteral("Copy https://example.org into notes.txt");
    // Here the title itself speaks of a website, which is enough for the check to need the web.
    PlanStep web = step(QStringLiteral("Update the website footer"));
    start(plan(kId, PlanStatus::proposed, {notWeb, web}));
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::stopped); }));
    EXPECT_EQ(current().steps.at(0).status, StepStatus::passed) << "checked by the main engine, offline";
    EXPECT_TRUE(promptOf("claude", 2).startsWith(QStringLiteral("Check, without changing anything")));
    // The work was done, but no check could follow, so the attempt is taken back.
    EXPECT_EQ(current().steps.at(1).attempts, 0);
    EXPECT_EQ(engines.runs(QStringLiteral("claude")).size(), 3) << "the web step's check never ran";
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] The plan paused because the independent check couldn't start. Tell "
                             "the user, and call start_plan only when he says to carry on."));
}

TEST_F(PlanRunner, StoppingThePlanStopsOnlyItsOwnJobAndTakesTheAttemptBack) {
    installEngines();
    // This script keeps the engine running until it is stopped, so the test can act in the middle
    // of a step.
    work({QStringLiteral("wait\n")});
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    ASSERT_TRUE(eventually([&] { return hands->job() != nullptr; }));
    // The plan keeps the number of the job it started. The helper can also hold a job of the
    // user's, so having a job does not make it the plan's.
    EXPECT_EQ(plans->planJob(), hands->job()->number);
    EXPECT_EQ(current().steps.first().status, StepStatus::working);
    EXPECT_EQ(
        plans->stopPlan(),
        QStringLiteral("Stopped the plan. start_plan picks it up again from the first unfinished step."));
    // Set back at once, while the stopped job may still be ending. The wait that follows is for
    // the job itself.
    EXPECT_EQ(current().steps.first().status, StepStatus::pending);
    EXPECT_EQ(current().steps.first().attempts, 0);
    ASSERT_TRUE(eventually([&] { return hands->job() == nullptr && !plans->working(); }));
    EXPECT_EQ(shown.last(), QStringLiteral("# Plan stopped."));
    EXPECT_TRUE(told.isEmpty()); // no pause: the job's end is dropped
    EXPECT_EQ(auditEvents(kId), words({"started", "working", "stopped"}));
    EXPECT_EQ(plans->stopPlan(), QStringLiteral("No plan is running."));
    // The call that found no plan running is counted too.
    EXPECT_EQ(plans->stops(), 2);

    // A job that is not the plan's own keeps running.
    ASSERT_FALSE(
        hands->run(QStringLiteral("user work"), std::nullopt, std::nullopt, false, false, false, {}).isError);
    // No plan is running at this point, so the call must leave the user's job alone.
    plans->stopPlan();
    EXPECT_TRUE(hands->job());
    hands->stop();
    // Waits until the job is gone, so that it does not outlast the test.
    ASSERT_TRUE(eventually([&] { return hands->job() == nullptr; }));
}

// Stop, then start again at once while the stopped step's job is still ending: the end of the stopped run
// changes nothing, and the plan started again runs the step afresh to the end.
TEST_F(PlanRunner, StartingAgainWhileTheStoppedJobEndsKeepsTheNewRun) {
    installEngines();
    // Run 1 is the attempt that gets stopped, run 2 the fresh one.
    work({QStringLiteral("wait\n"), claudeSays(QStringLiteral("Found it."))});
    checks({codexSays(kPass)});
    council.on(
        QStringLiteral("Cato"), Round::other,
        {.text = QStringLiteral(R"({"complete": true, "gaps": [], "summary": "The NAS is found."})")});
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    // The step's engine has started (its script is the first run's).
    ASSERT_TRUE(eventually([&] { return engines.runs(QStringLiteral("claude")).size() == 1; }));
    plans->stopPlan();
    // The case depends on this overlap. Had the old job already ended, the new run would have no
    // late ending to tell apart from its own.
    ASSERT_TRUE(hands->job()) << "the stopped job is still ending";
    EXPECT_TRUE(plans->startPlan(QStringLiteral("Ada said to go on.")).startsWith(QStringLiteral("Started")));

    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::complete); }))
        << shown.join(u'|').toStdString() << " / " << told.join(u'|').toStdString();
    // Taking the old job's end for the new run's would pause the plan, and that would show as a
    // message here.
    for (const QString& report : std::as_const(told))
        EXPECT_FALSE(report.contains(QStringLiteral("paused"))) << report.toStdString();
    // One attempt, not two: the stopped one was taken back before the new one was counted.
    EXPECT_EQ(current().steps.first().attempts, 1);
    // started and working come twice but worked once, because the stopped job leaves no result in
    // the log.
    EXPECT_EQ(auditEvents(kId), words({"started", "working", "stopped", "started", "working", "worked",
                                       "checked", "audited"}));
}

TEST_F(PlanRunner, AStepWhoseJobNeverEndsIsStoppedAtTheLimitAndThePlanPauses) {
    installEngines();
    work({QStringLiteral("wait\n")});
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    ASSERT_TRUE(eventually([&] { return hands->job() != nullptr; }));
    // Moves the clock to the limit in one step, while the engine's script is still waiting.
    clock.advance(Plans::kJobLimit);
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::stopped); }));
    // The same text as for a job stopped by hand in a later test. The attempt is again taken back,
    // so running into the limit does not use up a try.
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] The plan paused because the step was stopped before it finished. Tell "
                             "the user, and call start_plan only when he says to carry on."));
    EXPECT_EQ(current().steps.first().attempts, 0);
}

TEST_F(PlanRunner, AStepWaitsForABusyHelperAndAStopEndsTheWait) {
    installEngines();
    work({QStringLiteral("wait\n")});
    // Takes the helper before the plan starts, so the plan's step finds it busy.
    ASSERT_FALSE(
        hands->run(QStringLiteral("user work"), std::nullopt, std::nullopt, false, false, false, {}).isError);
    // The user's engine has started (a loaded machine may take a while to start it).
    ASSERT_TRUE(eventually([&] { return engines.runs(QStringLiteral("claude")).size() == 1; }));
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    // The run begins from the event loop and goes straight to its wait for the helper.
    ASSERT_TRUE(eventually([&] { return plans->working(); }));
    // Three polls pass with the helper still busy. The run stays in its wait and neither gives up
    // nor starts the step.
    clock.advance(Plans::kBusyPoll * 3);
    EXPECT_TRUE(plans->working());
    EXPECT_EQ(current().steps.first().status, StepStatus::pending); // not started beside the user's job
    plans->stopPlan();
    // The wait notices the stop at its next poll, so one more poll has to pass before the run is
    // over.
    clock.advance(Plans::kBusyPoll);
    EXPECT_FALSE(plans->working());
    EXPECT_EQ(shown, words({"# Starting the plan.", "# Plan stopped."}));
    // The one run is the user's. The plan's step started none.
    EXPECT_EQ(engines.runs(QStringLiteral("claude")).size(), 1);
    hands->stop();
    ASSERT_TRUE(eventually([&] { return hands->job() == nullptr; }));
}

TEST_F(PlanRunner, ARunAskedForDuringARunIsRememberedAndDroppedWhenThePlanNoLongerRuns) {
    installEngines();
    work({QStringLiteral("wait\n")});
    start(plan(kId, PlanStatus::proposed, {step(QStringLiteral("Find the NAS"))}));
    ASSERT_TRUE(eventually([&] { return hands->job() != nullptr; }));
    // A second run cannot go beside the first, so the request is kept as a flag for when the first
    // one ends.
    plans->run(kId);
    EXPECT_TRUE(plans->runAgain());
    hands->stop(); // the step's job ends stopped: the plan pauses
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::stopped); }));
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] The plan paused because the step was stopped before it finished. Tell "
                             "the user, and call start_plan only when he says to carry on."));
    // By the end of the run the plan is stopped, so the request is dropped. Kept, it would start
    // the plan again right after telling the user that it is paused.
    EXPECT_FALSE(plans->runAgain());
    // Gives a queued run the chance to begin, so that the check below would catch it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(plans->working());
}

// The final audit's outcomes, on plans whose steps have all passed.
class FinalAuditRun : public PlanRunner {
protected:
    // The step has already passed, so a run goes straight to the audit and the tests need no
    // engine scripts. rounds is the number of audits already counted: with 0 the next one is the
    // first, with 1 it is a later one.
    PlanRecord passedPlan(int rounds = 0) {
        PlanRecord p = plan(kId, PlanStatus::proposed,
                            {step(QStringLiteral("Find the NAS"), false, StepStatus::passed)});
        p.reviewer = QStringLiteral("Brin");
        p.rounds = rounds;
        p.remember = words({"The NAS is attic."});
        return p;
    }
    // Takes the place of the empty answer Cato was given in SetUp, so it has to be called before
    // start.
    void catoSays(const QString& text) { council.on(QStringLiteral("Cato"), Round::other, {.text = text}); }
};

TEST_F(FinalAuditRun, AFirstAuditWithGapsAddsOneStepThatWaitsForTheOk) {
    catoSays(QStringLiteral(R"({"complete": false, "gaps": ["No PDF.", "No checksum."], "summary": ""})"));
    start(passedPlan());
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::waiting); }));
    // The audit counts although it found gaps. The next one is then a later audit, which adds no
    // further step, so the plan cannot go on growing.
    EXPECT_EQ(current().rounds, 1);
    ASSERT_EQ(current().steps.size(), 2);
    // The expected step is built from the same two gaps. Its status is set by hand because by now
    // the engine has moved the step on to wait for the OK.
    PlanStep gap = FinalAudit::gapStep(words({"No PDF.", "No checksum."}));
    gap.status = StepStatus::waiting;
    EXPECT_EQ(current().steps.at(1), gap);
    EXPECT_TRUE(shown.contains(
        QStringLiteral("✗ The audit found gaps, so there's one more step: No PDF. No checksum.")));
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] Step 2 of 2 needs the user's OK before it runs: Close the gaps the "
                             "audit found. What it would do: No PDF. No checksum. Ask him plainly. Only if "
                             "he says yes, call confirm_plan_step with step 2 and what he agreed to."));
    EXPECT_EQ(auditEvents(kId), words({"started", "audited", "gaps", "waiting"}));
}

TEST_F(FinalAuditRun, ALaterAuditOrOneWithoutGapsLeavesThePlanIncomplete) {
    struct Case {
        int rounds;
        const char* reply;
        const char* outcome;
    };
    // In the first case a round has already been counted, so the gap becomes the outcome and not
    // another step. In the second the text "true" is not taken as a yes, and with no gaps to name,
    // a stock sentence serves as the outcome.
    const Case cases[] = {
        {1, R"({"complete": false, "gaps": ["Still no PDF."]})", "Still no PDF."},
        {0, R"({"complete": "true", "gaps": []})",
         "Cato's final audit says it isn't complete but doesn't say what's missing."},
    };
    for (const Case& c : cases) {
        // Clears away the plan saved by the case before, then writes the council again for the
        // next engine.
        clearApplicationSupport();
        files.makeFolder();
        writeCouncil();
        catoSays(QLatin1String(c.reply));
        start(passedPlan(c.rounds));
        ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::incomplete); }));
        EXPECT_EQ(current().outcome, QLatin1String(c.outcome));
        EXPECT_EQ(current().steps.size(), 1);
        EXPECT_EQ(shown.last(), QStringLiteral("# Not complete: ") + QLatin1String(c.outcome));
        EXPECT_EQ(told.last(),
                  QStringLiteral("[Plan] The final audit says the plan isn't complete: ") +
                      QLatin1String(c.outcome) +
                      QStringLiteral(" Tell the user plainly and ask how he wants to finish it."));
    }
}

TEST_F(FinalAuditRun, AnUnreadableAuditStopsThePlanWithoutCountingARound) {
    // The answer sounds like a yes but holds no JSON, so it is treated as unreadable and neither
    // completes the plan nor marks it incomplete.
    catoSays(QStringLiteral("Looks complete to me."));
    start(passedPlan());
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::stopped); }));
    EXPECT_EQ(current().rounds, 0);
    EXPECT_EQ(shown.last(),
              QStringLiteral("# Every step passed its check, but the final audit couldn't run, so the plan "
                             "isn't complete yet."));
    EXPECT_TRUE(auditLines(kId).last().contains(
        R"("detail":"The final audit couldn't run: no voice gave a readable answer.","event":"audited")"));
}

TEST_F(FinalAuditRun, APlanStoppedDuringTheAuditKeepsOnlyTheLogLine) {
    // hold keeps the answer back until release, so the plan can be stopped while the request is
    // open.
    council.on(QStringLiteral("Cato"), Round::other,
               {.text = QStringLiteral(R"({"complete": true, "summary": "Done."})"), .hold = true});
    start(passedPlan());
    ASSERT_TRUE(eventually([&] { return !council.requests(QStringLiteral("Cato")).isEmpty(); }));
    plans->stopPlan();
    council.release(QStringLiteral("Cato"));
    ASSERT_TRUE(eventually([&] { return !plans->working(); }));
    // The answer says complete but arrives after the stop, so the status and the rounds stay as
    // they were and no fact is remembered. The audited event is still logged, after stopped.
    EXPECT_EQ(current().status, PlanStatus::stopped);
    EXPECT_EQ(current().rounds, 0);
    EXPECT_EQ(auditEvents(kId), words({"started", "stopped", "audited"}));
    EXPECT_TRUE(Memories::read().entries.isEmpty());
}

// The engine going (the app quitting) during the audit ends the run: its council request is aborted and
// nothing is left waiting on the clock.
TEST_F(FinalAuditRun, AnEngineDestroyedDuringTheAuditEndsItsRequest) {
    council.on(QStringLiteral("Cato"), Round::other,
               {.text = QStringLiteral(R"({"complete": true, "summary": "Done."})"), .hold = true});
    start(passedPlan());
    ASSERT_TRUE(eventually([&] { return !council.requests(QStringLiteral("Cato")).isEmpty(); }));
    // The held answer is not released in this test, so the connection can close only because the
    // engine's end drops the request.
    plans.reset();
    EXPECT_TRUE(eventually([&] { return council.connectionCount(QStringLiteral("Cato")) == 0; }));
    // A timer left on the clock could later call into an engine that no longer exists.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(FinalAuditRun, ACompletePlanSwitchesItsRoutinesOnAndRemembersItsFacts) {
    // The number 1 counts as a yes, unlike the text "true" in an earlier test. No summary is
    // given, which is why the texts expected below have a space with nothing after it, or two in a
    // row.
    catoSays(QStringLiteral(R"({"complete": 1})"));
    PlanRecord p = passedPlan();
    PlanRoutine weekly;
    // Neither active nor plan is set on this routine. Both are filled in when the plan completes.
    weekly.id = QStringLiteral("R-1");
    weekly.title = QStringLiteral("Check the backup");
    weekly.work = QStringLiteral("Look at the newest copy");
    weekly.everyDays = 7;
    weekly.runsLeft = 8;
    // Due at once if it were kept. Switching the routine on moves its first run one interval
    // ahead, here to 7 days from now.
    weekly.nextRun = clock.now();
    p.routines = {weekly};
    // Of these 300 characters 239 are remembered, followed by an ellipsis, so the decision takes
    // up 240.
    p.decision = QString(300, QLatin1Char('d'));
    start(p);
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::complete); }));
    ASSERT_EQ(plans->routines().size(), 1);
    EXPECT_TRUE(plans->routines().first().active);
    EXPECT_EQ(plans->routines().first().plan, kId);
    const QString first = PlanRecords::dateText(clock.now() + 7 * 24h);
    // The last three lines are compared. The routine's line is added apart because its date is
    // worked out from the test clock.
    EXPECT_EQ(
        shown.mid(shown.size() - 3),
        words({"# Done and verified · 1 of 1 steps · audited by Cato. ", "✎ Remembered: The NAS is attic."})
            << QStringLiteral("↻ Routine Check the backup, every week, 8 times, first on ") + first);
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] Complete: every step passed an independent check and Cato's final "
                             "audit agrees.  Routines now running: Check the backup (every week, 8 "
                             "times). Tell the user it's done and what proves it."));
    QStringList facts;
    for (const auto& e : Memories::read().entries)
        facts << e.text;
    // The decision is remembered first, then the plan's own facts in their order.
    EXPECT_EQ(facts, QStringList({QStringLiteral("Done and verified: ") + QString(239, QLatin1Char('d')) +
                                      QChar(0x2026),
                                  QStringLiteral("The NAS is attic.")}));
    EXPECT_EQ(auditEvents(kId), words({"started", "audited", "routine on"}));
}

// The whole road on the manual clock: a council decision is drafted and audited into a proposed plan,
// started, its first step passes, its second waits for the OK given on the work board, passes too, the
// final audit completes the plan and its routine is switched on and later runs.
TEST_F(PlanRunner, FromACouncilDecisionToARunningRoutine) {
    // With a name set, the messages say Ada where the other tests expect the user.
    Platform::Defaults::standard().setString(QStringLiteral("yourName"), QStringLiteral("Ada"));
    installEngines();
    // Ada's answer is the draft. Its second step asks for confirmation, which is what makes the
    // plan wait after step 1.
    council.on(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral(R"({"steps": [
        {"title": "Find the NAS", "do": "Look for attic.local", "done_when": "Its address is known",
         "check": "ping attic.local", "needs_confirmation": false},
        {"title": "Copy the photos", "do": "Copy ~/Pictures to attic", "done_when": "The copy exists",
         "check": "List the copy", "needs_confirmation": true}],
      "routines": [{"title": "Check the copy", "do": "Count the files on attic", "done_when": "Counted",
                    "every_days": 1, "times": 2}],
      "remember": ["Photos are copied to attic."]})")});
    // The review of the draft. This approval is what the drafted plan later reports as checked by
    // Brin.
    council.on(QStringLiteral("Brin"), Round::other,
               {.text = QStringLiteral(R"({"approved": true, "problems": []})")});
    council.on(
        QStringLiteral("Cato"), Round::other,
        {.text = QStringLiteral(R"({"complete": true, "gaps": [], "summary": "The photos are on attic."})")});
    work({claudeSays(QStringLiteral("attic.local is 10.0.0.4.\nEVIDENCE: ping")),
          claudeSays(QStringLiteral("Copied 120 photos.\nEVIDENCE: rsync"))});
    // The first two answers check the two steps. The last two belong to the routine: a report of
    // its work, then the verdict on it.
    checks({codexSays(QStringLiteral("VERDICT: PASS\nFINDING: attic answers.")),
            codexSays(QStringLiteral("VERDICT: PASS\nFINDING: 120 photos on attic.")),
            codexSays(QStringLiteral("120 photos.\nEVIDENCE: ls")),
            codexSays(QStringLiteral("VERDICT: PASS\nFINDING: 120 files."))});
    makePlans();

    Council::Verdict decision;
    decision.winner = QStringLiteral("Ada");
    decision.answer = QStringLiteral("Copy the photos to the NAS and check the copy daily.");
    // The roles follow the standings: Ada won and drafts, Brin comes next and reviews, and Cato is
    // left for the final audit.
    decision.standings = {
        {QStringLiteral("Ada"), 1.0}, {QStringLiteral("Brin"), 0.5}, {QStringLiteral("Cato"), 0.2}};
    // Drafting is asynchronous and asks two voices in turn, so the test waits for its result
    // before starting the plan.
    const auto drafted = tavrin::testing::awaitTask(
        plans->planFromDecision(QStringLiteral("Where should the photos live?"), QString(), decision));
    ASSERT_TRUE(drafted);
    EXPECT_EQ(drafted->status, PlanStatus::proposed);
    EXPECT_EQ(drafted->audit, QStringLiteral("checked by Brin: approved"));

    EXPECT_TRUE(plans->startPlan(QStringLiteral("Ada said to go ahead."))
                    .startsWith(QStringLiteral("Started the plan: 2 steps")));
    // Step 1 has passed by now and the run has ended. Nothing more happens until the OK is given.
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::waiting); }));
    EXPECT_EQ(told.last(),
              QStringLiteral("[Plan] Step 2 of 2 needs Ada's OK before it runs: Copy the photos. What it "
                             "would do: Copy ~/Pictures to attic Ask him plainly. Only if he says yes, "
                             "call confirm_plan_step with step 2 and what he agreed to."));

    // The OK from the work board, by the approval's plan, step and fingerprint.
    const auto board = plans->loadRecent(6);
    ASSERT_EQ(board.approvals.size(), 1u);
    const WorkBoardState::Approval approval = board.approvals.front();
    EXPECT_EQ(approval.step, 2);
    // The board counts steps from 1 and the plan from 0, so step 2 of the approval is index 1. The
    // approval's fingerprint is passed along here and with the OK.
    ASSERT_EQ(plans->waitingStepIndex(approval.plan, approval.step, approval.fingerprint), 1);
    EXPECT_EQ(
        plans->confirmStep(QStringLiteral("Approved on the work board"), approval.step, approval.fingerprint),
        QStringLiteral("Step 2 is running now with his OK."));
    ASSERT_TRUE(eventually([&] { return statusIs(PlanStatus::complete); }));

    EXPECT_EQ(current().steps.at(1).confirmed, QStringLiteral("Approved on the work board"));
    // The words of the OK reach the worker's prompt, under the name set at the start.
    EXPECT_TRUE(
        promptOf("claude", 2).contains(QStringLiteral("\nAda confirmed: Approved on the work board\n")));
    EXPECT_TRUE(told.last().startsWith(
        QStringLiteral("[Plan] Complete: every step passed an independent check and "
                       "Cato's final audit agrees. The photos are on attic. Routines now "
                       "running: Check the copy (every day, 2 times).")));
    // Lines and events stand in the same order, so the position of the event finds its line. That
    // line has to carry the fingerprint the OK was given with.
    const auto confirmed =
        auditLines(drafted->id).at(auditEvents(drafted->id).indexOf(QStringLiteral("confirmed")));
    const QByteArray fingerprint = QByteArray(R"("fingerprint":")") + approval.fingerprint.toUtf8() + '"';
    EXPECT_TRUE(confirmed.contains(fingerprint));
    // waiting and confirmed stand between the check of step 1 and the work on step 2, so step 2
    // did not begin before the OK.
    EXPECT_EQ(auditEvents(drafted->id),
              words({"proposed", "started", "working", "worked", "checked", "waiting", "confirmed", "working",
                     "worked", "checked", "audited", "routine on"}));
    // Loaded again, because the first board shows the plan as it was before the OK.
    const auto board2 = plans->loadRecent(6);
    EXPECT_EQ(board2.sent.size(), 1u);
    EXPECT_EQ(board2.orders.front().status, QStringLiteral("Done"));
    ASSERT_EQ(board2.reminders.size(), 1u);

    // A day later the routine falls due and runs through the helper with its check.
    clock.advance(24h);
    // The message says verified, so the routine's check has passed too, using the last two codex
    // answers.
    ASSERT_TRUE(eventually(
        [&] { return told.last().startsWith(QStringLiteral("[Routine] Check the copy ran (verified)")); }));
    // The draft asked for two runs, and the first has now been used.
    EXPECT_EQ(plans->routines().first().runsLeft, 1);
    Platform::Defaults::standard().remove(QStringLiteral("yourName"));
}

} // namespace
