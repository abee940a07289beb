/*
 * Checks the stored form of plans and routines from two sides. The first tests pass text and
 * records straight through PlanRecords, comparing bytes with golden files and changing one value
 * at a time to see what the reader refuses. The fixture tests then work through a PlanFiles object
 * on a real folder: new ids, saving, loading, the audit log and files that cannot be read.
 * fullPlan supplies a record to both halves, so a change to it needs new golden files and also
 * reaches the tests that replace pieces of its encoded text.
 */
#include "PlansTestSupport.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace plans_test;

namespace {

// The path starts from the TAVRIN_SOURCE_DIR environment variable, so the test run has to set it.
// Left unset, the prefix is empty, the path begins at the root of the disk and the golden
// comparisons have nothing to read.
QString golden(const char* name) {
    return qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/PlimMac/Plans/tests/golden/") +
           QLatin1String(name);
}

// A plan with every field set, and a routine of each kind.
PlanRecord fullPlan() {
    PlanRecord p =
        plan(QStringLiteral("plan-20260302-174509"), PlanStatus::waiting,
             {step(QStringLiteral("Find the NAS")), step(QStringLiteral("Send the invite"), true)});
    p.reviewer = QStringLiteral("Brin");
    p.approved = true;
    // The texts from here on carry an apostrophe, double quotes, a line break and an arrow outside
    // ASCII, so the golden comparison also covers JSON escaping and UTF-8.
    p.outcome = QStringLiteral("Backups run weekly; the log shows Sunday's copy.");
    p.rounds = 1;
    p.remember = {QStringLiteral("The NAS is called \"attic\".")};
    // A reference into the list stays good here because no step is added or removed while it is in
    // use.
    PlanStep& first = p.steps[0];
    first.status = StepStatus::passed;
    first.attempts = 2;
    first.report = QStringLiteral("Found it.\nEVIDENCE: ping attic.local → 0.4 ms");
    first.finding = QStringLiteral("attic.local answers");
    PlanStep& second = p.steps[1];
    second.status = StepStatus::waiting;
    second.confirmed = QStringLiteral("yes, send it");
    // False is a value here, not an absence: the key list of the waiting step in a later test
    // still expects goAhead.
    second.goAhead = false;
    PlanRoutine weekly;
    weekly.id = QStringLiteral("0F8E2B1C-3D4A-4B5C-8D6E-7F8091A2B3C4");
    weekly.title = QStringLiteral("Check the backup");
    weekly.work = QStringLiteral("Look at the newest copy on attic");
    weekly.doneWhen = QStringLiteral("A copy from this week exists");
    weekly.everyDays = 7;
    weekly.runsLeft = 8;
    weekly.nextRun = at("2026-03-09T17:45:09Z");
    weekly.lastRun = at("2026-03-02T18:00:00Z");
    weekly.lastResult = QStringLiteral("verified: one copy");
    weekly.active = true;
    weekly.plan = p.id;
    // The second routine starts as a copy and then loses its three optional values. Its plan is
    // emptied, not absent, so the plan key is still written, while runsLeft, lastRun and
    // lastResult drop out of the text.
    PlanRoutine drafted = weekly;
    drafted.id = QStringLiteral("1A2B3C4D-0000-4000-8000-000000000001");
    drafted.runsLeft.reset();
    drafted.lastRun.reset();
    drafted.lastResult.reset();
    drafted.active = false;
    drafted.plan.clear();
    p.routines = {weekly, drafted};
    return p;
}

// The keys of every JSON object in `text`, in the order they are written, one list per object.
QList<QStringList> keyOrders(const QByteArray& text) {
    // Works as a stack: an opening brace pushes an empty list, keys go to the innermost open
    // object, and a closing brace moves that list to the result. Inner objects therefore come
    // before the object that holds them, and the outermost comes last.
    QList<QStringList> orders;
    QList<QStringList> open;
    // A key is found at the start of a line and nowhere else, so the text must be written with one
    // member to a line.
    static const QRegularExpression key(QStringLiteral("^\\s*\"([A-Za-z]+)\"\\s*:"));
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // The key is taken before the brace on the same line is looked at. In a line such as "a":
        // { the key belongs to the outer object; pushing first would put it in the inner one.
        if (const auto m = key.match(line); m.hasMatch() && !open.isEmpty())
            open.last().append(m.captured(1));
        if (line.trimmed().endsWith(QLatin1Char('{')))
            open.append(QStringList());
        if (line.trimmed().startsWith(QLatin1Char('}')) && !open.isEmpty())
            orders.append(open.takeLast());
    }
    return orders;
}

// Writing and reading are each held against the golden files, not just against each other, so a
// change made to both sides at once still shows. Equal bytes are asked for, which makes spacing
// and key order part of the format.
TEST(PlanRecords, PlansAndRoutinesAreWrittenInTheGoldenFormAndReadBackEqual) {
    const PlanRecord p = fullPlan();
    EXPECT_EQ(PlanRecords::encodePlan(p), contentOf(golden("plan.json")));
    EXPECT_EQ(PlanRecords::encodeRoutines(p.routines), contentOf(golden("routines.json")));

    EXPECT_EQ(PlanRecords::decodePlan(contentOf(golden("plan.json"))), p);
    const auto routines = PlanRecords::decodeRoutines(contentOf(golden("routines.json")));
    EXPECT_TRUE(routines.complete);
    EXPECT_EQ(routines.routines, p.routines);
}

TEST(PlanRecords, KeysAreSortedAndAbsentOptionalsAreLeftOut) {
    // Lists come out in the order the objects close. Sorted keys put routines before steps, so the
    // two routines come first, then the two steps, and the plan that encloses them last.
    const QList<QStringList> orders = keyOrders(contentOf(golden("plan.json")));
    const QStringList planKeys =
        words({"approved", "audit", "created", "decision", "id", "outcome", "question", "remember",
               "reviewer", "rounds", "routines", "status", "steps", "voices"});
    // The passed step has no confirmed or goAhead, and the waiting one no report or finding,
    // because fullPlan leaves those optionals unset on them.
    const QStringList passed = words({"attempts", "check", "doneWhen", "finding", "needsConfirmation",
                                      "report", "status", "title", "work"});
    const QStringList waiting = words({"attempts", "check", "confirmed", "doneWhen", "goAhead",
                                       "needsConfirmation", "status", "title", "work"});
    const QStringList weekly = words({"active", "doneWhen", "everyDays", "id", "lastResult", "lastRun",
                                      "nextRun", "plan", "runsLeft", "title", "work"});
    const QStringList drafted =
        words({"active", "doneWhen", "everyDays", "id", "nextRun", "plan", "title", "work"});
    EXPECT_EQ(orders, (QList<QStringList>{weekly, drafted, passed, waiting, planKeys}));

    PlanRecord bare = plan(QStringLiteral("plan-20260302-174509"), PlanStatus::proposed);
    const QByteArray text = PlanRecords::encodePlan(bare);
    // Searching for null as well shows that an unset optional is left out and not written as a
    // null value.
    for (const char* absent : {"\"reviewer\"", "\"approved\"", "\"outcome\"", "null"})
        EXPECT_FALSE(text.contains(absent)) << absent;
    EXPECT_EQ(PlanRecords::decodePlan(text), bare);
}

TEST(PlanRecords, DatesAreWholeSecondsInUtc) {
    // The fraction is cut off, not rounded: 12.999 seconds is written as 12.
    EXPECT_EQ(PlanRecords::isoDate(at("2026-01-31T09:05:12Z") + std::chrono::milliseconds(999)),
              QStringLiteral("2026-01-31T09:05:12Z"));
    // An offset is accepted and turned into UTC: 10:05:12 at +01:00 is 09:05:12Z.
    EXPECT_EQ(PlanRecords::parseIsoDate(QStringLiteral("2026-01-31T10:05:12+01:00")),
              at("2026-01-31T09:05:12Z"));
    // The first five break the form: a fraction, a space for the T, a day February lacks, no zone,
    // and a bare number. Among the rest, 23:47:16 at -00:01 looks like the last valid second, but
    // in UTC it is 23:48:16, so the offset has to count when the range is tested.
    for (const char* bad : {"2026-01-31T09:05:12.250Z", "2026-01-31 09:05:12Z", "2026-02-30T09:05:12Z",
                            "2026-01-31T09:05:12", "1769850312",
                            // beyond what the time type holds: refused, never wrapped into another century
                            "9999-12-31T23:59:59Z", "2262-04-11T23:47:17Z", "1677-09-21T00:12:43Z",
                            "2262-04-11T23:47:16-00:01", "0001-01-01T00:00:00Z"})
        EXPECT_FALSE(PlanRecords::parseIsoDate(QLatin1String(bad))) << bad;
    // The first and last whole seconds it holds read and write back unchanged.
    for (const char* edge : {"2262-04-11T23:47:16Z", "1677-09-21T00:12:44Z"}) {
        // The edges match a signed 64-bit count of nanoseconds from 1970, about 9223372036.85
        // seconds either way. The part of a second left over is why 23:47:16 still fits and
        // 23:47:17 does not.
        const auto when = PlanRecords::parseIsoDate(QLatin1String(edge));
        // Stops the test before an empty optional would be dereferenced below.
        ASSERT_TRUE(when) << edge;
        EXPECT_EQ(PlanRecords::isoDate(*when), QLatin1String(edge));
    }
}

// A plan file carries its drafted routines: one outside the bounds drafting keeps to makes the plan
// unreadable, with the reason, rather than due at once.
TEST(PlanRecords, APlanWhoseRoutineIsOutOfBoundsDoesNotRead) {
    const QByteArray text = PlanRecords::encodePlan(fullPlan());
    // The untouched text has to read first, or the refusals below would prove nothing about
    // everyDays.
    ASSERT_TRUE(PlanRecords::decodePlan(text));
    // The replacement changes both routines, since fullPlan gives each 7 days. It relies on the
    // encoder's single space after the colon. Were nothing replaced, the plan would read and the
    // check would fail, so a case cannot pass by accident.
    for (const char* days : {"0", "-1", "366", "200000"}) {
        QString problem;
        EXPECT_FALSE(PlanRecords::decodePlan(
            QByteArray(text).replace("\"everyDays\": 7", QByteArray("\"everyDays\": ").append(days)),
            &problem))
            << days;
        EXPECT_TRUE(problem.contains(QStringLiteral("everyDays"))) << problem.toStdString();
    }
}

// A count the engine adds one to (a step's attempts, a plan's rounds) is read only where adding to it
// cannot overflow: a stored count outside 0 to the bound makes the plan unreadable, with the reason.
TEST(PlanRecords, APlanWhoseCountsAreOutOfBoundsDoesNotRead) {
    const QString text = QString::fromUtf8(PlanRecords::encodePlan(fullPlan()));
    for (const char* key : {"attempts", "rounds"}) {
        const QRegularExpression member(QLatin1Char('"') + QLatin1String(key) +
                                        QStringLiteral("\": -?[0-9]+"));
        // Needed for the accepted count at the end: if the pattern matched nothing, the unchanged
        // plan would read and that case would pass without testing the bound.
        ASSERT_TRUE(text.contains(member)) << key;
        // Works on a copy, so each count starts from the good text. For attempts the replacement
        // reaches both steps.
        const auto with = [&](const char* count) {
            return QString(text).replace(member, QLatin1Char('"') + QLatin1String(key) +
                                                     QStringLiteral("\": ") + QLatin1String(count));
        };
        // 1000001 is one past the highest count, which is tried below as accepted. 2147483647 is
        // the largest 32-bit int, where adding one would overflow.
        for (const char* count : {"-1", "-2147483648", "2147483647", "1000001"}) {
            QString problem;
            EXPECT_FALSE(PlanRecords::decodePlan(with(count).toUtf8(), &problem)) << key << " " << count;
            // The reason has to name the key, so that a refusal for some other cause does not
            // count.
            EXPECT_TRUE(problem.contains(QLatin1String(key))) << problem.toStdString();
        }
        EXPECT_TRUE(PlanRecords::decodePlan(with("1000000").toUtf8())) << key;
    }
}

TEST(PlanRecords, StepsReadTolerantlyOnlyWhereTheirFourOptionalKeysGo) {
    // confirmed, goAhead, report and finding are missing here, and an unknown key is present.
    // Neither stops the step from reading.
    const QByteArray bare = R"({"title":"t","work":"w","doneWhen":"d","check":"c","needsConfirmation":true,
                                "status":"pending","attempts":0,"unknown":[1,2]})";
    const auto read = PlanRecords::decodeStep(bare);
    ASSERT_TRUE(read);
    // An optional tests true when it holds a value, even false, so this line asks whether a key
    // was there and not what it said.
    EXPECT_FALSE(read->confirmed || read->goAhead || read->report || read->finding);
    EXPECT_TRUE(read->needsConfirmation);
    const auto withFalse = PlanRecords::decodeStep(
        R"({"title":"t","work":"w","doneWhen":"d","check":"c","needsConfirmation":false,"status":"waiting",
            "attempts":1,"goAhead":false})");
    ASSERT_TRUE(withFalse);
    // Compared with an optional holding false, because present and false has to stay apart from
    // absent.
    EXPECT_EQ(withFalse->goAhead, std::optional(false));

    struct Case {
        const char* why;
        const char* json;
    };
    // Each entry differs from a readable step in one place, so the refusal can be put down to that
    // place. Values are not converted: the text "true" is no boolean and 1.5 is no count.
    const Case broken[] = {
        {"attempts missing", R"({"title":"t","work":"w","doneWhen":"d","check":"c","needsConfirmation":true,
                                 "status":"pending"})"},
        {"status in capitals", R"({"title":"t","work":"w","doneWhen":"d","check":"c","needsConfirmation":true,
                                   "status":"Pending","attempts":0})"},
        {"needsConfirmation as text", R"({"title":"t","work":"w","doneWhen":"d","check":"c",
                                          "needsConfirmation":"true","status":"pending","attempts":0})"},
        {"attempts with a fraction", R"({"title":"t","work":"w","doneWhen":"d","check":"c",
                                         "needsConfirmation":true,"status":"pending","attempts":1.5})"},
        {"title null", R"({"title":null,"work":"w","doneWhen":"d","check":"c","needsConfirmation":true,
                           "status":"pending","attempts":0})"},
    };
    for (const Case& c : broken)
        EXPECT_FALSE(PlanRecords::decodeStep(QByteArray(c.json))) << c.why;
}

TEST(PlanRecords, StatusTextsMatchExactly) {
    const QStringList six = words({"proposed", "running", "waiting", "complete", "incomplete", "stopped"});
    // A match gives the position in the list, counted from 0. No match gives the list's length,
    // here 6, one past the last position, so a caller has to test for it before indexing.
    EXPECT_EQ(statusCaseIndex(QStringLiteral("complete"), six), 3);
    EXPECT_EQ(statusCaseIndex(QStringLiteral("Complete"), six), 6);
    EXPECT_EQ(statusCaseIndex(QString(), six), 6);
    EXPECT_EQ(planStatusFromRawValue(QStringLiteral("stopped")), PlanStatus::stopped);
    EXPECT_EQ(stepStatusFromRawValue(QStringLiteral("checking")), StepStatus::checking);
    EXPECT_FALSE(stepStatusFromRawValue(QStringLiteral("done")));
}

TEST(PlanRecords, ScheduleTexts) {
    struct Case {
        int everyDays;
        std::optional<int> runsLeft;
        const char* text;
    };
    // Without runsLeft no count is written, but 0 is a count and shows as 0 times. One is
    // singular. Seven days is called a week, while 14 stays in days.
    const Case cases[] = {{1, std::nullopt, "Every day"},
                          {7, 2, "Every week, 2 times"},
                          {7, 0, "Every week, 0 times"},
                          {3, 1, "Every 3 days, 1 time"},
                          {14, std::nullopt, "Every 14 days"}};
    for (const Case& c : cases) {
        PlanRoutine r;
        r.everyDays = c.everyDays;
        r.runsLeft = c.runsLeft;
        EXPECT_EQ(r.scheduleText(), QLatin1String(c.text));
    }
}

TEST(PlanRecords, OnlyTheEnginesOwnIdsArePlanIds) {
    // The bare date and time is the first id for its second, so a suffix starts at 2. It ends at
    // 999 and has no leading zero.
    for (const char* good : {"plan-20260302-174509", "plan-20260302-174509-2", "plan-20260302-174509-999"})
        EXPECT_TRUE(PlanRecords::isPlanId(QLatin1String(good))) << good;
    // Among these are paths that would lead elsewhere if used as a file name, a trailing line
    // break, which a pattern ending in $ can let through, and digits outside ASCII. Those digits
    // are why the text is read as UTF-8.
    for (const char* bad : {"", "plan-", "plan-20260302-174509-1", "plan-20260302-174509-1000",
                            "plan-20260302-174509-02", "plan-2026030-174509", "plan-20260302-174509/../x",
                            "../plan-20260302-174509", "plan-20260302-174509\n", "plan-٢٠٢٦٠٣٠٢-174509",
                            "Plan-20260302-174509", "plan-20260302-174509.json"})
        EXPECT_FALSE(PlanRecords::isPlanId(QString::fromUtf8(bad))) << bad;
}

// The underscore keeps the fixture's name apart from PlanFiles, the class under test, which some
// tests construct by name.
class PlanFiles_ : public PlanFolderTest {};

TEST_F(PlanFiles_, PlanIdsUseGregorianDigitsAndNeverRepeat) {
    const QTimeZone newYork(QByteArrayLiteral("America/New_York"));
    // The zone comes from time zone data on the machine. Without it the local times below could
    // not be worked out, so the test stops here.
    ASSERT_TRUE(newYork.isValid());
    // 2025-11-02: New York's clocks go back at 2:00, so 1:30 comes twice (05:30 and 06:30 UTC).
    EXPECT_EQ(files.newPlanId(at("2025-11-02T05:30:00Z"), newYork), QStringLiteral("plan-20251102-013000"));
    // 05:30 UTC is 1:30 at four hours behind and 06:30 UTC is 1:30 at five, so the local text
    // repeats. No plan is saved between the calls, yet the second id gets -2: an id given out
    // counts as taken before its plan is saved.
    EXPECT_EQ(files.newPlanId(at("2025-11-02T06:30:00Z"), newYork), QStringLiteral("plan-20251102-013000-2"));
    // 400 milliseconds later is still the same second, so the next suffix is 3.
    EXPECT_EQ(files.newPlanId(at("2025-11-02T06:30:00Z") + std::chrono::milliseconds(400), newYork),
              QStringLiteral("plan-20251102-013000-3"));

    // An id whose file or audit log is already there (from an earlier run) is not given either.
    ASSERT_TRUE(writeFile(inFolder(QStringLiteral("plan-20260302-174509.log.jsonl")), "{}\n"));
    // A second object on the same folder has given out no id itself, so it has to learn of the
    // taken one from the folder.
    PlanFiles later(files.folder());
    EXPECT_EQ(later.newPlanId(at("2026-03-02T17:45:09Z"), QTimeZone::utc()),
              QStringLiteral("plan-20260302-174509-2"));

    // Digits stay Gregorian ASCII whatever the locale's numbering or calendar.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(files.newPlanId(at("2026-07-04T08:09:10Z"), QTimeZone::utc()),
              QStringLiteral("plan-20260704-080910"));
}

TEST_F(PlanFiles_, SavedPlansLoadAndTheNewestByCreationBecomesCurrent) {
    PlanRecord older =
        plan(QStringLiteral("plan-20260301-100000"), PlanStatus::complete, {}, at("2026-03-01T10:00:00Z"));
    PlanRecord newer =
        plan(QStringLiteral("plan-20260302-100000"), PlanStatus::running, {}, at("2026-03-02T10:00:00Z"));
    // Created at the same moment as newer but with a later id and file name, so it shows which of
    // two equals wins.
    PlanRecord tie =
        plan(QStringLiteral("plan-20260302-100001"), PlanStatus::stopped, {}, at("2026-03-02T10:00:00Z"));
    ASSERT_TRUE(files.save(older));
    ASSERT_TRUE(files.save(newer));
    ASSERT_TRUE(files.save(tie));
    EXPECT_EQ(files.loadNewestPlan(), newer); // a tie keeps the file listed first

    // Files that never count as plans, and one that does not read.
    ASSERT_TRUE(writeFile(inFolder(QStringLiteral("routines.json")), "[]"));
    // Either of the next two files would show if it counted: the .JSON one is a valid plan from
    // 2027 and would become the newest, and other.json would raise the count to four.
    ASSERT_TRUE(
        writeFile(inFolder(QStringLiteral("plan-20270101-000000.JSON")),
                  PlanRecords::encodePlan(plan(QStringLiteral("plan-20270101-000000"), PlanStatus::proposed,
                                               {}, at("2027-01-01T00:00:00Z")))));
    ASSERT_TRUE(writeFile(inFolder(QStringLiteral("other.json")), PlanRecords::encodePlan(newer)));
    // Its name dates it after the others, but text that does not parse is passed over and the
    // remaining plans still load.
    ASSERT_TRUE(writeFile(inFolder(QStringLiteral("plan-20280101-000000.json")), "{ broken"));
    files.log(newer.id, QStringLiteral("started"), std::nullopt, QString(), at("2026-03-02T10:00:00Z"));
    EXPECT_EQ(files.loadPlans().size(), 3);
    EXPECT_EQ(files.loadNewestPlan(), newer);
}

TEST_F(PlanFiles_, AFileWhoseIdIsNotAPlanIdIsNeitherReadNorWritten) {
    PlanRecord escape =
        plan(QStringLiteral("plan-20260302-174509"), PlanStatus::running, {}, at("2030-01-01T00:00:00Z"));
    escape.id = QStringLiteral("../../escape");
    QByteArray text = PlanRecords::encodePlan(escape);
    // The file's own name is a valid plan id, but the id inside is not, and that is the one a
    // later save would go by. The content has to be checked, not just the name.
    ASSERT_TRUE(writeFile(inFolder(QStringLiteral("plan-20300101-000000.json")), text));
    // Declared before the load so that it takes in the messages written from here on.
    Platform::MemorySink log;
    EXPECT_FALSE(files.loadNewestPlan());
    EXPECT_TRUE(log.contains(QStringLiteral("its id is not of the form")));

    EXPECT_FALSE(files.save(escape));
    files.log(escape.id, QStringLiteral("started"), std::nullopt, QString(), at("2030-01-01T00:00:00Z"));
    // These are the places the id would lead to if it were joined to the folder, two levels above
    // it.
    EXPECT_FALSE(QFileInfo::exists(QDir(files.folder()).filePath(QStringLiteral("../../escape.json"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(files.folder()).filePath(QStringLiteral("../../escape.log.jsonl"))));
    EXPECT_TRUE(log.contains(QStringLiteral("refused")));
}

TEST_F(PlanFiles_, APlanLoadsUnderTheIdOfItsContentAndSavesUnderIt) {
    const PlanRecord p = plan(QStringLiteral("plan-20260302-174509"), PlanStatus::proposed);
    // The name does not match the id within. Saving follows the id, and the old file is neither
    // renamed nor removed, so both exist afterwards.
    ASSERT_TRUE(writeFile(inFolder(QStringLiteral("plan-old-name.json")), PlanRecords::encodePlan(p)));
    const auto loaded = files.loadNewestPlan();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, p.id);
    ASSERT_TRUE(files.save(*loaded));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("plan-20260302-174509.json"))));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("plan-old-name.json"))));
}

TEST_F(PlanFiles_, AuditLinesAreAppendedInTheirExactForm) {
    const QString id = QStringLiteral("plan-20260302-174509");
    files.log(id, QStringLiteral("proposed"), std::nullopt, QStringLiteral("Planner Ada."),
              at("2026-03-02T17:45:09Z"));
    // Steps are passed counted from 0 and written counted from 1: 0 becomes 1 here, and 2 becomes
    // 3 in the next call.
    files.log(id, QStringLiteral("working"), 0, QStringLiteral("Attempt 1."), at("2026-03-02T17:46:00Z"));
    files.log(id, QStringLiteral("worked"), 2, QStringLiteral("two\nlines \"quoted\" é"),
              at("2026-03-02T17:47:00Z"));
    files.log(id, QStringLiteral("confirmed"), 1, QStringLiteral("yes"), at("2026-03-02T17:48:00Z"),
              QStringLiteral("ab12"));
    // An empty plan id adds no line: five calls leave the four lines below.
    files.log(QString(), QStringLiteral("started"), std::nullopt, QString(), at("2026-03-02T17:49:00Z"));
    // Keys come sorted, and step or fingerprint is missing where none was given. A line break in
    // the detail is written as an escape, so one event stays on one line. The é is given as its
    // two UTF-8 bytes.
    EXPECT_EQ(
        linesOf(inFolder(id + QStringLiteral(".log.jsonl"))),
        (QList<QByteArray>{
            R"({"detail":"Planner Ada.","event":"proposed","plan":"plan-20260302-174509","time":"2026-03-02T17:45:09Z"})",
            R"({"detail":"Attempt 1.","event":"working","plan":"plan-20260302-174509","step":1,"time":"2026-03-02T17:46:00Z"})",
            QByteArray(R"({"detail":"two\nlines \"quoted\" )") + "\xC3\xA9" +
                R"(","event":"worked","plan":"plan-20260302-174509","step":3,"time":"2026-03-02T17:47:00Z"})",
            R"({"detail":"yes","event":"confirmed","fingerprint":"ab12","plan":"plan-20260302-174509","step":2,"time":"2026-03-02T17:48:00Z"})",
        }));
    EXPECT_EQ(QDir(files.folder()).entryList(QDir::Files).size(), 1);
}

TEST_F(PlanFiles_, AuditLinesWithoutThePlansFolderAreLostQuietly) {
    // The folder is gone when the event is logged, and logging must not bring it back.
    QDir(files.folder()).removeRecursively();
    files.log(QStringLiteral("plan-20260302-174509"), QStringLiteral("started"), std::nullopt, QString(),
              at("2026-03-02T17:45:09Z"));
    EXPECT_FALSE(QFileInfo::exists(files.folder()));
}

TEST_F(PlanFiles_, RoutinesFileRoundTripsAndAMissingFileMeansNone) {
    EXPECT_TRUE(files.loadRoutines().isEmpty());
    // One routine has its optional values and the other has none, so the round trip covers both.
    const QList<PlanRoutine> routines = fullPlan().routines;
    ASSERT_TRUE(files.saveRoutines(routines));
    EXPECT_EQ(files.loadRoutines(), routines);
}

TEST_F(PlanFiles_, AnUnreadableRoutinesFileIsKeptAsideAndWhatReadIsKept) {
    const PlanRoutine good = fullPlan().routines.first();
    struct Case {
        const char* why;
        QByteArray text;
        qsizetype kept;
    };
    const QByteArray goodText = PlanRecords::encodeRoutines({good});
    // Cuts the one object out of its list, from the first { to the last }. The + 1 keeps the
    // closing brace: with braces at 2 and 9 the length is 9 - 2 + 1 = 8. This works because the
    // list holds a single routine.
    const QByteArray goodObject =
        goodText.mid(goodText.indexOf('{'), goodText.lastIndexOf('}') - goodText.indexOf('{') + 1);
    // Broken JSON or a text that is no list keeps nothing. Otherwise the good routine is kept
    // whether the bad one stands before it or after it, so one bad entry does not end the reading.
    const Case cases[] = {
        {"broken JSON", "[{", 0},
        {"an object, not a list", "{}", 0},
        {"one routine without active",
         "[" + goodObject + R"(, {"id":"x","title":"t","work":"w","doneWhen":"d",
                                       "everyDays":7,"nextRun":"2026-03-09T17:45:09Z","plan":""}])",
         1},
        {"a routine whose plan is a path",
         "[" + goodObject + ", " + QByteArray(goodObject).replace("plan-20260302-174509", "../../x") + "]",
         1},
        // Values drafting never gives: none may read as "due now" or run every minute.
        {"a routine due every 0 days",
         "[" + QByteArray(goodObject).replace("\"everyDays\": 7", "\"everyDays\": 0") + ", " + goodObject +
             "]",
         1},
        {"a routine due every -3 days",
         "[" + goodObject + ", " + QByteArray(goodObject).replace("\"everyDays\": 7", "\"everyDays\": -3") +
             "]",
         1},
        {"a routine due every 200000 days",
         "[" + goodObject + ", " +
             QByteArray(goodObject).replace("\"everyDays\": 7", "\"everyDays\": 200000") + "]",
         1},
        {"a routine with 1001 runs left",
         "[" + goodObject + ", " + QByteArray(goodObject).replace("\"runsLeft\": 8", "\"runsLeft\": 1001") +
             "]",
         1},
        {"a routine next due in the year 9999",
         "[" + goodObject + ", " +
             QByteArray(goodObject).replace("2026-03-09T17:45:09Z", "9999-12-31T23:59:59Z") + "]",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Emptied for each case, so that exactly one set-aside file is found below and nothing is
        // carried over.
        QDir(files.folder()).removeRecursively();
        files.makeFolder();
        ASSERT_TRUE(writeFile(inFolder(QStringLiteral("routines.json")), c.text));
        Platform::MemorySink log;
        PlanFiles fresh(files.folder());
        const QList<PlanRoutine> read = fresh.loadRoutines();
        EXPECT_EQ(read.size(), c.kept);
        EXPECT_TRUE(log.contains(QStringLiteral("kept aside as routines.json.corrupt-")));
        const QStringList aside = QDir(files.folder()).entryList({QStringLiteral("routines.json.corrupt-*")});
        // Asserted, since first() must not be called on an empty list.
        ASSERT_EQ(aside.size(), 1);
        // The set-aside copy holds the original bytes, bad entries included, so what did not read
        // is not lost.
        EXPECT_EQ(contentOf(inFolder(aside.first())), c.text);
        // What did read is in place at once, so a restart still finds it.
        if (c.kept > 0)
            EXPECT_EQ(PlanFiles(files.folder()).loadRoutines(), read);
        else
            EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("routines.json"))));
    }
}

TEST_F(PlanFiles_, AFailedSaveIsLoggedAndReportedAsFailed) {
    Platform::MemorySink log;
    const QString blocked = inFolder(QStringLiteral("plan-20260302-174509.json"));
    QDir().mkpath(blocked); // a folder where the file should go
    // The failure comes back as false, and the log names the file that could not be written.
    EXPECT_FALSE(files.save(plan(QStringLiteral("plan-20260302-174509"), PlanStatus::proposed)));
    EXPECT_TRUE(log.contains(QStringLiteral("cannot save plan-20260302-174509.json")));
}

} // namespace
