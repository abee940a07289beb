/*
 * Runs the set-up model from hello to meet against a fake permission probe, a settings file in a
 * temporary folder and a clock that moves on demand. The model reads probe and settings when it is
 * built, so starting conditions are arranged before make(), and calling make() again plays a
 * restart on the same file. Later changes to the probe are picked up by refresh(). Folder results
 * come from the thread pool and have to be waited for. The mark for the first meeting, and
 * everything the shared model saves, goes to the process-wide store, which is why tests clear keys
 * there as well.
 */
#include "PlimMac/Panels/FirstRun.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "testing/AwaitTask.h"
#include "testing/Waits.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Step = FirstRun::Step;
using Status = FirstRun::Status;
using Pane = Platform::Permissions::Pane;
using Folder = Platform::Permissions::Folder;
using Mic = Platform::Permissions::Status;
using tavrin::testing::awaitTask;
using tavrin::testing::waitLimit;

// The first key turns typing on. The second marks that the model did so because of the microphone,
// which lets it undo its own choice later and leave the user's alone.
const QString kTypeInstead = QStringLiteral("typeInstead");
const QString kForMicrophone = QStringLiteral("typingForMicrophone");

class FirstRunTest : public ::testing::Test {
protected:
    // finish() writes this key to the process-wide store, so a value from another test could hide
    // whether it was set here.
    void SetUp() override { Platform::Defaults::standard().remove(QStringLiteral("firstMeeting")); }

    // The new model is built, and has read the settings, before the old one is destroyed.
    // References from an earlier call are dead afterwards.
    FirstRun& make(bool dryRun = false) {
        model = std::make_unique<FirstRun>(defaults, dryRun, probe, clock);
        return *model;
    }
    // Reads the saved list itself, not the model's view of it; a missing key gives an empty list.
    QStringList asked() const {
        QStringList list;
        for (const QJsonValue& v : defaults.array(QStringLiteral("setupAsked")).value_or(QJsonArray()))
            list.append(v.toString());
        return list;
    }
    // Waits for the folder listing, which runs on the thread pool.
    void waitForFolders(FirstRun& run) {
        // The spy counts signals from here on, so this belongs right after the call that starts
        // the listing, before the event loop runs. A failed assertion leaves this helper only; the
        // test goes on.
        QSignalSpy spy(&run, &FirstRun::foldersChanged);
        ASSERT_TRUE(spy.wait(waitLimit(5000)));
    }

    // Members are built in this order and destroyed in reverse, so the model goes before the
    // clock, probe and settings it was built on.
    QTemporaryDir dir;
    Platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    Platform::Permissions::FakeProbe probe;
    Platform::ManualClock clock;
    std::unique_ptr<FirstRun> model;
};

TEST_F(FirstRunTest, AFreshStartGreetsWithEveryPermissionNotAsked) {
    FirstRun& run = make();
    EXPECT_EQ(run.step(), Step::hello);
    EXPECT_FALSE(run.done());
    // A new model does not show itself, even when set-up is not done; reopen() is what turns this
    // on.
    EXPECT_FALSE(run.showing());
    EXPECT_EQ(run.statuses(), (FirstRun::Statuses{{Step::microphone, Status::notAsked},
                                                  {Step::screen, Status::notAsked},
                                                  {Step::accessibility, Status::notAsked},
                                                  {Step::folders, Status::notAsked}}));
    // Hello has no permission and no entry in the list above, and asking for it still gives a
    // plain answer.
    EXPECT_EQ(run.status(Step::hello), Status::notAsked);
    EXPECT_TRUE(run.folders().empty());
    // "Not asked" is not "off", so there is nothing to sum up.
    EXPECT_EQ(run.offSummary(), std::nullopt);
    EXPECT_EQ(run.name(), QString());
    EXPECT_FALSE(defaults.contains(QStringLiteral("setupStep"))); // the first value is not written back
}

// The saved step is matched exactly: "folders" resumes there, while "Folders" and an empty text
// fall back to hello.
TEST_F(FirstRunTest, ResumesAtTheSavedStepAndReadsTheSavedState) {
    const struct {
        const char* saved;
        Step expected;
    } cases[] = {
        {"folders", Step::folders}, {"meet", Step::meet}, {"Folders", Step::hello}, {"", Step::hello}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        defaults.setString(QStringLiteral("setupStep"), QString::fromUtf8(c.saved));
        EXPECT_EQ(make().step(), c.expected);
    }
    defaults.setBool(QStringLiteral("setupDone"), true);
    defaults.setString(QStringLiteral("yourName"), QStringLiteral("  Ada "));
    FirstRun& run = make();
    EXPECT_TRUE(run.done());
    // name() keeps the text as stored, blanks included, while savedName() trims it.
    EXPECT_EQ(run.name(), QStringLiteral("  Ada "));
    EXPECT_EQ(run.savedName(), QStringLiteral("Ada"));
}

TEST_F(FirstRunTest, StatusesFollowTheProbeAndWhatWasAsked) {
    probe.microphoneStatus = Mic::denied;
    defaults.setArray(QStringLiteral("setupAsked"),
                      {QStringLiteral("screen"), QStringLiteral("accessibility")});
    // The two kinds of "off" have different sources. The microphone's comes from the probe, which
    // knows of a refusal. For screen and accessibility the probe says just yes or no, so the saved
    // list tells "off" from "not asked".
    FirstRun& run = make();
    EXPECT_EQ(run.status(Step::microphone), Status::off);
    EXPECT_EQ(run.status(Step::screen), Status::off);
    EXPECT_EQ(run.status(Step::accessibility), Status::off);
    EXPECT_EQ(run.status(Step::folders), Status::notAsked);
    EXPECT_EQ(run.offSummary(), QStringLiteral("Microphone, Screen Recording and Accessibility are off"));

    QSignalSpy changes(&run, &FirstRun::statusesChanged);
    run.refresh();
    EXPECT_EQ(changes.size(), 0); // equal statuses are not published again

    probe.microphoneStatus = Mic::granted;
    probe.screen = true; // allowed while running: counts after a restart
    probe.trusted = true;
    run.refresh();
    // Three statuses change in this refresh and are published with one signal.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(run.status(Step::microphone), Status::on);
    EXPECT_EQ(run.status(Step::screen), Status::afterReopen);
    EXPECT_EQ(run.status(Step::accessibility), Status::on);
    // A screen permission waiting for a restart is not counted as off.
    EXPECT_EQ(run.offSummary(), std::nullopt);

    // The probe already allows the screen when this model starts, so nothing is left to wait for.
    EXPECT_EQ(make().status(Step::screen), Status::on); // allowed at the next start
}

TEST_F(FirstRunTest, OffSummaryNamesTheStepsThatAreOff) {
    probe.microphoneStatus = Mic::denied;
    defaults.setArray(QStringLiteral("setupAsked"), {QStringLiteral("folders")});
    // One refused folder is enough to make the step off.
    probe.setFolders({{QStringLiteral("Desktop"), true},
                      {QStringLiteral("Documents"), true},
                      {QStringLiteral("Downloads"), false}});
    // Since folders were asked for in an earlier run, the model starts a listing by itself when it
    // is built.
    FirstRun& run = make();
    EXPECT_EQ(run.offSummary(), QStringLiteral("Microphone and Folders are off")); // asked: off until listed
    waitForFolders(run);
    EXPECT_EQ(run.folders()[2], (Folder{QStringLiteral("Downloads"), false}));
    EXPECT_EQ(run.offSummary(), QStringLiteral("Microphone and Folders are off"));
    probe.microphoneStatus = Mic::granted;
    run.refresh();
    // One name takes "is"; two or more take "are".
    EXPECT_EQ(run.offSummary(), QStringLiteral("Folders is off"));
}

// An empty optional means that the key is absent, before or after. A refusal turns typing on and
// sets the mark, unless typing was already on: then no mark is set, and a later permission leaves
// typing on. Permission turns typing off only where the mark is present, and removes the mark.
TEST_F(FirstRunTest, TheTypingRuleFollowsTheMicrophone) {
    const struct {
        const char* name;
        std::optional<bool> typeInstead, forMicrophone; // before
        Mic microphone;
        std::optional<bool> typeInsteadAfter, forMicrophoneAfter;
    } cases[] = {
        {"refused, nothing set", std::nullopt, std::nullopt, Mic::denied, true, true},
        {"refused while typing off", false, std::nullopt, Mic::denied, true, true},
        {"refused while the user types", true, std::nullopt, Mic::denied, true, std::nullopt},
        {"allowed after the rule turned typing on", true, true, Mic::granted, false, std::nullopt},
        {"allowed while the user chose to type", true, std::nullopt, Mic::granted, true, std::nullopt},
        {"undecided changes nothing", true, true, Mic::undetermined, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are removed first, since the cases share one file and an absent key is itself
        // a starting state.
        defaults.remove(kTypeInstead);
        defaults.remove(kForMicrophone);
        if (c.typeInstead)
            defaults.setBool(kTypeInstead, *c.typeInstead);
        if (c.forMicrophone)
            defaults.setBool(kForMicrophone, *c.forMicrophone);
        probe.microphoneStatus = c.microphone;
        make(); // the refresh at creation applies the rule
        EXPECT_EQ(defaults.boolValue(kTypeInstead), c.typeInsteadAfter);
        EXPECT_EQ(defaults.boolValue(kForMicrophone), c.forMicrophoneAfter);
    }
    // The user turning typing off while the microphone is still refused: on again at the next refresh.
    probe.microphoneStatus = Mic::denied;
    // Both keys are still true from the last case, so this start with a refusal leaves typing on.
    make();
    // Written past the model, as another part of the program would, so refresh() has to read the
    // setting anew.
    defaults.setBool(kTypeInstead, false);
    model->refresh();
    EXPECT_EQ(defaults.boolValue(kTypeInstead), true);
}

// The shared model saves to the process-wide store, not the fixture's file, so the keys are
// cleared and read there. Passing false acts like a refusal and true like a permission: typing
// goes on, then off, and the mark is gone.
TEST_F(FirstRunTest, TheSharedModelKeepsTypingInStepForTheCallSession) {
    auto& store = Platform::Defaults::standard();
    store.remove(kTypeInstead);
    store.remove(kForMicrophone);
    FirstRun::shared().setTypingForMicrophone(false);
    EXPECT_EQ(store.boolValue(kTypeInstead), true);
    FirstRun::shared().setTypingForMicrophone(true);
    EXPECT_EQ(store.boolValue(kTypeInstead), false);
    EXPECT_EQ(store.boolValue(kForMicrophone), std::nullopt);
    EXPECT_EQ(&FirstRun::shared(), &FirstRun::shared());
}

// The advance is started by the change to "on" of the step being shown and carried out by the
// clock. At 2.0 s the step has not moved, at 2.1 s it has, and the new step is saved.
TEST_F(FirstRunTest, ShownPermissionTurningOnAdvancesAfterTwoSeconds) {
    defaults.setString(QStringLiteral("setupStep"), QStringLiteral("accessibility"));
    FirstRun& run = make();
    run.refresh();
    probe.trusted = true;
    run.refresh(); // notAsked → on while shown
    run.refresh(); // already on: no second advance
    clock.advanceSeconds(2.0);
    EXPECT_EQ(run.step(), Step::accessibility);
    clock.advanceSeconds(0.1);
    EXPECT_EQ(run.step(), Step::folders);
    EXPECT_EQ(defaults.string(QStringLiteral("setupStep")), QStringLiteral("folders"));
    // Had the repeated refresh started a second advance, the step would be at meet by now.
    clock.advanceSeconds(5);
    EXPECT_EQ(run.step(), Step::folders);
}

TEST_F(FirstRunTest, AStepLeftBeforeTheAdvanceIsNotMovedAgain) {
    defaults.setString(QStringLiteral("setupStep"), QStringLiteral("screen"));
    FirstRun& run = make();
    probe.screen = true;
    run.refresh(); // notAsked → afterReopen counts as turned on
    // The advance from screen is still pending here. When its time comes the shown step is no
    // longer screen, so it does nothing; otherwise hello would have moved on to microphone.
    run.setStep(Step::hello);
    clock.advanceSeconds(3);
    EXPECT_EQ(run.step(), Step::hello);

    // Taken back so that the new model starts with the screen not allowed and the change below is
    // a real one.
    probe.screen = false;
    run.setStep(Step::screen);
    make(); // a refresh at creation starts from nothing and never advances
    probe.screen = true;
    // Starts a new pending advance: the saved step is screen, and the model has just seen it turn
    // on.
    model->refresh();
    model.reset(); // the model is gone before the delay ends
    // There is nothing left to compare. The test passes if the clock can run past the due time
    // without touching the destroyed model.
    clock.advanceSeconds(3);
}

// Goes through each permission twice: the first call asks, the second opens the matching settings
// pane, and the request counts stay at 1. Each call is awaited, so its effects are in place before
// the checks.
TEST_F(FirstRunTest, TurnOnAsksFirstAndThenOpensSettings) {
    FirstRun& run = make();
    awaitTask(run.turnOn(Step::screen));
    EXPECT_EQ(probe.screenRequests, 1);
    EXPECT_EQ(asked(), QStringList{QStringLiteral("screen")});
    EXPECT_EQ(run.status(Step::screen), Status::off);
    awaitTask(run.turnOn(Step::screen));
    EXPECT_EQ(probe.screenRequests, 1);
    EXPECT_EQ(probe.panes, QList<Pane>{Pane::screen});

    awaitTask(run.turnOn(Step::accessibility));
    awaitTask(run.turnOn(Step::accessibility));
    EXPECT_EQ(probe.accessibilityRequests, 1);
    EXPECT_EQ(probe.panes, (QList<Pane>{Pane::screen, Pane::accessibility}));

    probe.microphoneAnswer = false;
    awaitTask(run.turnOn(Step::microphone));
    EXPECT_EQ(probe.microphoneRequests, 1);
    EXPECT_EQ(run.status(Step::microphone), Status::off); // refreshed after the answer
    // The refresh after the answer applies the typing rule as well, so a refusal in set-up turns
    // typing on straight away.
    EXPECT_EQ(defaults.boolValue(kTypeInstead), true);
    awaitTask(run.turnOn(Step::microphone));
    EXPECT_EQ(probe.microphoneRequests, 1);
    EXPECT_EQ(probe.panes.last(), Pane::microphone);
    EXPECT_FALSE(asked().contains(QStringLiteral("microphone"))); // the system keeps that state

    probe.setFolders({{QStringLiteral("Desktop"), true},
                      {QStringLiteral("Documents"), false},
                      {QStringLiteral("Downloads"), true}});
    // For folders, asking means listing them, so no pane opens on the first call.
    awaitTask(run.turnOn(Step::folders));
    EXPECT_EQ(run.status(Step::folders), Status::off); // asked, not listed yet
    waitForFolders(run);
    EXPECT_EQ(run.folders().size(), 3u);
    // Off for a different reason than before the wait: now the listing is in and Documents is
    // refused.
    EXPECT_EQ(run.status(Step::folders), Status::off);
    awaitTask(run.turnOn(Step::folders));
    EXPECT_EQ(probe.panes.last(), Pane::folders);
    EXPECT_EQ(asked(), (QStringList{QStringLiteral("screen"), QStringLiteral("accessibility"),
                                    QStringLiteral("folders")}));
}

// Folders are saved as asked, which in a normal run would start a listing at creation. The probe
// count of 0 below covers that case as well as the explicit probeFolders().
TEST_F(FirstRunTest, ADryRunLeavesTheDesktopAlone) {
    defaults.setArray(QStringLiteral("setupAsked"), {QStringLiteral("folders")});
    FirstRun& run = make(true);
    for (Step step : FirstRun::kSteps) {
        awaitTask(run.turnOn(step));
        run.openPrivacyPane(step);
    }
    run.probeFolders();
    run.finish();
    // The counts cannot be negative, so a sum of 0 means that none of the three requests was made.
    EXPECT_EQ(probe.screenRequests + probe.accessibilityRequests + probe.microphoneRequests, 0);
    EXPECT_EQ(probe.folderProbes, 0);
    EXPECT_TRUE(probe.panes.isEmpty());
    // The saved list is as it was before, so a dry run does not record the steps as asked.
    EXPECT_EQ(asked(), QStringList{QStringLiteral("folders")});
    // finish() still completes the model itself; what it leaves out is the shared mark for the
    // first meeting.
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(Platform::Defaults::standard().contains(QStringLiteral("firstMeeting")));
}

// A character here is what a reader sees as one. In the last case 39 plain letters and an "e" with
// a combining accent make 40 characters in 41 code units; "ab" is cut off and the accent stays.
// Cutting at 40 units would lose it.
TEST_F(FirstRunTest, NamesAreTrimmedAndCutToFortyCharacters) {
    FirstRun& run = make();
    const struct {
        QString typed;
        std::optional<QString> saved;
    } cases[] = {
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("  Ada Lovelace \n"), QStringLiteral("Ada Lovelace")},
        {QString(45, QLatin1Char('x')), QString(40, QLatin1Char('x'))},
        {QString(39, QLatin1Char('e')) + QStringLiteral("e\u0301ab"),
         QString(39, QLatin1Char('e')) + QStringLiteral("e\u0301")},
    };
    for (const auto& c : cases) {
        // Removed for each case, so that the blank name can be seen to save nothing.
        defaults.remove(QStringLiteral("yourName"));
        run.editName(c.typed);
        run.setName();
        EXPECT_EQ(defaults.string(QStringLiteral("yourName")), c.saved);
        // After a saved name the model holds the trimmed and cut text; a blank one stays as typed.
        EXPECT_EQ(run.name(), c.saved.value_or(c.typed));
    }
}

TEST_F(FirstRunTest, AdvanceWalksTheStepsInOrderAndStopsAtMeet) {
    FirstRun& run = make();
    QList<Step> seen;
    // Seven rounds for six steps: the last one records that advancing from meet stays at meet.
    for (int i = 0; i < 7; ++i) {
        seen.append(run.step());
        run.advance();
    }
    EXPECT_EQ(seen, (QList<Step>{Step::hello, Step::microphone, Step::screen, Step::accessibility,
                                 Step::folders, Step::meet, Step::meet}));
    EXPECT_EQ(defaults.string(QStringLiteral("setupStep")), QStringLiteral("meet"));
}

TEST_F(FirstRunTest, FinishSetsTheFirstMeetingOnlyOnce) {
    FirstRun& run = make();
    // finish() has to have something to hide, and the spy is created after this so that it counts
    // the hiding alone.
    run.reopen();
    QSignalSpy showing(&run, &FirstRun::showingSet);
    run.finish();
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(run.showing());
    EXPECT_EQ(showing.size(), 1);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("setupDone")), true);
    auto& standard = Platform::Defaults::standard();
    EXPECT_EQ(standard.boolValue(QStringLiteral("firstMeeting")), true);
    standard.setBool(QStringLiteral("firstMeeting"), false); // the first call's opener clears it
    // Set-up is already done, so the mark stays false. Setting it again would make a later call
    // count as the first meeting once more.
    run.finish();
    EXPECT_EQ(standard.boolValue(QStringLiteral("firstMeeting")), false);
}

// Microphone and folders are both off, and the earlier one in the order of steps is shown. The
// model stands at meet first, so the move is visible and is also saved.
TEST_F(FirstRunTest, ReopenShowsTheFirstStepThatIsOff) {
    probe.microphoneStatus = Mic::denied;
    defaults.setArray(QStringLiteral("setupAsked"), {QStringLiteral("folders")});
    probe.setFolders({{QStringLiteral("Desktop"), false}});
    FirstRun& run = make();
    waitForFolders(run);
    run.setStep(Step::meet);
    QSignalSpy showing(&run, &FirstRun::showingSet);
    run.reopen();
    EXPECT_EQ(run.step(), Step::microphone);
    EXPECT_TRUE(run.showing());
    EXPECT_EQ(showing.size(), 1);
    EXPECT_EQ(defaults.string(QStringLiteral("setupStep")), QStringLiteral("microphone"));

    // Both permissions are now given while the model runs; the folders need a new listing before
    // they count.
    probe.microphoneStatus = Mic::granted;
    probe.setFolders({{QStringLiteral("Desktop"), true}});
    run.probeFolders();
    waitForFolders(run);
    run.setStep(Step::folders);
    run.reopen();
    // Nothing is off any more, so it starts from hello. Screen and accessibility have not been
    // asked for, and that does not make them a place to stop.
    EXPECT_EQ(run.step(), Step::hello);
}

} // namespace
