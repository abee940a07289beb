#pragma once
// What the shell's tool handlers, council runs and reactions ask of their neighbours: the plan engine
// with the remembered facts, the character (driver, walking and letter shelf) and the phone link. Each
// is a record of plain callbacks that the composition root fills once the neighbour exists; the
// shell's components hold a reference to the record and read each member when they need it.
//
// An empty member means that neighbour (or that part of it) is not there. The shell then answers with
// the matching "not available" text below, or leaves the reaction out when nothing waits for it; it never
// reports success for work nobody did.
//
// Threads: main thread only; every member is called there. Members that touch the character driver's
// state take the driver's lock themselves, and never call back into the shell while they hold it.

#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Character/HandTool.h"
#include "PlimMac/Council/CouncilRecords.h"
#include "PlimMac/Plans/PlanRecords.h"
#include "PlimMac/Shared/WorkBoardState.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

// The answers while a neighbour is missing. The agent reads them as tool results.
namespace NotAvailable {
inline QString plans() {
    return QStringLiteral("Plans and routines aren't available in this version of Tavrin.");
}
inline QString walking() {
    return QStringLiteral("Walking and the letter tiles aren't available in this version of Tavrin.");
}
inline QString handTools() {
    return QStringLiteral("Holding tools isn't available in this version of Tavrin.");
}
} // namespace NotAvailable

// The plan engine (Plans) and the remembered facts (Memories).
struct PlanEngineHooks {
    // The plan commands; each answers a text for the agent or the user (refusals included). Steps are
    // numbered from 1. An OK or a "not now" with a fingerprint counts only while the waiting step still
    // has it; `where` says where a "not now" was given ("on your phone").
    std::function<QString(const QString& why)> startPlan;
    std::function<QString(const std::optional<QString>& what, std::optional<qint64> step,
                          const std::optional<QString>& fingerprint)>
        confirmStep;
    std::function<QString(const QString& plan, qint64 step, const QString& fingerprint, const QString& where)>
        declineStep;
    std::function<QString()> stopPlan;
    std::function<QString()> statusSummary;
    std::function<QString(const QString& title)> cancelRoutine;
    // Whether the current plan's step `step` waits for an OK with that plan id and fingerprint.
    std::function<bool(const QString& plan, qint64 step, const QString& fingerprint)> isWaiting;
    // Raised by every stop request and every "not now".
    std::function<int()> stops;
    // Turns a council decision into a plan; nothing when no plan came of it (then `whyNoPlan` says why).
    std::function<QCoro::Task<std::optional<PlanRecord>>(QString question, QString context,
                                                         CouncilVerdict verdict)>
        planFromDecision;
    std::function<QString()> whyNoPlan;
    // The steps of the newest six plans that wait for the user's OK.
    std::function<std::vector<WorkBoardState::Approval>()> approvals;

    // Memories: keeps facts (no plan id); recalls them newest first within `limit` characters.
    std::function<void(const QStringList& facts)> remember;
    std::function<QString(int limit)> recall;
};

// The character: its driver (under the driver's lock), the walking and the letter shelf.
struct CharacterHooks {
    // What the letter tools read of the shelf, in one look.
    struct Shelf {
        bool out = false;                        // the shelf is shown
        QStringList letters;                     // the letter of each tile
        std::vector<std::optional<int>> placeOf; // per tile: the place it sits in; nothing while carried
        int places = 0;                          // number of places on the shelf
        std::optional<int> carried;              // the tile the character carries
    };

    // Driver.
    std::function<void(HandTool tool)> hold;   // asks the driver to hold the tool
    std::function<bool()> showsWholeBody;      // the current character's body rig is loaded
    std::function<void(bool busy)> setWorking; // the character shows it works
    std::function<void()> celebrate;           // the current character's particle burst
    std::function<void()> takeHighlighter;     // takes the highlighter and scribbles
    // Points at a spot `x`, `y` points (x right, y up) from the character's head, for a label of
    // `labelCharacters` characters: takes the highlighter, scribbles and looks there a while.
    std::function<void(float x, float y, int labelCharacters)> pointAt;
    std::function<void()> handOver; // looks toward the user a while, handing work over

    // Walking and letters (all five letter members are needed for the letter tools).
    std::function<void(double x)> walkTo;           // walks the stage panel's middle to screen x
    std::function<void(bool dragging)> setDragging; // the user drags the character: the walk gives way
    std::function<void()> comeToPointer;
    std::function<void(const QString& word)> showLetters;
    std::function<Shelf()> shelf;
    std::function<void(int tile)> pickUpLetter;
    std::function<void(int place)> placeLetter;
    std::function<void()> endErrand;
};

// The phone link (LinkHost, its client and the pair window).
struct PhoneLinkHooks {
    std::function<bool()> phonesConnected; // the link is connected and at least one phone is in the room
    // Seals and sends one message to `recipient` ("*": every phone); true when it went out.
    std::function<bool(const QString& type, const QJsonObject& body, const QString& recipient)> send;
    std::function<void(const std::vector<WorkBoardState::Approval>& approvals)> setApprovals;
    std::function<void(const AvatarSession::Line& line)> pushLine;
    // Hands a report to every phone whose call is running; true when any took it.
    std::function<bool(const QString& report)> tell;
    std::function<bool()> hasPairing;
    // Makes and saves a new pairing (unlinking the phones paired before); the error's description
    // when that failed, nothing on success.
    std::function<std::optional<QString>()> newPairing;
    std::function<void()> showPairWindow; // with the current pairing and the link's status line
};
