#pragma once
// PlanBoard: the plan engine's rows for the work board and the paired phone: a card per recent plan,
// reminder rows for active routines, the step that waits for the user's OK, and the steps that ran
// with the user's OK.
//
// The step fingerprint ties an approval to exactly one version of one step: the lowercase hex SHA-256
// of the UTF-8 text  plan id ␟ index (0-based, decimal) ␟ title ␟ work ␟ "true"/"false"
// (needsConfirmation), ␟ being U+001F. An OK or a "not now" counts only while the current plan's first
// waiting step still has the number and fingerprint it was shown with (waitingStepIndex).
//
// Pure. Threads: main thread (the plan engine's state).

#include "PlimMac/Plans/PlanRecords.h"
#include "PlimMac/Shared/WorkBoardState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class PlanBoard {
public:
    // The four lists of the board's plan section.
    struct Snapshot {
        std::vector<WorkBoardState::Order> orders;       // newest plan first
        std::vector<WorkBoardState::Reminder> reminders; // active routines, next run first
        std::vector<WorkBoardState::Approval> approvals; // at most one
        std::vector<WorkBoardState::Sent> sent;          // at most 6
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // From the plans read from disk (in listing order), the plan in memory (it replaces every plan read
    // with its id) and the engine's routines: cards of the `limit` newest plans, their approved-step
    // rows (at most 6), the active routines, and the current plan's waiting step when it is waiting.
    static Snapshot snapshot(QList<PlanRecord> plans, const std::optional<PlanRecord>& current,
                             const QList<PlanRoutine>& routines, qsizetype limit);

    static WorkBoardState::Order planCard(const PlanRecord& plan);
    // "Step 3 of 5: <title> (checking)".
    static QString stepRow(qsizetype index, const PlanRecord& plan);
    // One row per passed step that needed and got the user's OK, in step order.
    static std::vector<WorkBoardState::Sent> approvedStepRows(const PlanRecord& plan);
    static WorkBoardState::Approval approval(const PlanRecord& plan, qsizetype index);

    // The digest's bytes as two lowercase hex digits each, in order.
    static QStringList sha256Hex(const QByteArray& digest);
    static QString stepFingerprint(const QString& planId, qsizetype index, const PlanStep& step);
    // The 0-based index of `current`'s first waiting step, only when `current` has `planId`, is waiting,
    // that step's number is `step` and its fingerprint is `fingerprint`; nothing otherwise.
    static std::optional<qsizetype> waitingStepIndex(const std::optional<PlanRecord>& current,
                                                     const QString& planId, qint64 step,
                                                     const QString& fingerprint);

    // Active routines sorted by next run, earliest first; equal dates keep their order.
    static void sortRoutines(QList<PlanRoutine>& routines);
};
