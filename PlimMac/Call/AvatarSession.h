#pragma once
// AvatarSession: the voice call session. Made once by the shell and kept for the life of the process, it
// holds everything about the current call with the hosted agent: the call's phase, the character's mood,
// the running transcript (at most 300 lines) and whether the user types instead of talking. It takes the
// user's typed messages and the reports of background work, and delivers each report to the agent while
// a call is live, to a paired phone when the call runs there (`elsewhere`), or keeps it for the next call.
//
// A call: start() asks for the microphone, fetches a conversation token from the maker's backend
// (VoiceCalls), opens a memory session (CloudMemory), starts the conversation with the dynamic variables
// "device", "assistant_name", "name", "memories" and, when a memory session opened,
// "secret__memory_token"; then the phase is live, the opener note goes out as the first user message
// and the reports that waited are sent. The agent's replies and the user's transcribed speech become
// transcript lines, its state the mood, its tool calls run through `toolHandler` once per id. hangUp()
// ends the conversation, tells the backend the session ended, uploads the call's lines as an episode
// and resets the call state.
//
// Beyond the plain sequence:
// - A hang-up while the call is still connecting stops the start: the call never goes live afterwards.
//   A conversation whose start is under way is ended at once (its start then fails with
//   CancellationError, which the session takes as the hang-up, not as a failure); one that a start
//   handed over without offering it first (startConversation ignored onConversationCreated) is ended as
//   soon as its start returns.
// - Text typed while connecting is shown at once and sent, in order, once the call is live; text that
//   cannot be sent then, or is still queued at a hang-up, is listed as not sent.
// - The backend hears that a session ended whenever it issued one, also when the conversation then
//   failed to start or the user hung up before it did.
// - The episode holds this call's lines only, and goes with this call's own memory session: a session
//   that failed to open never lends an earlier call's token.
//
// - What a hang-up sends afterwards (the session-end report, the episode, ending a conversation that was
//   still starting) runs on by itself, unawaited by the hang-up, as one of the session's background
//   sends; so does an operation whose caller does not await it (runOnItsOwn: a click that starts a
//   call, a menu's hang-up, a reaction's report) and each tool call of the agent (its handler, then the
//   result sent back). finishSends() lets the quit path wait for them, for a bounded time.
//
// Secrets: the memory token travels only in the dynamic variables; nothing here logs.
//
// Threads: main thread only. The conversation's handlers touch the voice meter at once (under its
// locks) and move every change of session state to the main thread's event queue.
// Ownership: owns the voice meter (shared with the character driver and, weakly, with the agent's audio
// track) and the conversation of the current call. `cloud` is not owned.

#include "Platform/Clock/Clock.h"
#include "Platform/Published/Published.h"
#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Call/MemorySession.h"
#include "PlimMac/Call/VoiceMeter.h"
#include "PlimMac/Shared/CharacterMood.h"
#include "Vossamar/ClientToolCallEvent.h"
#include "Vossamar/ConversationConfig.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CloudMemory;

namespace Platform {
class RemoteAudioTrack;
}

namespace Vossamar {
class Conversation;
}

class AvatarSession : public QObject {
    Q_OBJECT
public:
    // The call's phase. Two `failed` values are equal when their texts are.
    struct Phase {
        enum class Kind { idle, connecting, live, failed };
        Kind kind = Kind::idle;
        QString message; // the failure's user-readable text; empty unless failed

        static Phase idle() { return {}; }
        static Phase connecting() { return {Kind::connecting, {}}; }
        static Phase live() { return {Kind::live, {}}; }
        static Phase failed(QString text) { return {Kind::failed, std::move(text)}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // The result of one client tool call: the text goes back to the agent.
    struct ToolOutcome {
        QString text;
        bool isError = false;   // sent as an error result
        bool untrusted = false; // carries content read back from outside: counts like a report
        friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
    };

    // One transcript line.
    struct Line {
        // A step of the assistant's own thinking: answer/remark/chosen/step carry a name (step: a
        // mark such as a step number or "✓"); heading carries none.
        struct Thought {
            enum class Kind { answer, remark, chosen, step, heading };
            Kind kind = Kind::heading;
            QString name;
            friend bool operator==(const Thought&, const Thought&) = default;
        };
        struct Who {
            enum class Kind { mind, person, assistant, computer };
            Kind kind = Kind::computer;
            Thought thought; // meaningful only for mind
            static Who mind(Thought t) { return {Kind::mind, std::move(t)}; }
            static Who person() { return {Kind::person, {}}; }
            static Who assistant() { return {Kind::assistant, {}}; }
            static Who computer() { return {Kind::computer, {}}; }
            friend bool operator==(const Who& a, const Who& b) {
                return a.kind == b.kind && (a.kind != Kind::mind || a.thought == b.thought);
            }
        };

        QUuid id;
        Who who;
        QString text; // trimmed, never empty
        friend bool operator==(const Line&, const Line&) = default;
    };

    static constexpr qsizetype kTranscriptLimit = 300;

    // `clock` gives "now" for the session's own records (when the user last spoke, the last report,
    // the hang-up time).
    explicit AvatarSession(Platform::Clock& clock = Platform::Clock::shared(), QObject* parent = nullptr);
    ~AvatarSession() override;

    // ---- Published state (observers are told on the main thread) ------------------------------------
    [[nodiscard]] const Platform::Published<Phase>& phase() const { return m_phase; }
    [[nodiscard]] const Platform::Published<CharacterMood>& mood() const { return m_mood; }
    [[nodiscard]] const Platform::Published<QList<Line>>& transcript() const { return m_transcript; }
    [[nodiscard]] const Platform::Published<bool>& typing() const { return m_typing; }

    // ---- Operations ---------------------------------------------------------------------------------
    // Adds a line with `text` trimmed; an empty text adds nothing. Keeps the last 300 lines; tells onLine.
    // Gives the new line's id; a null id when nothing was added.
    QUuid append(Line::Who who, const QString& text);
    // Takes the line with `id` out of the transcript; false when there is none.
    bool withdraw(const QUuid& id);
    // Keeps a text the user meant for the agent that never reached it in the transcript: a computer
    // line "Not sent, because the call didn't connect: " with the whole text.
    void listNotSent(const QString& text);
    // Typing (true) mutes the call's microphone; talking (false) unmutes it, unless the system denies
    // the microphone: then typing stays on and a line says so. A refused mute is ignored.
    QCoro::Task<void> setTyping(bool typing);
    // The user typed `text`: a person line (trimmed) and, to the agent, the text as typed. While
    // connecting (and until what was typed then has been sent) it waits in line; a failed send of a
    // live call is ignored, the line staying in the transcript.
    QCoro::Task<void> sendTyped(QString text);
    // A report of background work: to the agent while live (queued again when that send fails), else
    // offered to `elsewhere`, else queued for the next call. `show` adds a computer line without the
    // "[Computer] " markers.
    QCoro::Task<void> report(QString text, bool show);
    // Starts a call unless one is connecting or live; `typing`: begin with the microphone muted. Never
    // throws: a failure ends in the phase failed with the reason for the user.
    QCoro::Task<void> start(bool typing);
    // Ends the call, connecting or live, and resets the call state; a failed phase keeps its text.
    QCoro::Task<void> hangUp();
    // Lets one of the operations above run on by itself, for a caller that does not await it (a click, a
    // menu, a reaction), as one of the background sends.
    void runOnItsOwn(QCoro::Task<void> operation);
    // Resumes once the background sends started so far (see above) have ended, or after `limit` on the
    // session's clock; then the service requests still open are aborted, which ends the reports and
    // uploads among them at once. For the quit path, after the hang-up.
    QCoro::Task<void> finishSends(Platform::Duration limit);
    // How many background sends have not ended yet.
    [[nodiscard]] int sendsRunning() const { return m_sends.running(); }
    // Whether the agent's voice is heard: its track plays at volume 1 or 0, now and in later calls.
    void setVoiceReplies(bool heard);

    // ---- Read-only state ----------------------------------------------------------------------------
    [[nodiscard]] const std::shared_ptr<VoiceMeter>& meter() const { return m_meter; }
    [[nodiscard]] bool voiceReplies() const { return m_voiceReplies; }
    [[nodiscard]] Vossamar::Conversation* conversation() const { return m_conversation.get(); }
    [[nodiscard]] const std::optional<QString>& conversationID() const { return m_conversationID; }
    [[nodiscard]] const QStringList& undelivered() const { return m_undelivered; }
    [[nodiscard]] bool awaitingOpener() const { return m_awaitingOpener; }
    [[nodiscard]] const std::optional<Platform::TimePoint>& lastHeardPerson() const {
        return m_lastHeardPerson;
    }
    [[nodiscard]] const std::optional<Platform::TimePoint>& lastReport() const { return m_lastReport; }
    [[nodiscard]] const QSet<QString>& handledToolCalls() const { return m_handledToolCalls; }

    // ---- Set by the shell ---------------------------------------------------------------------------
    QString device = QStringLiteral("Mac");           // the kind of device the call runs on
    QString assistantName = QStringLiteral("Tavrin"); // the character's name
    std::optional<QString> voiceID;                   // the agent voice to use; absent: the agent's own
    CloudMemory* cloud = nullptr;                     // the memory service; the shared one when configured
    // The remembered facts for the next call (main thread).
    std::function<QString()> memories;
    // Told every line appended to the transcript.
    std::function<void(const Line&)> onLine;
    // Offered a report while no call is live; true when it delivered it elsewhere.
    std::function<bool(const QString&)> elsewhere;
    // Answers the agent's client tool calls.
    std::function<QCoro::Task<ToolOutcome>(Vossamar::ClientToolCallEvent)> toolHandler;
    // Told each agent reply.
    std::function<void(const QString&)> onAgentText;

    // Starts a call's conversation with the backend's token and gives it once it is active, or throws the
    // start's error. It hands the conversation to the config's onConversationCreated as soon as its start
    // has begun, so that a hang-up can end it. By default the package's own start with its real
    // transports (Vossamar::startConversationWithToken); tests start conversations on scripted ones.
    std::function<QCoro::Task<std::unique_ptr<Vossamar::Conversation>>(QString token,
                                                                       Vossamar::ConversationConfig config)>
        startConversation;

    // The dynamic variables and configuration a call starts with (see start()). Exposed for tests.
    [[nodiscard]] static QString memoryText(const std::optional<QString>& digest, const QString& facts);

private:
    using ConversationPtr = std::shared_ptr<Vossamar::Conversation>;

    [[nodiscard]] Vossamar::ConversationConfig callConfig(QMap<QString, QString> variables);
    void observe(const ConversationPtr& conversation);
    void applyAgentState(Vossamar::AgentState state);
    void attachMeter();
    QCoro::Task<void> runToolCall(Vossamar::ClientToolCallEvent call,
                                  std::weak_ptr<Vossamar::Conversation> on);
    QCoro::Task<void> failStart(QString reason);
    // Ends a conversation the session no longer holds; one of the background sends.
    static QCoro::Task<void> endConversation(ConversationPtr conversation);
    [[nodiscard]] QList<Line> linesOfThisCall() const;
    // Runs `change` on the main thread's queue unless the session or the call's observers are gone.
    void later(std::function<void()> change);
    void laterWhileWatching(std::function<void()> change);

    Platform::Clock& m_clock;
    Platform::TaskGroup m_sends; // end reports, episodes, late conversation ends, operations run on their own
    Platform::Published<Phase> m_phase;
    Platform::Published<CharacterMood> m_mood{CharacterMood::idle};
    Platform::Published<QList<Line>> m_transcript;
    Platform::Published<bool> m_typing{false};

    std::shared_ptr<VoiceMeter> m_meter = std::make_shared<VoiceMeter>();
    ConversationPtr m_conversation;
    QPointer<Vossamar::Conversation> m_starting; // the conversation whose start is under way, if offered
    std::optional<QString> m_conversationID;
    std::optional<MemorySession> m_memorySession; // the memory session of this call
    std::vector<Platform::Subscription> m_watchers;
    quint64 m_watchSerial = 0; // moves on when the observers end; late deliveries of older ones drop
    std::weak_ptr<Platform::RemoteAudioTrack> m_meteredTrack;
    bool m_voiceReplies = true;
    QSet<QString> m_handledToolCalls;
    QStringList m_undelivered;
    QStringList m_typedWhileConnecting;
    std::optional<qsizetype> m_linesThisCall; // lines appended since the call started; absent between calls
    bool m_awaitingOpener = false;
    std::optional<Platform::TimePoint> m_lastHeardPerson;
    std::optional<Platform::TimePoint> m_lastReport;
    quint64 m_attempt = 0; // moves on with every start and hang-up; a start that sees it moved stops
};
