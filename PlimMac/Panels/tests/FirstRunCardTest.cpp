// The onboarding card's logic: each page's texts and buttons by step and status, the buttons' effect on
// the model, and the step marks.

#include "PlimMac/Panels/FirstRunCard.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "testing/Waits.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using tavrin::testing::waitLimit;

namespace {

using Step = FirstRun::Step;
using Mic = Platform::Permissions::Status;
using Pane = Platform::Permissions::Pane;

// Puts a real FirstRun behind the card, with a fake probe, a settings file in a temporary folder
// and a clock that tests move by hand. Changing the probe or the settings is how a test plays the
// desktop or the user.
class FirstRunCardTest : public ::testing::Test {
protected:
    // These three keys are in the process-wide store, not in the fixture's own file, so values
    // from other tests would carry over.
    void SetUp() override {
        for (const char* key : {"firstMeeting", "character", "reduceMotion"})
            Platform::Defaults::standard().remove(QLatin1String(key));
    }
    // Starts the model and its card afresh, as a new launch would, on the settings saved so far.
    // The card goes first because it is built on the model about to be replaced. Without a step
    // the model resumes where the settings say. A reference from an earlier call is dead after
    // this one.
    FirstRunCard& make(std::optional<Step> step = std::nullopt) {
        card.reset();
        setup = std::make_unique<FirstRun>(defaults, false, probe, clock);
        if (step)
            setup->setStep(*step);
        card = std::make_unique<FirstRunCard>(*setup, [this] { ++finishes; });
        return *card;
    }
    QString shown() const { return card->step(); }
    // Replaces the saved list of steps already asked about. Tests call it ahead of make(), so the
    // model finds the list when it starts.
    void asked(std::initializer_list<const char*> steps) {
        QJsonArray list;
        for (const char* s : steps)
            list.append(QLatin1String(s));
        defaults.setArray(QStringLiteral("setupAsked"), list);
    }
    // Takes one field out of every row as text. Booleans come out as "true" and "false", and a
    // missing key as an empty string.
    QStringList column(const QVariantList& rows, const char* key) const {
        QStringList values;
        for (const QVariant& r : rows)
            values.append(r.toMap().value(QLatin1String(key)).toString());
        return values;
    }

    // The order of these members matters: the settings file lies in the folder, the model is built
    // on settings, probe and clock, and the card on the model. Destruction runs the other way,
    // card first.
    QTemporaryDir dir;
    Platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    Platform::Permissions::FakeProbe probe;
    Platform::ManualClock clock;
    std::unique_ptr<FirstRun> setup;
    std::unique_ptr<FirstRunCard> card;
    // Counts the calls of the callback handed to the card in make().
    int finishes = 0;
};

// A permission that is off shows differently depending on whether it was asked for: the screen
// page offers "Turn On" first and "Open Settings" once "screen" is in the saved list. When it is
// on, the page has just "Next".
TEST_F(FirstRunCardTest, EachPageHasItsTextsAndButtonsByStatus) {
    struct Case {
        const char* name;
        Step step;
        // Runs after the reset in the loop and before the model exists, so a case states only how
        // it differs from a fresh start.
        std::function<void()> arrange;
        const char* heading;
        const char* note;
        const char* primary;
        const char* secondary;
    };
    const Case cases[] = {
        {"fresh hello", Step::hello, [] {}, "Hi. I'm glad you're here.", "", "Continue", "Skip"},
        {"microphone undecided", Step::microphone, [] {}, "Can I hear you?", "", "Continue", ""},
        {"microphone refused", Step::microphone, [this] { probe.microphoneStatus = Mic::denied; },
         "Can I hear you?",
         "That's fine: you can type to me instead. Turn it on any time in your sound settings.", "Next",
         "Open Sound Settings"},
        {"microphone allowed", Step::microphone, [this] { probe.microphoneStatus = Mic::granted; },
         "Can I hear you?", "", "Next", ""},
        {"screen never asked", Step::screen, [] {}, "Can I see your screen?",
         "Your desktop may ask you to allow me, then to reopen me. Quit me from my menu and open me again, "
         "and we'll pick up right here.",
         "Turn On", "Later"},
        {"screen asked, off", Step::screen, [this] { asked({"screen"}); }, "Can I see your screen?",
         "Without it I can't see your screen. Everything else still works.", "Open Settings", "Later"},
        {"screen on", Step::screen, [this] { probe.screen = true; }, "Can I see your screen?", "", "Next",
         ""},
        {"accessibility never asked", Step::accessibility, [] {}, "Can I click and type for you?",
         "Your desktop's settings show you where to switch me on.", "Turn On", "Later"},
        {"accessibility off", Step::accessibility, [this] { asked({"accessibility"}); },
         "Can I click and type for you?",
         "Without it I can still open apps and websites and work with your files, but I can't click for you.",
         "Open Settings", "Later"},
        {"accessibility on", Step::accessibility, [this] { probe.trusted = true; },
         "Can I click and type for you?", "", "Next", ""},
        {"folders never asked", Step::folders, [] {}, "Can I use your folders?",
         "Apps I work in for you will ask the first time, too. Say OK and I'll carry on.", "Continue",
         "Later"},
        {"folders asked, off", Step::folders, [this] { asked({"folders"}); }, "Can I use your folders?",
         "Apps I work in for you will ask the first time, too. Say OK and I'll carry on.", "Open Home Folder",
         "Later"},
        {"meet, no name", Step::meet, [] {}, "Ready when you are.", "", "Let's Begin", ""},
        {"meet with a saved name", Step::meet,
         [this] { defaults.setString(QStringLiteral("yourName"), QStringLiteral(" Ada ")); },
         "Ready when you are, Ada.", "", "Let's Begin", ""},
        {"meet after set-up", Step::meet, [this] { defaults.setBool(QStringLiteral("setupDone"), true); },
         "That's everything.", "", "Done", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so what an earlier one changed is put back first. Without
        // this, the screen allowed in "screen on" would still be allowed in the cases after it.
        probe.microphoneStatus = Mic::undetermined;
        probe.screen = probe.trusted = false;
        for (const char* key : {"setupAsked", "yourName", "setupDone"})
            defaults.remove(QLatin1String(key));
        // Has to come before make(): a screen permission present at the start counts as on, while
        // one that arrives later counts only after a restart.
        c.arrange();
        FirstRunCard& page = make(c.step);
        EXPECT_EQ(page.heading(shown()), QString::fromUtf8(c.heading));
        // An empty string in the table stands for no note or no button; null and empty strings
        // compare equal here.
        EXPECT_EQ(page.note(shown()), QString::fromUtf8(c.note));
        EXPECT_EQ(page.primaryTitle(shown()), QString::fromUtf8(c.primary));
        EXPECT_EQ(page.secondaryTitle(shown()), QString::fromUtf8(c.secondary));
        // The "Done" title doubles as the table's flag for the last page after a finished set-up;
        // the "Let's Begin" cases must give false.
        EXPECT_EQ(page.showDone(), c.step == Step::meet && QString::fromUtf8(c.primary) == u"Done");
        // Every page speaks of the computer it runs on, never of another make of machine.
        const QRegularExpression mac(QStringLiteral("\\bMac\\b"));
        // Matches whole words, so "machine" would pass. The page's message has no column in the
        // table and is looked at here for every case.
        for (const QString& text : {page.heading(shown()), page.message(shown()), page.note(shown())})
            EXPECT_FALSE(text.contains(mac)) << text.toStdString();
    }
}

TEST_F(FirstRunCardTest, TheHelloPageCommitsTheTrimmedNameOrSkipsIt) {
    FirstRunCard& page = make();
    EXPECT_EQ(page.control(shown()), QStringLiteral("name"));
    EXPECT_EQ(page.message(shown()), QStringLiteral("I'm here to think things through with you and help you "
                                                    "get things done. What should I call you?"));
    page.editName(QStringLiteral("  Ada  "));
    // Saves "Ada" without its blanks and then moves on.
    page.primary();
    EXPECT_EQ(defaults.string(QStringLiteral("yourName")), QStringLiteral("Ada"));
    EXPECT_EQ(shown(), QStringLiteral("microphone"));

    // Clears the name saved above, so that the check below can tell a skipped name from an old
    // one.
    defaults.remove(QStringLiteral("yourName"));
    // The step is given because the move above was saved and a plain make() would resume at the
    // microphone. It also destroys the card behind `page`, so the next lines go through `card`.
    make(Step::hello).editName(QStringLiteral("Bo"));
    card->secondary();
    EXPECT_FALSE(defaults.contains(QStringLiteral("yourName")));
    EXPECT_EQ(shown(), QStringLiteral("microphone"));
}

// Walks one card from the microphone to the folders. On the screen page the first press asks, the
// next opens the settings, and "Later" moves on.
TEST_F(FirstRunCardTest, ButtonsAskOpenSettingsOrPostpone) {
    FirstRunCard& page = make(Step::microphone);
    // Set before the press, because the fake answers the request with this value.
    probe.microphoneAnswer = false;
    page.primary(); // the microphone request
    EXPECT_EQ(probe.microphoneRequests, 1);
    // Once refused, the main button no longer asks. It leads on, and the second button opens the
    // settings pane.
    EXPECT_EQ(page.primaryTitle(shown()), QStringLiteral("Next"));
    page.secondary();
    EXPECT_EQ(probe.panes, QList<Pane>{Pane::microphone});
    page.primary();
    EXPECT_EQ(shown(), QStringLiteral("screen"));

    page.primary(); // "Turn On": asks once
    EXPECT_EQ(probe.screenRequests, 1);
    EXPECT_EQ(page.primaryTitle(shown()), QStringLiteral("Open Settings"));
    page.primary();
    EXPECT_EQ(probe.panes.last(), Pane::screen);
    // Opening the settings keeps the page, so the user comes back to the same question.
    EXPECT_EQ(shown(), QStringLiteral("screen"));

    page.secondary(); // "Later"
    EXPECT_EQ(shown(), QStringLiteral("accessibility"));
    page.secondary();
    EXPECT_EQ(shown(), QStringLiteral("folders"));
    // Accessibility was put off without a request, yet it is off and not "not asked": "Later"
    // counts as asked. That is why the summary below names it. Folders, the page now shown, has
    // not been answered and is left out.
    EXPECT_EQ(setup->status(Step::accessibility), FirstRun::Status::off);
    EXPECT_EQ(setup->offSummary(), QStringLiteral("Microphone, Screen Recording and Accessibility are off"));

    probe.trusted = true;
    // Steps count from 0 here: hello 0, microphone 1, screen 2, accessibility 3.
    page.selectStep(3);
    setup->refresh();
    EXPECT_EQ(page.primaryTitle(shown()), QStringLiteral("Next"));
    // The clock has not moved, so it is this press that leads on and not the model's own delayed
    // advance.
    page.primary();
    EXPECT_EQ(shown(), QStringLiteral("folders"));
}

TEST_F(FirstRunCardTest, FolderRowsFollowTheProbe) {
    FirstRunCard& page = make(Step::folders);
    // The three rows are there before any listing, in a fixed order, with a status in place of a
    // result.
    EXPECT_EQ(
        column(page.rows(shown()), "title"),
        (QStringList{QStringLiteral("Desktop"), QStringLiteral("Documents"), QStringLiteral("Downloads")}));
    EXPECT_EQ(column(page.rows(shown()), "status"), QStringList(3, QStringLiteral("Not asked yet")));

    probe.setFolders({{QStringLiteral("Desktop"), true},
                      {QStringLiteral("Documents"), true},
                      {QStringLiteral("Downloads"), false}});
    // Created before the press, so that no redraw can slip by unseen.
    QSignalSpy redraws(&page, &FirstRunCard::changed);
    page.primary(); // the probe
    ASSERT_TRUE(redraws.wait(waitLimit(5000)));
    // A redraw may also come from a status change, before the listing is in. The loop waits until
    // the model has folders, and each wait fails after its limit instead of hanging.
    while (setup->folders().empty())
        ASSERT_TRUE(redraws.wait(waitLimit(5000)));
    EXPECT_EQ(column(page.rows(shown()), "status"),
              (QStringList{QStringLiteral("On"), QStringLiteral("On"), QStringLiteral("Off")}));
    // One folder out of three is off, which makes the whole step off and gives the title for a
    // step already asked.
    EXPECT_EQ(page.primaryTitle(shown()), QStringLiteral("Open Home Folder"));
    EXPECT_EQ(page.rows(shown())[0].toMap().value(QStringLiteral("accessibleName")).toString(),
              QStringLiteral("Desktop: On"));
}

// The closing page reads its text and rows from the current statuses. A refused microphone gives
// the typing text; the rows cover the four permissions and leave out hello and meet.
TEST_F(FirstRunCardTest, TheMeetPageSumsUpAndFinishes) {
    probe.microphoneStatus = Mic::denied;
    probe.screen = true; // allowed at launch: on
    FirstRunCard& page = make(Step::meet);
    EXPECT_EQ(page.message(shown()), QStringLiteral("From here on, type to me in my book: click me any time. "
                                                    "Anything you left off can be turned on from my menu."));
    EXPECT_EQ(column(page.rows(shown()), "title"),
              (QStringList{QStringLiteral("Microphone"), QStringLiteral("Screen Recording"),
                           QStringLiteral("Accessibility"), QStringLiteral("Folders")}));
    EXPECT_EQ(column(page.rows(shown()), "status"),
              (QStringList{QStringLiteral("Off"), QStringLiteral("On"), QStringLiteral("Not asked yet"),
                           QStringLiteral("Not asked yet")}));
    // On the last page the main button runs the finish callback instead of advancing.
    page.primary();
    EXPECT_EQ(finishes, 1);

    // The page is still readable after finishing, and its message follows the refreshed status.
    probe.microphoneStatus = Mic::granted;
    setup->refresh();
    EXPECT_TRUE(page.message(shown()).startsWith(
        QStringLiteral("From here on, just talk to me: click me any time.")));
}

// Microphone and accessibility are allowed, the screen was asked for but is off, and the card
// stands on folders. So marks 1, 2 and 4 are done: hello because it is behind, the other two
// because they are on.
TEST_F(FirstRunCardTest, StepMarksShowProgressAndJump) {
    probe.microphoneStatus = Mic::granted;
    probe.trusted = true;
    asked({"screen"});
    FirstRunCard& page = make(Step::folders);
    const QVariantList marks = page.marks();
    ASSERT_EQ(marks.size(), 6);
    EXPECT_EQ(column(marks, "label"),
              (QStringList{QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"),
                           QStringLiteral("04"), QStringLiteral("05"), QStringLiteral("06")}));
    EXPECT_EQ(column(marks, "done"),
              (QStringList{QStringLiteral("true"), QStringLiteral("true"), QStringLiteral("false"),
                           QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("false")}));
    // The list index is one less than the spoken number: index 1 is "Step 2 of 6". "done" and
    // "current" are added where they apply; the last step has neither.
    EXPECT_EQ(column(marks, "accessibleName")[1], QStringLiteral("Step 2 of 6, Microphone, done"));
    EXPECT_EQ(column(marks, "accessibleName")[4], QStringLiteral("Step 5 of 6, Folders, current"));
    EXPECT_EQ(column(marks, "accessibleName")[5], QStringLiteral("Step 6 of 6, Begin"));

    page.selectStep(2);
    EXPECT_EQ(shown(), QStringLiteral("screen"));
    // The valid range is 0 to 5, and anything beyond leaves the page where it is.
    page.selectStep(9);
    EXPECT_EQ(shown(), QStringLiteral("screen"));
    page.selectStep(0);
    EXPECT_EQ(column(page.marks(), "done")[0], QStringLiteral("false")); // hello is done only behind us
}

TEST_F(FirstRunCardTest, ThePortraitIsTheChosenCharacterOrTheRobot) {
    // The same card answers all the checks below, so portrait and stillness follow the shared
    // settings as they change, without a new card.
    FirstRunCard& page = make();
    EXPECT_EQ(page.portrait(), QStringLiteral("robot"));
    // A name that is no known character falls back to the robot, as a missing one does.
    Platform::Defaults::standard().setString(QStringLiteral("character"), QStringLiteral("nobody"));
    EXPECT_EQ(page.portrait(), QStringLiteral("robot"));
    Platform::Defaults::standard().setString(QStringLiteral("character"), QStringLiteral("genie"));
    EXPECT_EQ(page.portrait(), QStringLiteral("genie"));
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    EXPECT_TRUE(page.still());
}

} // namespace
