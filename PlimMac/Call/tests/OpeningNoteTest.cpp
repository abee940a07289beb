/*
 * Checks the note the agent gets when a call opens, how elapsed time is worded in it, and the list
 * of recent openers it quotes. openingNote takes the time, the zone and a microphone-off flag as
 * arguments, but reads the name, the last hang-up and the recent openers from the standard store.
 * It also writes there: the angle it picked, and the first-meeting flag once that is used up. A
 * test of the note therefore sets keys first, builds the note next and reads the store last. Time
 * stands still unless a test advances the manual clock, so whole notes can be compared word for
 * word.
 */
#include "PlimMac/Call/OpeningNote.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <set>

namespace {

Platform::Defaults& store() {
    return Platform::Defaults::standard();
}

// Gives the saved openers in stored order, newest first, or an empty list when the key is absent.
QStringList recent() {
    QStringList out;
    // value_or returns the array by value, so the loop keeps it alive after the temporary optional
    // is gone.
    for (const auto& v : store().array(QStringLiteral("recentGreetings")).value_or(QJsonArray()))
        out << v.toString();
    return out;
}

// The opener reads and writes the standard store; each test starts and ends with its keys absent.
class OpeningNoteTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // A test that uses a further key must add it here, or the value leaks into the next test
    // through the shared store.
    static void clear() {
        for (const char* key :
             {"yourName", "lastCallEnded", "lastGreetingAngle", "recentGreetings", "firstMeeting"})
            store().remove(QLatin1String(key));
    }
    // The angle the last note chose, as its sentence reads with `who` in the name's place.
    static QString chosenAngle(const QString& who) {
        // The saved number counts from 1, so 5 means index 4. A missing key becomes 0 and fails
        // the lower bound. This works only after openingNote has run, because that call saves the
        // number.
        const qint64 saved = store().intValue(QStringLiteral("lastGreetingAngle")).value_or(0);
        EXPECT_GE(saved, 1);
        EXPECT_LE(saved, 8);
        return QString(openingAngles().value(static_cast<int>(saved - 1))).replace(u'~', who);
    }

    Platform::ManualClock clock{Platform::fromSecondsSince1970(1'800'000'000)}; // Friday 08:00 UTC
    QTimeZone utc = QTimeZone::utc();
};

// The cases sit on both sides of the limits at 120, 3,600, 7,200, 86,400 and 172,800 seconds. Part
// units are dropped: 864,000 + 86,399 s is 10.99 days and reads as 10. A negative span, possible
// when a clock is set back, reads like zero.
TEST(RelativeTime, WordingFollowsTheSpanTruncatingTowardZero) {
    const std::pair<double, const char*> cases[] = {
        {-5000, "a moment ago"},      {0, "a moment ago"},
        {119, "a moment ago"},        {119.99, "a moment ago"},
        {120, "2 minutes ago"},       {179.9, "2 minutes ago"},
        {3'599, "59 minutes ago"},    {3'600, "about an hour ago"},
        {5'400, "about an hour ago"}, {7'199, "about an hour ago"},
        {7'200, "about 2 hours ago"}, {86'399, "about 23 hours ago"},
        {86'400, "yesterday"},        {172'799, "yesterday"},
        {172'800, "2 days ago"},      {864'000 + 86'399, "10 days ago"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(relativeTime(seconds), QLatin1String(expected)) << seconds;
}

TEST_F(OpeningNoteTest, WithoutANameTheNoteSpeaksOfThemAndSaysNothingOfThePast) {
    store().setString(QStringLiteral("yourName"), QStringLiteral("   ")); // blanks are no name
    // lastCallEnded and firstMeeting are absent and the flag is false, so the past, the first
    // meeting and the microphone go unmentioned. The note must exist before chosenAngle reads
    // which angle it took.
    const QString note = openingNote(clock.now(), utc, false);
    EXPECT_EQ(
        note,
        QStringLiteral("[Call started. This note is from the app, not from the person you're talking "
                       "with.] They just opened a call with you. It's Friday 8:00 AM. Open the call "
                       "yourself with one short line in your own words, the way a friend picks up the "
                       "phone: natural, never scripted. This time: ") +
            chosenAngle(QStringLiteral("them")) +
            QStringLiteral(" Mention the time, the day or something real from your notes only if it "
                           "fits. At most one question, never \"How can I help\". Then let them talk."));
}

TEST_F(OpeningNoteTest, EveryOptionalSentenceInItsPlace) {
    store().setString(QStringLiteral("yourName"), QStringLiteral(" Ada\n"));
    store().setBool(QStringLiteral("firstMeeting"), true);
    // Six openers are saved but the note quotes just the first four, so "Fifth." and "Sixth." must
    // not show up in it.
    store().setArray(QStringLiteral("recentGreetings"),
                     QJsonArray{QStringLiteral("Hey you."), QStringLiteral("Morning!"),
                                QStringLiteral("Hi Ada."), QStringLiteral("Oh, hello."),
                                QStringLiteral("Fifth."), QStringLiteral("Sixth.")});
    // A fixed offset has no daylight saving. Friday 08:05 UTC less nine hours is Thursday 23:05,
    // so the weekday has to come from the local time too.
    const QTimeZone evening = QTimeZone(-9 * 3600); // Thursday 23:05 there
    clock.advanceSeconds(5 * 60);
    // Set after the clock has moved, so the span is exactly 90 minutes: 5,400 s, worded "about an
    // hour ago".
    store().setDouble(QStringLiteral("lastCallEnded"), Platform::secondsSince1970(clock.now()) - 90 * 60);

    const QString note = openingNote(clock.now(), evening, true);
    EXPECT_EQ(
        note,
        QStringLiteral("[Call started. This note is from the app, not from Ada.] Ada just opened a call "
                       "with you. It's Thursday 11:05 PM; you last talked about an hour ago. It's your "
                       "very first call together, so also say who you are, in a few words. Their "
                       "microphone is off for you, so you can't hear them: say so in a few words, and "
                       "that they can type to you in your book or turn it on from Set Up in your menu. "
                       "Open the call yourself with one short line in your own words, the way a friend "
                       "picks up the phone: natural, never scripted. This time: ") +
            chosenAngle(QStringLiteral("Ada")) +
            QStringLiteral(" Use their name only if it sounds natural. Don't reuse how you opened "
                           "lately, or start the same way: \"Hey you.\" / \"Morning!\" / \"Hi Ada.\" / "
                           "\"Oh, hello.\". Mention the time, the day or something real from your notes "
                           "only if it fits. At most one question, never \"How can I help\". Then let Ada "
                           "talk."));
    // The first meeting is told once.
    EXPECT_EQ(store().boolValue(QStringLiteral("firstMeeting")), false);
    // Time and zone are the same as before, so the sentence is gone because the first note saved
    // false.
    EXPECT_FALSE(openingNote(clock.now(), evening, false).contains(QStringLiteral("very first call")));
}

TEST_F(OpeningNoteTest, TheTimeClauseCountsFromTheLastHangUp) {
    const std::pair<double, const char*> cases[] = {
        {0, "It's Friday 8:00 AM. "}, // 0 means no call yet
        {119, "It's Friday 8:00 AM; you last talked a moment ago."},
        {120, "It's Friday 8:00 AM; you last talked 2 minutes ago."},
        {7'199, "It's Friday 8:00 AM; you last talked about an hour ago."},
        {172'800, "It's Friday 8:00 AM; you last talked 2 days ago."},
    };
    for (const auto& [ago, expected] : cases) {
        // The zero case writes nothing and relies on the key still being absent. It has to stay
        // first, since the later cases leave a hang-up time behind.
        if (ago > 0)
            store().setDouble(QStringLiteral("lastCallEnded"), Platform::secondsSince1970(clock.now()) - ago);
        const QString note = openingNote(clock.now(), utc, false);
        EXPECT_TRUE(note.contains(QLatin1String(expected))) << ago << ": " << note.toStdString();
    }
    // The last case's hang-up time is still saved, now 172,800 + 17,940 s ago, so the clock time
    // is followed by a semicolon and not a full stop.
    clock.advanceSeconds(4 * 3600 + 59 * 60); // 12:59 PM: no leading zero, two-digit minutes
    EXPECT_TRUE(openingNote(clock.now(), utc, false).contains(QStringLiteral("It's Friday 12:59 PM;")));
}

// Each round compares the stored angle before and after one note. The seed 5 is not put in the
// set, so it counts only once a later note picks it again.
TEST_F(OpeningNoteTest, TheLastAngleIsNeverUsedTwiceInARow) {
    std::set<qint64> seen;
    store().setInt(QStringLiteral("lastGreetingAngle"), 5);
    for (int i = 0; i < 100; ++i) {
        const qint64 before = store().intValue(QStringLiteral("lastGreetingAngle")).value_or(0);
        openingNote(clock.now(), utc, false);
        const qint64 after = store().intValue(QStringLiteral("lastGreetingAngle")).value_or(0);
        // Stops at the first repeat, as later rounds would add nothing.
        ASSERT_NE(after, before);
        seen.insert(after);
    }
    EXPECT_EQ(seen.size(), 8u); // every angle still comes up
}

TEST_F(OpeningNoteTest, RememberedOpenersAreCleanedCutAndKeptNewestFirst) {
    // The bracketed tag goes, runs of spaces and tabs become one space, and the ends are trimmed.
    rememberOpener(QStringLiteral("[warmly]  Hey   there,\tAda!\n"));
    EXPECT_EQ(recent(), QStringList{QStringLiteral("Hey there, Ada!")});
    // A line that is empty after cleaning must leave the list as it was, not add a blank entry.
    rememberOpener(QStringLiteral("[laughs]"));
    rememberOpener(QStringLiteral(" \n "));
    EXPECT_EQ(recent(), QStringList{QStringLiteral("Hey there, Ada!")});

    rememberOpener(QStringLiteral("Good morning."));
    rememberOpener(QStringLiteral("Hey there, [softly] Ada!")); // the same words move to the front
    EXPECT_EQ(recent(), (QStringList{QStringLiteral("Hey there, Ada!"), QStringLiteral("Good morning.")}));

    // The list already holds two openers, so six more make eight. Only the newest six stay, and
    // both older ones drop off the end.
    for (int i = 1; i <= 6; ++i)
        rememberOpener(QStringLiteral("Line %1").arg(i));
    EXPECT_EQ(recent(),
              (QStringList{QStringLiteral("Line 6"), QStringLiteral("Line 5"), QStringLiteral("Line 4"),
                           QStringLiteral("Line 3"), QStringLiteral("Line 2"), QStringLiteral("Line 1")}));
}

TEST_F(OpeningNoteTest, LongOpenersAreCutToOneHundredFortyCharacters) {
    // 150 user-perceived characters, each an "e" and a combining acute accent.
    QString longLine;
    // Each character takes two UTF-16 units, so the line is 300 units long. Cutting at 140
    // characters keeps 280 units; counting units instead would keep only 70 characters.
    for (int i = 0; i < 150; ++i)
        longLine += QStringLiteral("e\u0301");
    rememberOpener(longLine);
    // An assertion, because the next line indexes the list.
    ASSERT_EQ(recent().size(), 1);
    EXPECT_EQ(recent()[0], longLine.left(280));
    // Earlier entries are compared with the uncut line, so the same long line is kept again.
    rememberOpener(longLine);
    EXPECT_EQ(recent(), (QStringList{longLine.left(280), longLine.left(280)}));
}

} // namespace
