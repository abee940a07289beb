#pragma once
// LinkHost: this computer's side of the phone link. It owns the relay client (role `mac`, device
// "mac"), loads the pairing when it is made, answers a phone's greeting with this computer's name,
// remembered facts and waiting approvals, runs a phone's tool calls through the shell's dispatcher
// (`runTool`), passes a phone's decisions on plan steps to the plan engine (`onDecision`), pushes
// progress lines, approval lists and reports to the phones, keeps track of which phones hold a voice
// call, and gives the one-line link status the menus, the work board and the pair window show.
//
// Messages to phones (sealed by LinkClient; the envelope adds v, ts, from = "mac", to, t):
//
//     t            to                    body
//     "hello"      the greeting phone    {"name": "desk", "memories": "…",
//                                         "memoryToken": "…", "memoryTokenExpires": 1.8e12}
//                                         (the two token members only with an open memory session)
//     "approvals"  that phone, or "*"    {"items": [{"plan": "p1", "step": 2, "title": "…", "work": "…",
//                                                    "finding": "" (none), "fingerprint": "…"}]}
//     "line"       "*"                   {"who": "mind"|"computer", "kind": "answer"|"remark"|"chosen"|
//                                         "step"|"heading"|"note", "name": "…", "text": "…"}
//     "tell"       each phone in a call  {"text": "[Computer] Task …", "show": false}
//     "result"     the calling phone     {"id": "…", "text": "…", "error": false, "untrusted": false}
//     "decided"    the deciding phone    {"fingerprint": "…", "text": "…"}
//     "done"       "*"                   {} (sent by the shell through client())
//
// Messages from phones (a frame without `from` as text other than "mac", or without `t` as text, or
// lacking a required member, or holding one of the wrong type, is ignored without a reply):
//
//     "hello"   {}                                        → "hello", then "approvals" to that phone
//     "call"    {"live": true}   (missing: false)         the phone joins or leaves the call set
//     "tool"    {"id": "…", "name": "computer_task",      → "result"; `args` not an object runs with {},
//                "args": {…}, "spoke": true}                `spoke` not a boolean counts as false
//     "decide"  {"plan": "…", "step": 2,                  → "decided" with onDecision's text
//                "fingerprint": "…", "approve": true}
//
// A phone re-sends "hello" and its call state when this computer comes back into the room.
//
// Trust: a frame that opens is sealed with the pairing key, which only paired phones know; so a phone's
// `spoke` flag is taken as the user's word for the dispatcher's gate. Every tool call a phone starts is
// logged (tool name, device, the flag; never its arguments).
//
// Reports (tell): delivered only to phones that reported a running call and that the relay still
// counts in the room; a phone that leaves the room drops out of the call set, and tell() then gives
// false so the caller keeps the report for its next call. When this computer's own connection drops
// while phones are in a call, reports are held here for at most kHoldLimit from that drop: they go to
// the first of those phones that reports its call running again within it, or back to the shell through
// `onUndelivered` when they all report the call ended, a new pairing is made, or the limit passes with
// none of them back (a phone that never returns keeps nothing). After the limit tell() gives false until
// a phone in a call can receive the report.
//
// Threads: main thread only. Frames, presence and connection changes are handled synchronously in the
// client's callbacks; the hello reply and each tool call run as tasks of their own on the main thread
// (several may be pending, each answering its own phone), kept in the host's task group (tasks()): a
// reply waits for the memory service (a service request, ended by abortServiceRequests), a tool call
// for the shell's dispatcher. Ownership: owns the client; `memory`, the
// clock and the random source must outlive the host.

#include "Platform/Clock/Clock.h"
#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Link/LinkClient.h"
#include "PlimMac/Link/LinkPairing.h"
#include "PlimMac/Shared/WorkBoardState.h"
#include "Vossamar/ClientToolCallEvent.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>
#include <vector>

class CloudMemory;

class LinkHost : public QObject {
    Q_OBJECT
public:
    // A phone's decision on a plan step that waits for the user's OK.
    struct Decision {
        QString plan;
        qint64 step = 0;
        QString fingerprint;
        bool approve = false;
        // What the plan engine records as the user's word: the decision was given on the phone.
        QString note;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    static inline const QString kNotReady = QStringLiteral("Tavrin on the Mac isn't ready yet.");
    static inline const QString kApprovedOnPhone = QStringLiteral("Approved on your phone");
    static inline const QString kDeclinedOnPhone = QStringLiteral("Declined on your phone");
    // How long after this computer's link drops reports wait for a phone that was in a call: longer
    // than the client's reconnect delays (1 + 2 + 4 + 8 + 16 + 30 + 30 s) with time for the phone's
    // own return.
    static constexpr Platform::Duration kHoldLimit = std::chrono::minutes(2);

    struct Services {
        Platform::Clock* clock = nullptr;         // Clock::shared() when absent
        Platform::RandomSource* random = nullptr; // RandomSource::shared() when absent
        CloudMemory* memory = nullptr;            // CloudMemory::shared() when absent
        QString pairingFile;                      // LinkPairing::fileLocation() when empty
        std::function<QString()> hostName;        // this computer's name; QSysInfo's host name by default
    };

    // Makes the client and reads the pairing file; with a pairing the client starts connecting at once.
    LinkHost();
    explicit LinkHost(Services services, QObject* parent = nullptr);
    ~LinkHost() override;

    [[nodiscard]] LinkClient& client() { return m_client; }
    [[nodiscard]] const LinkClient& client() const { return m_client; }

    // ---- Callbacks the shell sets (main thread) ---------------------------------------------------
    // Runs one tool call of a phone; the flag is the phone's `spoke`.
    std::function<QCoro::Task<AvatarSession::ToolOutcome>(Vossamar::ClientToolCallEvent, bool spoke)> runTool;
    // The summary of remembered facts.
    std::function<QString()> memories = [] { return QString(); };
    // The link status may have changed.
    std::function<void()> onChange;
    // Applies a phone's decision and gives the text the phone is sent back.
    std::function<QString(const Decision&)> onDecision;
    // Reports held for a phone's call that will not reach it (see Reports above), oldest first.
    std::function<void(const QStringList& reports)> onUndelivered;

    // ---- Operations --------------------------------------------------------------------------------
    // Takes the waiting approvals; sends them to every phone when their fingerprints (in order) changed.
    void setApprovals(std::vector<WorkBoardState::Approval> approvals);
    [[nodiscard]] const std::vector<WorkBoardState::Approval>& approvals() const { return m_approvals; }
    // Sends a thinking or computer line to the phones in the room (others, and lines while no phone is
    // connected, are dropped).
    void pushLine(const AvatarSession::Line& line);
    // Sends a report to the phones in a call (or holds it, see above); true when taken.
    bool tell(const QString& text);
    // Makes, saves and starts a new pairing, unlinking the phones of the old one. Throws
    // LinkPairing::SaveError, and then changes nothing.
    LinkPairing newPairing();
    // "No phone paired", "Phone link offline", "Talking from your phone", "1 phone connected",
    // "No phone connected", or "<n> phones connected".
    [[nodiscard]] QString statusText() const;

    // The hello replies and phone tool calls under way; the quit path waits for them, for a bounded time.
    [[nodiscard]] Platform::TaskGroup& tasks() { return m_tasks; }

    [[nodiscard]] const QSet<QString>& phonesInCall() const { return m_phonesInCall; }
    [[nodiscard]] const QStringList& heldReports() const { return m_held; }

private:
    void handleFrame(const QJsonObject& envelope);
    void handlePresence();
    void handleConnection(bool connected);
    void handleCall(const QString& phone, bool live);
    void handleTool(const QString& phone, const QJsonObject& envelope);
    void handleDecide(const QString& phone, const QJsonObject& envelope);
    QCoro::Task<> replyHello(QString phone);
    QCoro::Task<> runPhoneTool(Vossamar::ClientToolCallEvent event, bool spoke, QString phone);
    bool sendTell(const QString& phone, const QString& text);
    void giveBackHeld();
    [[nodiscard]] bool isPresent(const QString& phone) const;
    [[nodiscard]] QJsonArray approvalItems() const;
    void changed();

    Platform::Clock& m_clock;
    Platform::RandomSource& m_random;
    CloudMemory& m_memory;
    QString m_pairingFile;
    std::function<QString()> m_hostName;
    LinkClient m_client;
    QSet<QString> m_phonesInCall;
    std::vector<WorkBoardState::Approval> m_approvals;
    QSet<QString> m_awayInCall; // phones that were in a call when this computer's connection dropped
    QStringList m_held;         // reports held for them
    bool m_heldDelivered = false;
    Platform::ScheduledCall m_holdLimit; // gives the held reports back when it fires
    Platform::TaskGroup m_tasks; // hello replies and phone tool calls
};
