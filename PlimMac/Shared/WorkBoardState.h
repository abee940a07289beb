#pragma once
// WorkBoardState: what the work board shows, as one value record that the shell builds whole and
// assigns to the board's model; and WorkBoardAction, what the board asks the shell to do. The board
// never reaches into other subsystems: it reads the state and emits actions.
//
// `WorkBoardState::Approval` is also what the phone link hands to a paired phone, so its fields are
// shared vocabulary: an approval is identified by its `fingerprint`, the plan engine's lowercase hex
// digest of the step as it was when the record was built; the plan engine applies an OK only while the
// step still has that fingerprint.
//
// Plain values: any thread may make or copy them.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

struct WorkBoardState {
    // How a work order or a sub-agent stands, for its badge. Cases in display order.
    enum class Tone { running, needsYou, done, stopped, waiting };

    // One work order: a recent plan (identified by `id`).
    struct Order {
        QString id;    // the plan's id
        QString title; // the plan's question, shortened for display
        Tone tone = Tone::waiting;
        QString status; // "Running", "Waiting", "Needs approval", "Done", "Incomplete", "Stopped", "Proposed"
        double progress = 0;        // share of the plan's steps that passed, 0…1
        std::optional<QString> now; // the step in hand; absent when none
        bool operator==(const Order&) const = default;
    };

    // One sub-agent (identified by `title`).
    struct Helper {
        QString title;
        bool busy = false;
        QString detail; // what it works on, or what it does; may be empty
        bool operator==(const Helper&) const = default;
    };

    // One active routine (identified by `title` + `when`).
    struct Reminder {
        QString title;
        QString when; // its next run as a short date and time
        bool operator==(const Reminder&) const = default;
    };

    // One plan step that waits for the user's OK (identified by `fingerprint`).
    struct Approval {
        QString plan;          // the plan's id
        std::int64_t step = 0; // the step's number as shown, from 1
        QString title;
        QString work;                   // what the step will do
        std::optional<QString> finding; // the checker's last report on the step
        QString fingerprint;
        bool operator==(const Approval&) const = default;
    };

    // One step carried out and passed after the user's OK (identified by `plan` + `title`).
    struct Sent {
        QString plan; // the question of its plan, shortened
        QString title;
        bool operator==(const Sent&) const = default;
    };

    std::vector<Order> orders;       // newest plan first
    std::vector<Helper> helpers;     // in display order
    std::vector<Reminder> reminders; // in order of their next run
    std::vector<Approval> approvals;
    std::vector<Sent> sent;
    std::optional<QString> liveTitle; // the running job's label; absent when no job runs
    QStringList liveSteps;            // the running job's latest steps, oldest first
    QString devices;                  // the phone link's one-line status; may be empty
    // The link is connected and a phone is in the room: the Linked card's dot lights only then (the
    // status text alone cannot say so: "No phone connected" contains "connected").
    bool linked = false;
    bool reduceMotion = false;

    bool operator==(const WorkBoardState&) const = default;
};

// What the board asks the shell to do. `approve` and `decline` carry the acted-on approval's plan,
// step and fingerprint unchanged.
struct WorkBoardAction {
    struct Ask {
        QString text;
        bool operator==(const Ask&) const = default;
    };
    struct Approve {
        QString plan;
        std::int64_t step = 0;
        QString fingerprint;
        bool operator==(const Approve&) const = default;
    };
    struct Decline {
        QString plan;
        std::int64_t step = 0;
        QString fingerprint;
        bool operator==(const Decline&) const = default;
    };
    struct Talk {
        bool operator==(const Talk&) const = default;
    };
    struct StopPlan {
        bool operator==(const StopPlan&) const = default;
    };
    struct OpenAudit {
        bool operator==(const OpenAudit&) const = default;
    };
    struct Tools {
        bool operator==(const Tools&) const = default;
    };
    struct Close {
        bool operator==(const Close&) const = default;
    };

    std::variant<Ask, Approve, Decline, Talk, StopPlan, OpenAudit, Tools, Close> value;
    bool operator==(const WorkBoardAction&) const = default;
};
