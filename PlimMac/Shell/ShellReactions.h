#pragma once
// ShellReactions: what the shell does when another subsystem reports. Council progress becomes lines
// of thought in the transcript; the computer helper's and the plan engine's reports reach the agent
// through the voice call session; the paired phone is kept informed (approvals, transcript lines,
// reports while the call runs there, a "done" signal) and its plan approvals are answered; the
// character reacts to the computer helper (busy, success, a spot circled on the screen, a step handed
// to the user).
//
// The composition root installs these as the subsystems' callbacks (Council::onEvent, ComputerHands's
// onFinished, onBusyChange, onSucceeded, onPoint and onHandoff, the session's onLine and elsewhere,
// the plan engine's tell, changed and opened, the link's onDecision and onUndelivered), each through a
// guard that does nothing once the reactions are gone.
//
// Ownership: made once by the composition root. The session, the marker and the hook records are not
// owned and must outlive this object. Threads: main thread only.

#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Council/CouncilRecords.h"
#include "PlimMac/Shell/NeighbourHooks.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class ScreenMarker;

class ShellReactions final : public QObject {
    Q_OBJECT
public:
    ShellReactions(AvatarSession& session, ScreenMarker& marker, const PlanEngineHooks& plans,
                   const CharacterHooks& character, const PhoneLinkHooks& phones, QObject* parent = nullptr);

    // Opens the chat book (no draft); set by the composition root once the book exists.
    std::function<void()> showInChat;
    // The stage panel: where the character stands on the screen (null until the stage exists).
    QPointer<QWidget> stagePanel;

    // ---- Council ----------------------------------------------------------------------------------------
    // One council event as a transcript line (at most one; an empty text adds none).
    void councilProgressLine(const CouncilEvent& event);
    // The line an event becomes: who speaks and the text (before the session trims it).
    static std::pair<AvatarSession::Line::Who, QString> progressLine(const CouncilEvent& event);

    // ---- Plan engine ------------------------------------------------------------------------------------
    // A plan report: a finished plan signals done to the phones; every report reaches the agent unshown.
    void tellFromPlans(const QString& text);
    // The plans changed: the phones get the steps now waiting for an OK.
    void plansChanged();
    // A plan was opened for the user to see: the book opens.
    void showChatWhenOpened();
    // The remembered facts for the next call or a phone's hello (1800 characters at most).
    [[nodiscard]] QString memoriesText() const;

    // ---- Phone link -------------------------------------------------------------------------------------
    // A phone's OK (approve) or "not now" for a waiting step (`step` from 1); returns the text for the
    // phone. The transcript shows the answer to an OK after "From your phone: "; a "not now" adds no line
    // there but reaches the agent as a "[Plan] " report. `note` is the user's word as the plan engine
    // records it ("Approved on your phone"); a "not now" is logged as given "on your phone".
    QString approveFromPhone(const QString& plan, qint64 step, const QString& fingerprint, bool approve,
                             const QString& note);
    // Sends "done" to every connected phone.
    void notifyPhonesDone();
    // Shows the pair window: with the pairing there is unless `fresh`, else with a new one. A pairing that
    // cannot be made is told in the transcript and the book opens.
    void showPairing(bool fresh);
    // The session's onLine: every transcript line goes to the phone link, which sends the phones the
    // thinking and computer lines.
    void forwardLine(const AvatarSession::Line& line);
    // The session's elsewhere: true when a phone whose call is running took the report.
    bool deliverElsewhere(const QString& text);
    // Reports the phone link held for a call that will not take them: they go to the session again,
    // oldest first (sent while a call is live here, else kept for the next call).
    void takeBackReports(const QStringList& reports);

    // ---- Computer helper --------------------------------------------------------------------------------
    // A task's "[Computer] Task …" report: shown in the transcript and sent to the agent (or kept).
    void computerFinished(const QString& text);
    void computerBusy(bool busy);
    // A task succeeded: the character celebrates (unless motion is reduced) and the phones hear "done".
    void computerSucceeded();
    // Circles a spot (x, y: fractions of the screen from its top-left) and turns the character to it.
    void circle(const QString& label, double x, double y);
    // The engine hands a step to the user: the book opens, a line says what to do, the character looks.
    void handOff(const QString& what);

    // A spot (screen coordinates, y down) as the character sees it from its head, a quarter of the
    // stage's height above the stage's centre: x right, y up, in points.
    static std::pair<float, float> offsetFromHead(const QRectF& stage, QPointF spot);

private:
    AvatarSession& m_session;
    ScreenMarker& m_marker;
    const PlanEngineHooks& m_plans;
    const CharacterHooks& m_character;
    const PhoneLinkHooks& m_phones;
};
