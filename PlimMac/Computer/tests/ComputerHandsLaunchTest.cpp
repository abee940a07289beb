// How the computer helper starts its engines: the exact command line, working folder, search path and
// standard input of each kind of job, the choice of engine, and when a job continues the previous
// engine conversation. Checked through the records of the fake engines.

#include "ComputerTestSupport.h"
#include "PlimMac/Computer/EngineCommand.h"
#include "PlimMac/Computer/WorkFolders.h"

using Engine = ComputerHands::Engine;

namespace {

// The names come from the product's own list. The tests that use this therefore check that each
// one is switched off by a "-c" pair in the right place, not which names the list holds.
QStringList features() {
    QStringList out;
    for (const QString& f : EngineCommand::codexReadOnlyFeatures())
        out << QStringLiteral("-c") << QStringLiteral("features.") + f + QStringLiteral("=false");
    return out;
}

// The inner quotes are part of the argument. No shell stands between the helper and the engine to
// remove them, and codex reads them as the marks of a string value.
const QString kEffort = QStringLiteral("model_reasoning_effort=\"medium\"");

} // namespace

// No engine is installed at the start; each test puts in what it needs. Tests that rely on an
// engine being absent also check that the machine has none of its own.
class ComputerHandsLaunch : public ComputerHandsFixture {
protected:
    // Runs one job to its end on the given engine and returns what the engine received.
    tavrin::testing::FakeEngines::Run runOnce(Engine engine, const QString& task,
                                              const std::optional<QString>& image, bool fresh, bool readOnly,
                                              bool web) {
        const QString name = ComputerHands::rawValue(engine);
        // Runs add up within a test, so the number before the launch is needed to prove that
        // exactly one was added.
        const int before = static_cast<int>(engines.runs(name).size());
        // Calling launch() directly fixes the engine and the task number, so neither pickEngine()
        // nor the running count plays a part. The task also serves as the label.
        const auto outcome = hands->launch(task, task, image, engine, 1, fresh, readOnly, web, nullptr);
        EXPECT_FALSE(outcome.isError) << outcome.text.toStdString();
        // The record is read after the job has ended, and the helper is then free for the next
        // call.
        EXPECT_TRUE(waitIdle());
        const auto runs = engines.runs(name);
        EXPECT_EQ(runs.size(), before + 1);
        // Without a run an empty record is returned, so the caller's comparisons fail in the
        // ordinary way; last() on an empty list is not allowed.
        return runs.isEmpty() ? tavrin::testing::FakeEngines::Run{} : runs.last();
    }
};

TEST_F(ComputerHandsLaunch, GivesEachEngineItsExactCommandLineFolderPathAndInput) {
    // install() returns the full path of the fake program, which is expected as the first argument
    // below.
    const QString claude = engines.install(QStringLiteral("claude"));
    const QString codex = engines.install(QStringLiteral("codex"));
    const QString workspace = WorkFolders::workspaceFolder();
    const QString scratch = WorkFolders::scratchFolder();
    // The test uses this as a path and makes no picture there.
    const QString image = QDir::homePath() + QStringLiteral("/pictures/shot.png");
    // The quotes in the task would be lost or would split the text if a command line were put
    // together as one string. Here they must arrive unchanged.
    const QString task = QStringLiteral("tidy the desk \"now\"");
    // A picture is mentioned in the prompt itself, in brackets after a blank line, so this is the
    // task, two line feeds and "(Screenshot: <path>)".
    const QString withNote = task + QStringLiteral("\n\n(Screenshot: ") + image + QStringLiteral(")");
    // The whole value is compared, order included, so a folder that is added, dropped or moved
    // fails the test. The user's own bin folder comes first.
    const QString path =
        QDir::homePath() + QStringLiteral("/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:"
                                          "/home/linuxbrew/.linuxbrew/bin:/snap/bin");
    const QStringList claudeBase{claude, QStringLiteral("-p")};
    const QStringList stream{QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                             QStringLiteral("--verbose")};
    // Both web tools are switched off even in the claude check whose web flag is true. This fits
    // run(), which refuses a web check when codex is missing.
    const QStringList claudeReadOnly{QStringLiteral("--permission-mode"),
                                     QStringLiteral("plan"),
                                     QStringLiteral("--strict-mcp-config"),
                                     QStringLiteral("--disallowedTools"),
                                     QStringLiteral("WebFetch"),
                                     QStringLiteral("WebSearch")};
    const QStringList codexBase{codex, QStringLiteral("exec"), QStringLiteral("--json"),
                                QStringLiteral("--skip-git-repo-check")};

    // Claude takes the prompt as its last argument and gets no input, while codex is given "-" and
    // reads the prompt from standard input. Tasks work in the workspace folder and checks in the
    // scratch folder. A claude check with a picture is therefore also given the picture's parent
    // folder, and the codex web check takes its sandbox from webCheckConfig() in place of "-s
    // workspace-write".
    const struct {
        const char* name;
        Engine engine;
        bool hasImage;
        bool readOnly;
        bool web;
        QStringList argv;
        QString cwd;
        QByteArray input;
    } cases[] = {
        {"claude task",
         Engine::claude,
         false,
         false,
         true,
         claudeBase + stream +
             QStringList{QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("--"), task},
         workspace,
         {}},
        {"claude task with picture: only the note",
         Engine::claude,
         true,
         false,
         false,
         claudeBase + stream +
             QStringList{QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("--"), withNote},
         workspace,
         {}},
        {"claude check with picture: its folder opened",
         Engine::claude,
         true,
         true,
         true,
         claudeBase + stream + claudeReadOnly +
             QStringList{QStringLiteral("--add-dir"), QDir::homePath() + QStringLiteral("/pictures"),
                         QStringLiteral("--"), withNote},
         scratch,
         {}},
        {"codex task", Engine::codex, false, false, false,
         codexBase + QStringList{QStringLiteral("--dangerously-bypass-approvals-and-sandbox"),
                                 QStringLiteral("-c"), kEffort, QStringLiteral("--"), QStringLiteral("-")},
         workspace, task.toUtf8()},
        {"codex check without web, with picture", Engine::codex, true, true, false,
         codexBase + QStringList{QStringLiteral("--ignore-user-config")} + features() +
             QStringList{QStringLiteral("-s"), QStringLiteral("workspace-write"), QStringLiteral("-c"),
                         QStringLiteral("web_search=\"disabled\""), QStringLiteral("-c"), kEffort,
                         QStringLiteral("--image"), image, QStringLiteral("--"), QStringLiteral("-")},
         scratch, withNote.toUtf8()},
        {"codex check with web", Engine::codex, false, true, true,
         codexBase + QStringList{QStringLiteral("--ignore-user-config")} + features() +
             WorkFolders::webCheckConfig(codex) +
             QStringList{QStringLiteral("-c"), kEffort, QStringLiteral("--"), QStringLiteral("-")},
         scratch, task.toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runOnce(c.engine, task, c.hasImage ? std::optional(image) : std::nullopt, false,
                                 c.readOnly, c.web);
        EXPECT_EQ(run.argv, c.argv);
        EXPECT_EQ(run.cwd, c.cwd);
        EXPECT_EQ(run.path, path);
        EXPECT_EQ(run.standardInput, c.input);
        // Stopping a job relies on this: children of the engine can be ended through its group,
        // and the test program is not in it.
        EXPECT_EQ(run.pgid, run.pid) << "each engine leads a process group of its own";
    }
}

TEST_F(ComputerHandsLaunch, RunsAWebCheckOnCodexThroughItsResolvedPath) {
    // The program lies in pkg/bin while the marker lies in pkg, so the package root is the folder
    // above the one that holds the program.
    const QString target = QDir::homePath() + QStringLiteral("/pkg/bin/codex-real");
    const QString link = engines.installLink(QStringLiteral("codex"), target);
    // An empty file is enough, since it is the presence of the marker that identifies the root.
    QFile marker(QDir::homePath() + QStringLiteral("/pkg/codex-package.json"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    const auto run = runOnce(Engine::codex, QStringLiteral("check"), std::nullopt, true, true, true);
    // The engine is started by the link's target, not by the link found on the search path.
    EXPECT_EQ(run.argv.value(0), target);
    // The profile is built from the path found on the search path, and names the package's root.
    EXPECT_TRUE(run.argv.join(QLatin1Char(' '))
                    .contains(QStringLiteral("\"") + QDir::homePath() + QStringLiteral("/pkg\" = \"read\"")));
    // Link and target must give the same profile, so it makes no difference which of the two paths
    // a caller passes.
    EXPECT_EQ(WorkFolders::webCheckConfig(link), WorkFolders::webCheckConfig(target));
}

TEST_F(ComputerHandsLaunch, StartReplyNamesTheTaskAndTheOwner) {
    engines.install(QStringLiteral("claude"));
    // The number in the reply is the one handed to launch(), here 7 and then 8, not one the helper
    // counts itself.
    auto outcome = hands->launch(QStringLiteral("t"), QStringLiteral("t"), std::nullopt, Engine::claude, 7,
                                 false, false, true, nullptr);
    EXPECT_EQ(outcome,
              (AvatarSession::ToolOutcome{
                  QStringLiteral("Started task 7 on the user's Mac. The result will arrive as a message "
                                 "starting with [Computer]; until then, keep talking with him."),
                  false, false}));
    ASSERT_TRUE(waitIdle());
    // The stored name is trimmed before use: "  Ada " gives "Ada's Mac", while no name gives "the
    // user's Mac".
    Platform::Defaults::standard().setString(QStringLiteral("yourName"), QStringLiteral("  Ada "));
    outcome = hands->launch(QStringLiteral("t"), QStringLiteral("t"), std::nullopt, Engine::claude, 8, false,
                            false, true, nullptr);
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Started task 8 on Ada's Mac. ")));
    EXPECT_TRUE(waitIdle());
}

TEST_F(ComputerHandsLaunch, RefusesWithoutAnEngineAndWhenTheProcessCannotStart) {
    // The first half needs claude to be missing, and a real one on the machine would be found and
    // started.
    if (installedOnSystem(QStringLiteral("claude")))
        GTEST_SKIP() << "claude is installed on this machine";
    const auto missing = hands->launch(QStringLiteral("t"), QStringLiteral("t"), std::nullopt, Engine::claude,
                                       1, false, false, true, nullptr);
    EXPECT_EQ(missing, (AvatarSession::ToolOutcome{
                           QStringLiteral("The computer helper isn't set up on this computer yet, "
                                          "so I can't run tasks here."),
                           true, false}));
    EXPECT_FALSE(QFileInfo::exists(WorkFolders::workspaceFolder())) << "folders are not prepared";

    // An executable file that is no program: exec fails.
    const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
    QDir().mkpath(bin);
    QFile broken(bin + QStringLiteral("/claude"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The literal is split because a hex escape takes in all hex digits that follow, and the E of
    // ELF is one. The bytes are 1 for \x7f and 11 for the text, which makes the 12 given as the
    // length.
    broken.write(QByteArray("\x7f"
                            "ELF garbage",
                            12));
    broken.close();
    // The execute permission lets the file pass as an installed engine, so the failure comes from
    // starting it and not from the "isn't set up" answer above.
    broken.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto failed =
        tool(QStringLiteral("computer_task"), {{QStringLiteral("task"), QStringLiteral("x")}});
    EXPECT_TRUE(failed.isError);
    EXPECT_TRUE(failed.text.startsWith(QStringLiteral("Couldn't start the task: ")))
        << failed.text.toStdString();
    // A failed start must leave no trace of a running job: no job, the first summary unchanged,
    // and no busy notice, not even a true followed by a false.
    EXPECT_EQ(hands->job(), nullptr);
    EXPECT_EQ(hands->summary(), QStringLiteral("No computer tasks yet"));
    EXPECT_TRUE(busy.isEmpty());
    EXPECT_EQ(hands->count(), 1) << "a failed launch still uses up its number";
}

TEST_F(ComputerHandsLaunch, PicksTheEngineFromPreferenceInstallsAndTheLastRefusal) {
    if (installedOnSystem(QStringLiteral("claude")) || installedOnSystem(QStringLiteral("codex")))
        GTEST_SKIP() << "an engine is installed on this machine";
    auto& defaults = Platform::Defaults::standard();
    const QString claudePath = engines.install(QStringLiteral("claude"));
    engines.install(QStringLiteral("codex"));
    // Stores a refusal the given number of seconds before the test clock's present; a negative
    // number puts it in the future.
    const auto refusedAgo = [&](double s) {
        defaults.setDate(
            QStringLiteral("claudeRefusedAt"),
            QDateTime::fromMSecsSinceEpoch(
                static_cast<qint64>((Platform::secondsSince1970(clock.now()) - s) * 1000), Qt::UTC));
    };

    EXPECT_EQ(hands->pickEngine(), Engine::claude);
    // The refusal counts for less than six hours: at 5 h 59 min codex is chosen, and at exactly 6
    // h claude is back.
    refusedAgo(5 * 3600 + 59 * 60);
    EXPECT_EQ(hands->pickEngine(), Engine::codex);
    refusedAgo(6 * 3600);
    EXPECT_EQ(hands->pickEngine(), Engine::claude);
    // The same limit holds forwards, so 600 seconds ahead still counts and 6 h ahead does not. A
    // clock that was set back a little thus does not wipe out a refusal.
    refusedAgo(-600); // a date in the future counts as recent
    EXPECT_EQ(hands->pickEngine(), Engine::codex);
    refusedAgo(-6 * 3600); // … but not one the clock cannot have given
    EXPECT_EQ(hands->pickEngine(), Engine::claude);
    // Stored values that are no time count as no refusal, and the choice goes on.
    for (const double seconds : {1e300, -1e300, 9.3e15, 1e12, -5.0, 0.0}) {
        // Writes the stored form of a date directly, to get in numbers that setDate() could not
        // produce. For example, 9.3e15 seconds are 9.3e18 milliseconds, more than a signed 64-bit
        // integer can hold (about 9.22e18). Zero and negative times are turned down too.
        defaults.setDictionary(QStringLiteral("claudeRefusedAt"),
                               QJsonObject{{QStringLiteral("$date"), seconds}});
        EXPECT_FALSE(ComputerHands::claudeRefusedAt().has_value()) << seconds;
        EXPECT_EQ(hands->pickEngine(), Engine::claude) << seconds;
    }
    defaults.setString(QStringLiteral("engine"), QStringLiteral("claude"));
    EXPECT_EQ(hands->pickEngine(), Engine::claude);
    // The stored word must match in letter case: "Claude" is unknown and reads as the automatic
    // choice.
    defaults.setString(QStringLiteral("engine"), QStringLiteral("Claude"));
    EXPECT_EQ(ComputerHands::enginePreference(), Engine::automatic);
    // With the refusal gone, the preference is the one thing left that can lead to codex.
    defaults.remove(QStringLiteral("claudeRefusedAt"));
    defaults.setString(QStringLiteral("engine"), QStringLiteral("codex"));
    EXPECT_EQ(hands->pickEngine(), Engine::codex);

    // Deleting the program counts as uninstalling it at once, so the search is not answered from
    // an earlier result. A preference gives way when its engine is missing.
    QFile::remove(QDir::homePath() + QStringLiteral("/.local/bin/codex"));
    EXPECT_EQ(hands->pickEngine(), Engine::claude) << "preference codex without codex";
    engines.install(QStringLiteral("codex"));
    QFile::remove(claudePath);
    defaults.setString(QStringLiteral("engine"), QStringLiteral("claude"));
    EXPECT_EQ(hands->pickEngine(), Engine::codex) << "preference claude without claude";
}

TEST_F(ComputerHandsLaunch, ContinuesTheCodexThreadWithinThirtyMinutesOfTheLastTask) {
    engines.install(QStringLiteral("codex"));
    // The first line names the conversation and the second gives the answer. Without the id in the
    // first there would be nothing to continue.
    engines.setScript(QStringLiteral("codex"),
                      QStringLiteral("out {\"type\":\"thread.started\",\"thread_id\":\"t-1\"}\nout ") +
                          codexMessage(QStringLiteral("ok")) + QLatin1Char('\n'));
    const auto start = [&](bool fresh) {
        return runOnce(Engine::codex, QStringLiteral("task"), std::nullopt, fresh, false, false).argv;
    };
    start(false);
    EXPECT_EQ(hands->codexThread(), QStringLiteral("t-1"));

    // 29 minutes lie inside the limit, so the second job resumes. The 31 minutes further down
    // count from the end of that second job.
    clock.advanceSeconds(29 * 60);
    QStringList argv = start(false);
    // Position 0 is the program, so "resume" has to follow "exec" directly. The thread id and the
    // "-" for standard input close the line.
    EXPECT_EQ(argv.mid(1, 2), (QStringList{QStringLiteral("exec"), QStringLiteral("resume")}));
    EXPECT_EQ(argv.mid(argv.size() - 2), (QStringList{QStringLiteral("t-1"), QStringLiteral("-")}));

    clock.advanceSeconds(31 * 60);
    argv = start(false);
    EXPECT_FALSE(argv.contains(QStringLiteral("resume")));

    // A fresh job neither continues nor records a thread, nor breaks the chain of the others.
    engines.setScript(QStringLiteral("codex"), QStringLiteral("out {\"type\":\"thread.started\"}\n"));
    // The clock is not moved from here on, so age cannot be what keeps this job from resuming; the
    // fresh flag is. Its stream names a thread without an id, which would have cleared "t-1" had
    // it been recorded.
    argv = start(true);
    EXPECT_FALSE(argv.contains(QStringLiteral("resume")));
    EXPECT_EQ(hands->codexThread(), QStringLiteral("t-1"));
    argv = start(false);
    EXPECT_TRUE(argv.contains(QStringLiteral("resume")));
    EXPECT_EQ(hands->codexThread(), std::nullopt) << "a thread.started without an id clears it";
}

TEST_F(ComputerHandsLaunch, AResumedReadOnlyCodexJobSetsItsSandboxAsASetting) {
    // `codex exec resume` refuses the -s option that a first read-only job uses.
    engines.install(QStringLiteral("codex"));
    engines.setScript(QStringLiteral("codex"),
                      QStringLiteral("out {\"type\":\"thread.started\",\"thread_id\":\"t-1\"}\nout ") +
                          codexMessage(QStringLiteral("ok")) + QLatin1Char('\n'));
    // An ordinary task comes first to leave a thread behind, so that the read-only job after it
    // has something to resume.
    runOnce(Engine::codex, QStringLiteral("task"), std::nullopt, false, false, false);
    const QStringList argv =
        runOnce(Engine::codex, QStringLiteral("look"), std::nullopt, false, true, false).argv;
    ASSERT_TRUE(argv.contains(QStringLiteral("resume")));
    EXPECT_FALSE(argv.contains(QStringLiteral("-s")));
    const auto setting = argv.indexOf(QStringLiteral("sandbox_mode=\"workspace-write\""));
    // indexOf() gives -1 for a missing entry. The check comes before the look at the entry in
    // front of it, which would otherwise be out of range.
    ASSERT_GT(setting, 0);
    EXPECT_EQ(argv.at(setting - 1), QStringLiteral("-c"));
    EXPECT_EQ(argv.mid(argv.size() - 3),
              (QStringList{QStringLiteral("--"), QStringLiteral("t-1"), QStringLiteral("-")}));
}

TEST_F(ComputerHandsLaunch, ResumesClaudeOnlyWithAKnownSession) {
    engines.install(QStringLiteral("claude"));
    // This stream has no session id, so the second run has nothing to resume although it follows
    // at once.
    engines.setScript(QStringLiteral("claude"), QStringLiteral("out {\"type\":\"system\"}\n"));
    runOnce(Engine::claude, QStringLiteral("a"), std::nullopt, false, false, false);
    EXPECT_FALSE(runOnce(Engine::claude, QStringLiteral("b"), std::nullopt, false, false, false)
                     .argv.contains(QStringLiteral("--resume")));

    // claudeResult() fills in the session "s-1" when none is given, and the job picks it up from
    // the result line.
    engines.setScript(QStringLiteral("claude"),
                      QStringLiteral("out ") + claudeResult(QStringLiteral("ok")) + QLatin1Char('\n'));
    runOnce(Engine::claude, QStringLiteral("c"), std::nullopt, false, false, false);
    const QStringList argv =
        runOnce(Engine::claude, QStringLiteral("d"), std::nullopt, false, false, false).argv;
    // The session must stand before "--", since what follows that mark is taken as the prompt.
    EXPECT_EQ(argv.mid(argv.size() - 4), (QStringList{QStringLiteral("--resume"), QStringLiteral("s-1"),
                                                      QStringLiteral("--"), QStringLiteral("d")}));
}
