#pragma once
// The plan engine's value records: a plan, its steps and its routines, the two status enumerations, and
// their one JSON form, shared by the plan files and routines.json in the Plans folder.
//
// JSON form (the same for every file the engine writes):
//   - one object per record; every key is the field's name; an absent optional field is left out,
//     never written as null; statuses are their raw texts; dates are ISO 8601 in UTC to the whole
//     second with "Z" (2026-03-02T17:45:09Z); pretty printed with keys in sorted order:
//       plan     approved audit created decision id outcome question remember reviewer rounds routines
//                status steps voices
//       step     attempts check confirmed doneWhen finding goAhead needsConfirmation report status title work
//       routine  active doneWhen everyDays id lastResult lastRun nextRun plan runsLeft title work
//   - readers ignore keys they do not know and accept any JSON whitespace, but a record fails as a whole
//     when a required key is missing or has the wrong type, when a status is none of its six texts
//     (case-sensitive), when a date has another form (fractional seconds included) or lies outside
//     what Platform::TimePoint holds (1677 to 2262), when a routine's everyDays or runsLeft lies
//     outside the bounds drafting keeps to, or when a step's attempts or a plan's rounds is negative or
//     above PlanStep::kMostCount.
//   Optional: a step's confirmed, goAhead, report, finding; a routine's runsLeft, lastRun, lastResult;
//   a plan's reviewer, approved, outcome.
//
// `Plans` (Plans.h) names these Plans::Plan, Plans::Step, Plans::Routine, Plans::PlanStatus and
// Plans::StepStatus.
//
// Plain values; any thread may make, copy or encode them.

#include "Platform/Clock/Clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <iosfwd>
#include <optional>

// Cases in raw-value order: the position of a raw text among the six is its case (see statusCaseIndex).
enum class PlanStatus { proposed, running, waiting, complete, incomplete, stopped };
enum class StepStatus { pending, working, checking, passed, failed, waiting };

QString rawValue(PlanStatus status);
QString rawValue(StepStatus status);
// The position 0…5 of `text` among `six` (exact, case-sensitive), or 6 when it is none of them.
int statusCaseIndex(const QString& text, const QStringList& six);
std::optional<PlanStatus> planStatusFromRawValue(const QString& text);
std::optional<StepStatus> stepStatusFromRawValue(const QString& text);

struct PlanStep {
    QString title;
    QString work;     // what the worker is to do
    QString doneWhen; // what shows the step is done
    QString check;    // how an independent checker can verify it
    bool needsConfirmation = false;
    StepStatus status = StepStatus::pending;
    // The most attempts, or final-audit rounds, a stored record may count; a stored one outside 0 to this
    // does not read (counting on from it would overflow, and no run makes that many).
    static constexpr int kMostCount = 1'000'000;
    int attempts = 0;                 // attempts begun; one that ended without a verdict is taken back
    std::optional<QString> confirmed; // the user's words when giving the OK
    std::optional<bool> goAhead;      // the user's OK for the next attempt; cleared when one starts
    std::optional<QString> report;    // the worker's report of the last attempt (≤ 3,000 characters)
    std::optional<QString> finding;   // the independent check's finding on the last attempt
    friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

struct PlanRoutine {
    QString id; // a UUID in upper-case text form
    QString title;
    QString work;
    QString doneWhen;
    // The bounds drafting keeps to; a stored routine outside them does not read.
    static constexpr int kMostDays = 365;
    static constexpr int kMostRuns = 1000;

    int everyDays = 7;             // 1…kMostDays
    std::optional<int> runsLeft;   // absent: until cancelled; 0…kMostRuns (0 once the last run is done)
    Platform::TimePoint nextRun{}; // whole seconds once written
    std::optional<Platform::TimePoint> lastRun;
    std::optional<QString> lastResult; // "verified: …" or "not verified: …"
    bool active = false;
    QString plan; // the id of the plan that switched it on; empty while drafted
    friend bool operator==(const PlanRoutine&, const PlanRoutine&) = default;

    // "Every day", "Every week" or "Every N days", then ", N time(s)" when runsLeft is set.
    [[nodiscard]] QString scheduleText() const;
};

struct PlanRecord {
    QString id; // "plan-yyyyMMdd-HHmmss", maybe with a suffix (PlanFiles::isPlanId); the file's name
    QString question;
    QString decision;
    Platform::TimePoint created{};
    QStringList voices; // the planner first, then the reviewer, then the other members
    std::optional<QString> reviewer;
    QList<PlanStep> steps;
    QList<PlanRoutine> routines; // as drafted; switched-on copies live in the engine's list
    QStringList remember;        // facts to remember when the plan completes
    QString audit;               // the pre-run audit in words
    std::optional<bool> approved;
    PlanStatus status = PlanStatus::proposed;
    std::optional<QString> outcome; // the final audit's conclusion
    int rounds = 0;                 // readable final-audit answers so far; 0…PlanStep::kMostCount
    friend bool operator==(const PlanRecord&, const PlanRecord&) = default;

    // The first step whose status is `waiting`, or −1.
    [[nodiscard]] qsizetype firstWaitingStep() const;
};

class PlanRecords {
public:
    // `when` in the files' date form: "2026-03-02T17:45:09Z" (the fraction of a second is dropped).
    static QString isoDate(Platform::TimePoint when);
    // A date in that form (an offset such as "+01:00" in place of "Z" is read too); nothing otherwise,
    // and nothing for a date the time type cannot hold (before 1677 or after 2262).
    static std::optional<Platform::TimePoint> parseIsoDate(const QString& text);

    // Whether `id` has the form the engine gives plan ids: "plan-", eight digits, "-", six digits, and
    // maybe "-" and a number 2…999 that tells apart plans made in the same local second. Only such ids
    // become file names; nothing else can name a path outside the Plans folder.
    static bool isPlanId(const QString& id);

    // The JSON texts of the files (pretty printed, sorted keys).
    static QByteArray encodePlan(const PlanRecord& plan);
    static QByteArray encodeRoutines(const QList<PlanRoutine>& routines);

    // One plan from a plan file's bytes; nothing, with `problem` set to a short reason, when unreadable
    // or when its id is not a plan id.
    static std::optional<PlanRecord> decodePlan(const QByteArray& bytes, QString* problem = nullptr);
    // A step object's JSON text read on its own (the plan reader reads steps the same way).
    static std::optional<PlanStep> decodeStep(const QByteArray& bytes, QString* problem = nullptr);

    // routines.json read routine by routine: the routines that read, and whether the whole file did.
    struct RoutinesReading {
        QList<PlanRoutine> routines;
        // false when the text is no JSON array or any routine was unreadable (a routine's `plan` must be
        // empty or a plan id)
        bool complete = true;
        QStringList problems; // one short reason per unreadable part, for the log
    };
    static RoutinesReading decodeRoutines(const QByteArray& bytes);

    // The short date of plan messages in the user's locale and time zone: "Jan 31, 9:05 AM" (en_US).
    static QString dateText(Platform::TimePoint when);
};

// For test failure messages.
void PrintTo(PlanStatus status, std::ostream* out);
void PrintTo(StepStatus status, std::ostream* out);
void PrintTo(const PlanStep& step, std::ostream* out);
void PrintTo(const PlanRoutine& routine, std::ostream* out);
void PrintTo(const PlanRecord& plan, std::ostream* out);
