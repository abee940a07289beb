// A job from the agent's tool to its report: the start reply, the report read from the engine's
// stream, the move to the backup engine on a refusal, the point and hand-off lines, stopping, the
// status, and the plan engine's runs with their Finished record.

#include "ComputerTestSupport.h"
#include "PlimMac/Computer/EngineProcess.h"

#include <QDirIterator>
#include <signal.h>

namespace {

// Gives the fake engine's script one "out" line holding an assistant message with a single
// tool_use block. Name and description go into the JSON unescaped, so neither may contain a quote,
// a backslash or a line feed. The job turns such a block into a step of the form "name:
// description": Bash with "ls" becomes "Bash: ls".
QString toolUse(const QString& name, const QString& description) {
    return QStringLiteral(
               "out {\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"") +
           name + QStringLiteral("\",\"input\":{\"description\":\"") + description +
           QStringLiteral("\"}}]}}\n");
}

// The text must be a single line, because a real line feed in it would end the script command
// early. Line breaks inside an answer have to arrive escaped in the JSON.
QString outLine(const QString& line) {
    return QStringLiteral("out ") + line + QLatin1Char('\n');
}

// Processes of a group that are still alive (zombies count as gone).
int liveMembers(qint64 group) {
    int live = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile stat(it.next() + QStringLiteral("/stat"));
        // Directories that are no process have no readable stat file, and a process can end
        // between the listing and the open. Both are passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The second field is the program name in brackets, which may itself hold spaces or
        // brackets, so splitting starts after the last closing one. From "123 (a b) S 1 120 ..."
        // the rest is "S 1 120 ...": index 0 is the state, 1 the parent, 2 the process group.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The size check covers a stat that reads as empty because its process has just ended;
        // without it the index 2 would be out of range.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            ++live;
    }
    return live;
}

const QJsonObject task(const QString& t) {
    return {{QStringLiteral("task"), t}};
}

} // namespace

// Starts with claude as the sole fake engine. Tests that need a backup install codex themselves,
// at the moment it should become available, so its absence is part of the starting state.
class ComputerHandsJob : public ComputerHandsFixture {
protected:
    void SetUp() override {
        ComputerHandsFixture::SetUp();
        // A real codex on the machine would be found as the backup engine. Refusals that should be
        // reported would then go to it, and read-only checks would run on it.
        if (installedOnSystem(QStringLiteral("codex")))
            GTEST_SKIP() << "codex is installed on this machine";
        engines.install(QStringLiteral("claude"));
    }

    // Runs one job the way the plan engine does, with a callback in place of the spoken report,
    // and returns the record that callback received. The result is empty if no record came within
    // 5000 ms, so callers assert it before reading its fields.
    std::optional<ComputerHands::Finished> runPlanJob(bool readOnly = false) {
        std::optional<ComputerHands::Finished> finished;
        const auto outcome = hands->run(QStringLiteral("step"), std::nullopt, std::nullopt, false, readOnly,
                                        false, [&](const ComputerHands::Finished& f) { finished = f; });
        EXPECT_FALSE(outcome.isError) << outcome.text.toStdString();
        // run() answers as soon as the job has started and the record follows later, so the wait
        // has to stand between the call and the return of the local that the callback fills.
        EXPECT_TRUE(waitUntil([&] { return finished.has_value(); }, 5000));
        return finished;
    }
};

TEST_F(ComputerHandsJob, ComputerTaskStartsAtOnceAndReportsTheAnswerWhenTheEngineExits) {
    // The answer carries leading spaces, a line feed and an engine name on purpose. The report
    // must show it trimmed and with "Codex" replaced by "the computer", which stays in lower case
    // even at the start of the sentence.
    engines.setScript(QStringLiteral("claude"),
                      outLine(QStringLiteral("{\"type\":\"system\",\"session_id\":\"s-7\"}")) +
                          toolUse(QStringLiteral("Bash"), QStringLiteral("Open the notes")) +
                          QStringLiteral("sleep 20\n") +
                          outLine(claudeResult(QStringLiteral("  Codex opened your notes.\n"), false,
                                               QStringLiteral("s-7"))));
    // The blanks around the task check that it is trimmed before it becomes the label seen in the
    // summary and the report.
    const auto started = tool(QStringLiteral("computer_task"), task(QStringLiteral("  open my notes ")));
    EXPECT_EQ(started,
              (AvatarSession::ToolOutcome{QStringLiteral("Started task 1 on the user's Mac. The result will "
                                                         "arrive as a message starting with [Computer]; "
                                                         "until then, keep talking with him."),
                                          false, false}));
    // These two checks must come before waitIdle: once the job has ended, job() is null and the
    // summary holds the result in place of "Working on".
    ASSERT_NE(hands->job(), nullptr);
    EXPECT_EQ(hands->summary(), QStringLiteral("Working on: open my notes"));
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(reports, QStringList{QStringLiteral(
                           "[Computer] Task 1 is done (open my notes). the computer opened your notes.")});
    // The list records the busy notices in order, one at the start and one at the end, so an extra
    // or missing notice fails here.
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(hands->summary(),
              QStringLiteral("Task 1 is done (open my notes). the computer opened your notes."));
    EXPECT_EQ(hands->claudeSession(), QStringLiteral("s-7"));
    // The finish time is taken from the test clock, which this test does not move, so the times
    // can be compared exactly.
    EXPECT_EQ(hands->lastFinished(), clock.now());
    // An idle status is "Nothing is running." followed by the summary of the last task. Among the
    // outcomes expected in these tests, the status replies are the ones with the third field true.
    EXPECT_EQ(
        tool(QStringLiteral("computer_task_status")),
        (AvatarSession::ToolOutcome{QStringLiteral("Nothing is running. Task 1 is done (open my notes). the "
                                                   "computer opened your notes."),
                                    false, true}));
}

// A refusal here is an error result about the credit balance. The job keeps its number, its task
// text and its callback while the engine under it changes.
TEST_F(ComputerHandsJob, RefusedPrimaryEngineHandsTheSameTaskToTheBackupEngine) {
    engines.install(QStringLiteral("codex"));
    // The engine name at the end of the refusal is there for the stored problem text, which is
    // expected further down with the name replaced.
    engines.setScript(QStringLiteral("claude"),
                      outLine(claudeResult(QStringLiteral("Credit balance is too low for Claude"), true)) +
                          QStringLiteral("exit 1\n"));
    engines.setScript(QStringLiteral("codex"), outLine(codexMessage(QStringLiteral("Done on the backup."))));

    std::optional<ComputerHands::Finished> finished;
    hands->run(QStringLiteral("file the receipts"), std::nullopt, std::nullopt, false, false, false,
               [&](const ComputerHands::Finished& f) { finished = f; });
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }, 5000));
    EXPECT_EQ(finished->answer, QStringLiteral("Done on the backup."));
    EXPECT_TRUE(finished->succeeded);
    // The move to the other engine is entered as the first step, so the record tells of it.
    // value(0) yields an empty string for an empty list, which makes this check fail instead of
    // ending the test program.
    EXPECT_EQ(finished->steps.value(0), QStringLiteral("Switched to the backup engine"));
    // The second true comes from starting the backup engine. Had the first engine's end been
    // treated as the end of the job, a false would stand between them.
    EXPECT_EQ(busy, (QList<bool>{true, true, false})) << "the helper never went idle in between";
    // Both engine runs belong to one task, so one number is used.
    EXPECT_EQ(hands->count(), 1);
    ASSERT_EQ(engines.runs(QStringLiteral("codex")).size(), 1);
    // Codex gets its prompt on standard input, so this is where the unchanged task text can be
    // seen.
    EXPECT_EQ(engines.runs(QStringLiteral("codex")).first().standardInput, QByteArray("file the receipts"));
    auto& defaults = Platform::Defaults::standard();
    EXPECT_EQ(defaults.string(QStringLiteral("claudeProblem")),
              QStringLiteral("Credit balance is too low for the computer"));
    EXPECT_TRUE(ComputerHands::claudeRefusedAt().has_value());

    // The next task prefers the backup engine while the refusal is recent …
    EXPECT_EQ(hands->pickEngine(), ComputerHands::Engine::codex);
    // … and a primary-engine job that works clears the refusal.
    engines.setScript(QStringLiteral("claude"), outLine(claudeResult(QStringLiteral("fine"))));
    // launch() takes the engine as an argument and so gets past pickEngine(), which would still
    // choose codex because of the fresh refusal.
    hands->launch(QStringLiteral("t"), QStringLiteral("t"), std::nullopt, ComputerHands::Engine::claude, 2,
                  false, false, false, nullptr);
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(defaults.contains(QStringLiteral("claudeProblem")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("claudeRefusedAt")));
}

// Covers the two ways in which a refusal stays with claude: no codex is installed, or the user's
// preference names claude. In both cases the refusal text itself becomes the reason in the report.
TEST_F(ComputerHandsJob, RefusalIsReportedWhenTheBackupEngineMayNotOrCannotRun) {
    engines.setScript(QStringLiteral("claude"),
                      outLine(claudeResult(QStringLiteral("Your credit balance is too low."), true)) +
                          QStringLiteral("exit 1\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("a")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(reports.last(),
              QStringLiteral("[Computer] Task 1 didn't finish (a). Your credit balance is too low."));

    engines.install(QStringLiteral("codex"));
    // Without this preference the second task would not even start on claude, because the refusal
    // from the first one is recent and codex is now installed.
    ComputerHands::setEnginePreference(ComputerHands::Engine::claude);
    tool(QStringLiteral("computer_task"), task(QStringLiteral("b")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(reports.last(),
              QStringLiteral("[Computer] Task 2 didn't finish (b). Your credit balance is too low."));
    // The report alone would not show a codex run that was tried and dropped, so the absence of a
    // run is checked as well.
    EXPECT_TRUE(engines.runs(QStringLiteral("codex")).isEmpty());
}

TEST_F(ComputerHandsJob, StoppedJobIsReportedAsStoppedAndRecordsNoRefusal) {
    // The stream holds a complete refusal before the engine waits to be stopped. The stop has to
    // win over it: otherwise the job would be reported as failed and later tasks would be steered
    // to the backup engine.
    engines.setScript(QStringLiteral("claude"),
                      outLine(claudeResult(QStringLiteral("payment needed"), true)) +
                          QStringLiteral("wait\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("slow")));
    // A recorded run shows that the fake engine has really started, so the stop meets a live
    // process.
    ASSERT_TRUE(waitUntil([&] { return !engines.runs(QStringLiteral("claude")).isEmpty(); }, 5000));
    // The reply says "Stopping" because the engine's end comes later. The report follows once the
    // job has gone idle.
    EXPECT_EQ(tool(QStringLiteral("stop_computer_task")),
              (AvatarSession::ToolOutcome{QStringLiteral("Stopping task 1."), false, false}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(reports,
              QStringList{QStringLiteral("[Computer] Task 1 was stopped before it finished (slow).")});
    EXPECT_FALSE(ComputerHands::claudeRefusedAt().has_value());
    // A stop with nothing to stop is answered plainly and is not an error.
    EXPECT_EQ(tool(QStringLiteral("stop_computer_task")),
              (AvatarSession::ToolOutcome{QStringLiteral("Nothing is running."), false, false}));
}

TEST_F(ComputerHandsJob, StopEndsTheEnginesWholeProcessGroupEvenWhenItIgnoresTheRequest) {
    // The script makes the engine deaf to SIGTERM and gives it a child that stays alive, so
    // neither a polite request nor ending the engine alone would clear the group.
    engines.setScript(QStringLiteral("claude"),
                      QStringLiteral("ignore-term\nhold 20000\nout {\"type\":\"system\"}\nwait\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("stubborn")));
    ASSERT_TRUE(waitUntil([&] { return !engines.runs(QStringLiteral("claude")).isEmpty(); }, 5000));
    const qint64 group = engines.runs(QStringLiteral("claude")).first().pgid;
    // Two members are the engine and the child made by "hold". Stopping before the child exists
    // would leave the group part of the stop untested.
    ASSERT_TRUE(waitUntil([&] { return liveMembers(group) == 2; }, 5000));

    hands->stop();
    // Real time passes here while the test clock stands still, so the grace period cannot run out
    // and the job must still be there.
    EXPECT_FALSE(happensWithin([&] { return hands->job() == nullptr; }, 100)) << "SIGTERM is ignored";
    // Moving the test clock by the whole grace period brings on the forced end without the test
    // having to wait for it.
    clock.advance(EngineProcess::kStopGrace);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(reports,
              QStringList{QStringLiteral("[Computer] Task 1 was stopped before it finished (stubborn).")});
    // The child's 20000 is far longer than this wait of 5000 ms, so an empty group means that the
    // child was ended too and did not leave by itself.
    EXPECT_TRUE(waitUntil([&] { return liveMembers(group) == 0; }, 5000));
}

TEST_F(ComputerHandsJob, DestroyingTheHelperEndsARunningEngine) {
    engines.setScript(QStringLiteral("claude"), QStringLiteral("hold 20000\nwait\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("left running")));
    ASSERT_TRUE(waitUntil([&] { return !engines.runs(QStringLiteral("claude")).isEmpty(); }, 5000));
    // The group id is noted while the engine runs, because afterwards it is the one means of
    // finding what is left of it in /proc.
    const qint64 group = engines.runs(QStringLiteral("claude")).first().pgid;
    // Destroying the helper has to end the engine on its own, with no stop() before it and no test
    // clock moved.
    hands.reset();
    EXPECT_TRUE(waitUntil([&] { return liveMembers(group) == 0; }, 5000));
    // This end is silent: unlike stop(), destruction sends no "was stopped" report.
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ComputerHandsJob, FinishesWithoutWaitingForAChildThatKeepsTheOutputOpen) {
    // The engine exits right after its answer, but the child inherits the output and holds it open
    // for 8000. A reader that waited for the end of the output would miss the 3000 ms limit below.
    engines.setScript(QStringLiteral("claude"), outLine(claudeResult(QStringLiteral("Opened the browser."))) +
                                                    QStringLiteral("hold 8000\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("browse")));
    ASSERT_TRUE(waitIdle(3000)) << "the report waited for the child's end of output";
    EXPECT_EQ(reports,
              QStringList{QStringLiteral("[Computer] Task 1 is done (browse). Opened the browser.")});
}

TEST_F(ComputerHandsJob, ReadsAFinalLineThatHasNoLineFeed) {
    // "raw" writes its text without adding a line feed, and the "\n" here merely ends the script
    // command. The answer is thus still an unfinished line when the engine exits, and would be
    // lost if complete lines alone were read.
    engines.setScript(QStringLiteral("claude"), QStringLiteral("raw ") +
                                                    claudeResult(QStringLiteral("Last words.")) +
                                                    QStringLiteral("\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("t")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(reports, QStringList{QStringLiteral("[Computer] Task 1 is done (t). Last words.")});
}

TEST_F(ComputerHandsJob, ReportsByAnswerAndFailureRatherThanByExitStatus) {
    // Each row is one task, and %1 in its report stands for the task number. A bare POINT line
    // leaves an empty answer once it is taken out, so that row counts as stopped early. In the
    // long reason "the computer" has 12 characters and each " lost" has 5: 57 of them make 297
    // characters, and a 58th would make 302, so the cut falls before it.
    const struct {
        const char* name;
        QString script;
        QString report;
    } cases[] = {
        {"answer with status 2",
         outLine(claudeResult(QStringLiteral("Filed it."))) + QStringLiteral("exit 2\n"),
         QStringLiteral("[Computer] Task %1 is done (t). Filed it.")},
        {"no answer with status 0", QStringLiteral("exit 0\n"),
         QStringLiteral("[Computer] Task %1 didn't finish (t). It stopped early (code 0).")},
        {"failure with its text", outLine(claudeResult(QStringLiteral("Disk full."), true)),
         QStringLiteral("[Computer] Task %1 didn't finish (t). Disk full.")},
        {"crash", outLine(QStringLiteral("{\"type\":\"system\"}")) + QStringLiteral("crash\n"),
         QStringLiteral("[Computer] Task %1 didn't finish (t). It stopped early (code 11).")},
        {"answer of only a point line",
         outLine(claudeResult(QStringLiteral("POINT 42% 17.5% Save"))) + QStringLiteral("exit 3\n"),
         QStringLiteral("[Computer] Task %1 didn't finish (t). It stopped early (code 3).")},
        // Why, as the engine wrote it on its error output: the last line above a backtrace, with the
        // engine names of EngineAnswer replaced in any letter case, cut between words.
        {"no answer, a reason on the error output",
         QStringLiteral("err ERROR core: retrying\nerr Error: Codex is not logged in. Run `codex login`.\n"
                        "err \nerr Stack backtrace:\nerr    0: <unknown>\nexit 1\n"),
         QStringLiteral(
             "[Computer] Task %1 didn't finish (t). It stopped early (code 1): Error: the computer "
             "is not logged in. Run `the computer login`.")},
        {"a long reason",
         QStringLiteral("err CODEX") + QStringLiteral(" lost").repeated(80) + QStringLiteral("\nexit 1\n"),
         QStringLiteral("[Computer] Task %1 didn't finish (t). It stopped early (code 1): the computer") +
             QStringLiteral(" lost").repeated(57) + QStringLiteral("…")},
        {"a reason without a full stop", QStringLiteral("err unknown option '--frobnicate'\nexit 1\n"),
         QStringLiteral("[Computer] Task %1 didn't finish (t). It stopped early (code 1): unknown option "
                        "'--frobnicate'.")},
        {"an answer wins over the error output",
         QStringLiteral("err warning: slow disk\n") + outLine(claudeResult(QStringLiteral("Filed it."))),
         QStringLiteral("[Computer] Task %1 is done (t). Filed it.")},
    };
    // Counts in step with the helper's own numbers, since each row starts exactly one task. The
    // numbers 9 and 10 expected after the loop depend on there being nine rows.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engines.setScript(QStringLiteral("claude"), c.script);
        tool(QStringLiteral("computer_task"), task(QStringLiteral("t")));
        // The next row can start only when this job has ended, as a second task is refused while
        // one is running.
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(reports.last().toStdString(), c.report.arg(++n).toStdString());
    }
    // The first and the last row are the successes. Status 2 does not spoil an answer, and status
    // 0 does not make up for a missing one.
    EXPECT_EQ(successes, 2);
    // Percentages arrive as fractions, 42% as 0.42 and 17.5% as 0.175. The point is delivered even
    // though its job was reported as not finished.
    EXPECT_EQ(points, (QList<std::tuple<double, double, QString>>{{0.42, 0.175, QStringLiteral("Save")}}));
    // The idle status ends in one full stop, whatever the summary ends with.
    EXPECT_EQ(tool(QStringLiteral("computer_task_status")).text,
              QStringLiteral("Nothing is running. Task 9 is done (t). Filed it."));
    engines.setScript(QStringLiteral("claude"), QStringLiteral("exit 4\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("t")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tool(QStringLiteral("computer_task_status")).text,
              QStringLiteral("Nothing is running. Task 10 didn't finish (t). It stopped early (code 4)."));
}

// An engine's retry notice is the latest line while it lasts, never a step: it is not counted, the next
// step replaces it, and the plan engine's record holds only what the job did.
TEST_F(ComputerHandsJob, AnEngineRetryIsShownAsTheLatestLineButIsNeverAStep) {
    // %1 takes the attempt number. The status and error fields give the bracketed part of the
    // notice, here "529 overloaded".
    const QString retry =
        QStringLiteral("out {\"type\":\"system\",\"subtype\":\"api_retry\",\"attempt\":%1,\"max_retries\":10,"
                       "\"error_status\":529,\"error\":\"overloaded\"}\n");
    // "wait" keeps the engine running after the second retry, so that the job can be examined
    // while the notice is still up.
    engines.setScript(QStringLiteral("claude"), toolUse(QStringLiteral("Bash"), QStringLiteral("ls")) +
                                                    retry.arg(1) + retry.arg(2) + QStringLiteral("wait\n"));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("offline")));
    // Waits for the second attempt in particular, since the first notice may be seen on the way.
    // The job pointer is tested first because job() is null when nothing is running.
    ASSERT_TRUE(waitUntil(
        [&] {
            return hands->job() &&
                   hands->job()->notice.value_or(QString()).contains(QStringLiteral("attempt 2"));
        },
        5000));
    EXPECT_EQ(hands->job()->steps, QStringList{QStringLiteral("Bash: ls")});
    // The count covers the steps alone, while "Latest" puts the notice after them, joined by "; ".
    // The time is 0 seconds because the test clock has not moved.
    EXPECT_EQ(tool(QStringLiteral("computer_task_status")).text,
              QStringLiteral("Task 1 (offline) has been running 0 seconds, 1 steps so far. Latest: Bash: ls; "
                             "Retrying (529 overloaded), attempt 2 of 10."))
        << "one line for a run of retries, and not counted";
    ASSERT_TRUE(hands->currentJob());
    // currentJob() is the view for display and adds the notice as a last line, whereas
    // job()->steps above holds the bare steps.
    EXPECT_EQ(hands->currentJob()->steps,
              (QStringList{QStringLiteral("Bash: ls"),
                           QStringLiteral("Retrying (529 overloaded), attempt 2 of 10")}));
    hands->stop();
    ASSERT_TRUE(waitIdle());

    // Retried once, then one command: the record holds the command alone.
    engines.setScript(QStringLiteral("claude"),
                      retry.arg(1) + toolUse(QStringLiteral("Bash"), QStringLiteral("List the work folder")) +
                          outLine(claudeResult(QStringLiteral("Listed."))));
    const auto finished = runPlanJob();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->steps, QStringList{QStringLiteral("Bash: List the work folder")});
}

TEST_F(ComputerHandsJob, ATaskThatLooksLikeAnOptionIsTheEnginesPromptAllTheSame) {
    for (const QString& text :
         {QStringLiteral("--help me with the printer"), QStringLiteral("-v is it on?")}) {
        SCOPED_TRACE(text.toStdString());
        engines.setScript(QStringLiteral("claude"), outLine(claudeResult(QStringLiteral("ok"))));
        tool(QStringLiteral("computer_task"), task(text));
        ASSERT_TRUE(waitIdle());
        // Runs pile up over the rounds of the loop, so the last one belongs to this text.
        const QStringList argv = engines.runs(QStringLiteral("claude")).last().argv;
        ASSERT_GE(argv.size(), 2);
        EXPECT_EQ(argv.mid(argv.size() - 2), (QStringList{QStringLiteral("--"), text}))
            << "the options end before the task";
        // The text must not turn up a second time among the options, where a leading dash would be
        // taken as a switch.
        EXPECT_EQ(argv.count(text), 1);
    }
}

TEST_F(ComputerHandsJob, PointAndHandoffLinesReachTheirCallbacksAndLeaveTheAnswer) {
    // The hand-off keyword is in lower case and without a colon here, and in capitals with a colon
    // in the plan job test below. Both forms are understood.
    engines.setScript(QStringLiteral("claude"),
                      outLine(claudeResult(QStringLiteral("A check blocks the page.\nPOINT 10% 90% Checkbox\n"
                                                          "handoff press and hold the button"))));
    tool(QStringLiteral("computer_task"), task(QStringLiteral("book it")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(points, (QList<std::tuple<double, double, QString>>{{0.10, 0.90, QStringLiteral("Checkbox")}}));
    EXPECT_EQ(handoffs, QStringList{QStringLiteral("press and hold the button")});
    EXPECT_EQ(reports,
              QStringList{QStringLiteral("[Computer] Task 1 is done (book it). A check blocks the page.")});
}

TEST_F(ComputerHandsJob, PlanJobsGetTheirHandoffInTheRecordAndCircleNothing) {
    // Two hand-off lines surround a point line. The record keeps the later hand-off, "second", and
    // the answer loses all three lines.
    engines.setScript(
        QStringLiteral("claude"),
        toolUse(QStringLiteral("Read"), QStringLiteral("Read the page")) +
            outLine(claudeResult(QStringLiteral("Waiting on you.\nHANDOFF: first\nPOINT 5% 5% x\n"
                                                "HANDOFF: second"))));
    const auto finished = runPlanJob();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, (ComputerHands::Finished{true,
                                                  false,
                                                  QStringLiteral("Waiting on you."),
                                                  {QStringLiteral("Read: Read the page")},
                                                  QStringLiteral("second")}));
    // The script did contain a point and hand-offs, so these empty lists show that a job with a
    // callback bypasses the channels used for spoken tasks.
    EXPECT_TRUE(points.isEmpty());
    EXPECT_TRUE(handoffs.isEmpty());
    EXPECT_TRUE(reports.isEmpty()) << "a plan job reports through its record only";

    // The same script runs again, now read-only: the hand-off lines are still in the answer but no
    // longer reach the record.
    const auto check = runPlanJob(true);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->handoff, std::nullopt) << "a read-only check never hands off";
}

TEST_F(ComputerHandsJob, StatusTellsTheRunningJobsTimeStepsAndLatestLines) {
    QString script;
    for (int i = 1; i <= 10; ++i)
        script += toolUse(QStringLiteral("Bash"), QStringLiteral("s%1").arg(i));
    // The last argument ties a script to a run: the first run stays silent, and the second sends
    // ten steps before it waits.
    engines.setScript(QStringLiteral("claude"), QStringLiteral("wait\n"), 1);
    engines.setScript(QStringLiteral("claude"), script + QStringLiteral("wait\n"), 2);

    tool(QStringLiteral("computer_task"), task(QStringLiteral("quiet")));
    // Seconds are cut, not rounded: 12.9 is told as 12.
    clock.advanceSeconds(12.9);
    EXPECT_EQ(
        tool(QStringLiteral("computer_task_status")),
        (AvatarSession::ToolOutcome{QStringLiteral("Task 1 (quiet) has been running 12 seconds, 0 steps so "
                                                   "far. Latest: starting up."),
                                    false, true}));
    // A running job is protected from a second one: the request is refused as an error and the
    // first job goes on.
    EXPECT_EQ(
        tool(QStringLiteral("computer_task"), task(QStringLiteral("another"))),
        (AvatarSession::ToolOutcome{QStringLiteral("Still working on task 1 (quiet). Wait for it, or stop "
                                                   "it first."),
                                    true, false}));
    // A blank task gets this answer even though a job is running, so the text is checked before
    // the helper looks whether it is busy.
    EXPECT_EQ(tool(QStringLiteral("computer_task"), task(QStringLiteral("   "))),
              (AvatarSession::ToolOutcome{QStringLiteral("Say what the task is."), true, false}));
    // Neither refused request has used up a number.
    EXPECT_EQ(hands->count(), 1);
    // The first engine must have recorded its run before it is stopped, so that the "busy" task is
    // surely the second run and gets the second script.
    ASSERT_TRUE(waitUntil([&] { return !engines.runs(QStringLiteral("claude")).isEmpty(); }, 5000));
    hands->stop();
    ASSERT_TRUE(waitIdle());

    tool(QStringLiteral("computer_task"), task(QStringLiteral("busy")));
    ASSERT_TRUE(waitUntil([&] { return hands->job() && hands->job()->steps.size() == 10; }, 5000));
    // The spoken status names the last four steps: of ten, s7 to s10.
    EXPECT_EQ(
        tool(QStringLiteral("computer_task_status")).text,
        QStringLiteral("Task 2 (busy) has been running 0 seconds, 10 steps so far. Latest: Bash: s7; Bash: "
                       "s8; Bash: s9; Bash: s10."));
    const auto board = hands->currentJob();
    ASSERT_TRUE(board);
    EXPECT_EQ(board->label, QStringLiteral("busy"));
    // The view for display holds the last six steps, so of ten it begins with s5.
    EXPECT_EQ(board->steps.size(), 6);
    EXPECT_EQ(board->steps.first(), QStringLiteral("Bash: s5"));
    hands->stop();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(hands->currentJob(), std::nullopt);
}

TEST_F(ComputerHandsJob, ToolsRefuseWhatTheyCannotDo) {
    // Before the first task there is no summary to add, so the idle status is this sentence alone.
    EXPECT_EQ(tool(QStringLiteral("computer_task_status")),
              (AvatarSession::ToolOutcome{QStringLiteral("Nothing is running."), false, true}));
    // A number in place of text counts as no task. It is not turned into "42".
    EXPECT_EQ(tool(QStringLiteral("computer_task"), {{QStringLiteral("task"), 42}}),
              (AvatarSession::ToolOutcome{QStringLiteral("Say what the task is."), true, false}));
    EXPECT_EQ(tool(QStringLiteral("make_coffee")),
              (AvatarSession::ToolOutcome{
                  QStringLiteral("There is no tool called make_coffee on this computer."), true, false}));
    // The event is built by hand because tool() takes a JSON object and so cannot deliver text
    // that fails to parse.
    Vossamar::ClientToolCallEvent broken{QStringLiteral("computer_task"), QStringLiteral("c"), "{not json", 1,
                                         true};
    // Unreadable arguments end in the same answer as a missing task.
    EXPECT_EQ(QCoro::waitFor(hands->handleTool(broken)).text, QStringLiteral("Say what the task is."));
    // Requests refused at this stage use no number, unlike a launch that fails when the process is
    // started.
    EXPECT_EQ(hands->count(), 0);
    EXPECT_TRUE(engines.runs(QStringLiteral("claude")).isEmpty());
}

TEST_F(ComputerHandsJob, PlanEngineRunsRefuseWhatTheyCannotStartAndChooseTheirEngine) {
    // The record does not matter here, so the callback drops it.
    const auto none = [](const ComputerHands::Finished&) {};
    EXPECT_EQ(hands->run(QString(), std::nullopt, std::nullopt, false, false, false, none).text,
              QStringLiteral("Say what the task is."));
    // The last flag asks for the web. With claude alone installed, such a check is refused before
    // a job exists and is not run without the web.
    EXPECT_EQ(hands->run(QStringLiteral("check the web"), std::nullopt, std::nullopt, true, true, true, none),
              (AvatarSession::ToolOutcome{
                  QStringLiteral("This check needs the web, which only the backup engine's "
                                 "sandbox allows, and it isn't installed on this computer."),
                  true, false}));
    EXPECT_EQ(hands->count(), 0);

    // Without codex a read-only check without the web runs on claude, labelled by its task.
    hands->run(QStringLiteral("look only"), std::nullopt, std::nullopt, true, true, false, none);
    // The job has to be examined before waitIdle, as job() is null afterwards.
    ASSERT_NE(hands->job(), nullptr);
    EXPECT_EQ(hands->job()->label, QStringLiteral("look only"));
    EXPECT_EQ(hands->job()->engine, ComputerHands::Engine::claude);
    ASSERT_TRUE(waitIdle());

    // With codex installed every read-only check runs there, whatever the preference.
    engines.install(QStringLiteral("codex"));
    ComputerHands::setEnginePreference(ComputerHands::Engine::claude);
    // The third argument is a label of its own, which takes the place of the task text. The web
    // check refused above is accepted now that codex is there.
    hands->run(QStringLiteral("look again"), std::nullopt, QStringLiteral("second look"), true, true, true,
               none);
    ASSERT_NE(hands->job(), nullptr);
    EXPECT_EQ(hands->job()->engine, ComputerHands::Engine::codex);
    EXPECT_EQ(hands->job()->label, QStringLiteral("second look"));
    ASSERT_TRUE(waitIdle());
}
