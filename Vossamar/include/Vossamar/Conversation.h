#pragma once
// Conversation: one conversation with the hosted voice agent, from the start through connecting and
// talking to its end, and then possibly again. The package's start operations make one together with
// its dependency provider and start it; the caller keeps it, observes its published state and calls
// its operations.
//
// State (published; see "Published state" below):
//
//   from              to                 when
//   idle or ended     connecting         startConversation passed its check
//   connecting        active(callInfo)   the start succeeded
//   connecting        idle               the start failed (startupState failed), was cancelled or hit an
//                                        unexpected error (startupState idle); onError except when
//                                        cancelled
//   connecting/active ended(reason)      end(): the caller's hang-up or the agent's end-call tool
//                                        (userEnded), the agent leaving (remoteDisconnected)
//   connecting        idle               end() before any transport was ever prepared
//   anything else     unchanged          a start fails with alreadyActive; an end does nothing
//
// An end that arrives while a start is suspended wins: the end publishes `ended`, disconnects and
// resets at once, and the start stops at its next step, publishes nothing more (no `active`, no
// onAgentReady, no onError) and fails with CancellationError. A departure that the transport reports
// while a start runs (the room dropped) is no hang-up: the start ends with its own outcome (a room that
// drops during the agent wait fails it with agentTimeout and onError), and a start that still succeeds
// is ended at once with remoteDisconnected.
//
// What an end keeps and a new start clears:
//   messages, conversationMetadata, mcpToolCalls, mcpConnectionStatus   kept; cleared by a new start
//   startupState, startupMetrics                                        kept; idle/absent at a new start
//   pendingToolCalls, latestAudioEvent/Alignment, feedback bookkeeping  cleared by both
//   agentState listening, isMuted true, no mute wish, no agent state manager, no speaking timer: both
//   the audio adapter and the mirrored audio devices                    kept for the object's life
//
// Reports from a transport (events, speaking changes, departures) reach this object only while they
// come from the transport and start that are current: a report of a replaced transport, of an earlier
// start of the same transport, or one that arrives after the end is dropped. Events are handled only
// while the state is connecting or active.
//
// Ownership: owns its dependency provider (and with it both transports), its audio adapter and its
// agent state manager. Hooks on the transports and the adapter hold this object weakly. Releasing the
// object runs no end sequence and calls no callback. Do not destroy it from inside one of its own
// callbacks; release it afterwards (deleteLater). The handling of each event and the end after the
// agent left run unawaited, as the package's background work (Vossamar::finishBackgroundWork).
//
// Threads: main thread only. Every option callback, every publication and every resumption happens
// there; transports report from any thread and the reports are moved to the main thread in arrival
// order.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/MediaRoomTypes.h"
#include "Platform/Published/Published.h"
#include "Vossamar/AgentStateManager.h"
#include "Vossamar/ClientToolCallEvent.h"
#include "Vossamar/ConnectionManaging.h"
#include "Vossamar/ConversationAudioManaging.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/ConversationDependencyProvider.h"
#include "Vossamar/ConversationState.h"
#include "Vossamar/IncomingEvent.h"
#include "Vossamar/JSONValue.h"
#include "Vossamar/Logger.h"
#include "Vossamar/Message.h"
#include "Vossamar/OutgoingEvent.h"
#include "Vossamar/SharedEnums.h"
#include "Vossamar/StartupTypes.h"
#include "Vossamar/VossamarConfiguration.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace Vossamar {

class Conversation final : public QObject {
    Q_OBJECT

public:
    // The initial state: idle, startupState idle, agentState listening, isMuted true, empty lists. A
    // conversation that is not text only makes its audio adapter at once and mirrors its devices.
    Conversation(std::unique_ptr<ConversationDependencyProvider> dependencies, ConversationOptions options,
                 QObject* parent = nullptr);
    ~Conversation() override;

    // ---- Published state --------------------------------------------------------------------------
    // Each property offers its current value and a publisher. A subscriber is told the current value
    // when it subscribes and then every assigned value (equal ones too), at the moment of the
    // assignment, while the property still holds the old value. Before every assignment of any
    // property, objectWillChange() is emitted.
    [[nodiscard]] const ConversationState& state() const { return m_state.value(); }
    [[nodiscard]] const ConversationStartupState& startupState() const { return m_startupState.value(); }
    [[nodiscard]] const std::optional<ConversationStartupMetrics>& startupMetrics() const {
        return m_startupMetrics.value();
    }
    [[nodiscard]] const QList<Message>& messages() const { return m_messages.value(); }
    [[nodiscard]] AgentState agentState() const { return m_agentState.value(); }
    [[nodiscard]] bool isMuted() const { return m_isMuted.value(); }
    [[nodiscard]] const QList<ClientToolCallEvent>& pendingToolCalls() const {
        return m_pendingToolCalls.value();
    }
    [[nodiscard]] const std::optional<ConversationMetadataEvent>& conversationMetadata() const {
        return m_conversationMetadata.value();
    }
    [[nodiscard]] const QList<MCPToolCallEvent>& mcpToolCalls() const { return m_mcpToolCalls.value(); }
    [[nodiscard]] const std::optional<MCPConnectionStatusEvent>& mcpConnectionStatus() const {
        return m_mcpConnectionStatus.value();
    }
    [[nodiscard]] const std::optional<AudioAlignment>& latestAudioAlignment() const {
        return m_latestAudioAlignment.value();
    }
    [[nodiscard]] const std::optional<AudioEvent>& latestAudioEvent() const {
        return m_latestAudioEvent.value();
    }
    [[nodiscard]] const QList<Platform::AudioDevice>& audioDevices() const { return m_audioDevices.value(); }
    [[nodiscard]] const QString& selectedAudioDeviceID() const { return m_selectedAudioDeviceID.value(); }

    [[nodiscard]] const Platform::Published<ConversationState>& statePublisher() const { return m_state; }
    [[nodiscard]] const Platform::Published<ConversationStartupState>& startupStatePublisher() const {
        return m_startupState;
    }
    [[nodiscard]] const Platform::Published<std::optional<ConversationStartupMetrics>>&
    startupMetricsPublisher() const {
        return m_startupMetrics;
    }
    [[nodiscard]] const Platform::Published<QList<Message>>& messagesPublisher() const { return m_messages; }
    [[nodiscard]] const Platform::Published<AgentState>& agentStatePublisher() const { return m_agentState; }
    [[nodiscard]] const Platform::Published<bool>& isMutedPublisher() const { return m_isMuted; }
    [[nodiscard]] const Platform::Published<QList<ClientToolCallEvent>>& pendingToolCallsPublisher() const {
        return m_pendingToolCalls;
    }
    [[nodiscard]] const Platform::Published<std::optional<ConversationMetadataEvent>>&
    conversationMetadataPublisher() const {
        return m_conversationMetadata;
    }
    [[nodiscard]] const Platform::Published<QList<MCPToolCallEvent>>& mcpToolCallsPublisher() const {
        return m_mcpToolCalls;
    }
    [[nodiscard]] const Platform::Published<std::optional<MCPConnectionStatusEvent>>&
    mcpConnectionStatusPublisher() const {
        return m_mcpConnectionStatus;
    }
    [[nodiscard]] const Platform::Published<std::optional<AudioAlignment>>&
    latestAudioAlignmentPublisher() const {
        return m_latestAudioAlignment;
    }
    [[nodiscard]] const Platform::Published<std::optional<AudioEvent>>& latestAudioEventPublisher() const {
        return m_latestAudioEvent;
    }
    [[nodiscard]] const Platform::Published<QList<Platform::AudioDevice>>& audioDevicesPublisher() const {
        return m_audioDevices;
    }
    [[nodiscard]] const Platform::Published<QString>& selectedAudioDeviceIDPublisher() const {
        return m_selectedAudioDeviceID;
    }

    // The options of the latest start (those given at creation before the first).
    [[nodiscard]] const ConversationOptions& options() const { return m_options; }

    // ---- Start and end ----------------------------------------------------------------------------
    // Starts the conversation: the web-socket transport when the options ask for text only, else the
    // voice startup sequence. Throws ConversationError::alreadyActive while connecting or active
    // (nothing else happens), the StartupFailure's ConversationError after a failed start,
    // CancellationError when the start was cancelled or an end overtook it, or any other error of a
    // transport unchanged (after the conversation went back to idle and onError was told).
    QCoro::Task<void> startConversation(VossamarConfiguration configuration, ConversationOptions options);
    // The same for a public agent id, with the participant name "user" and the options' environment.
    QCoro::Task<void> startConversation(QString publicAgentId, ConversationOptions options);

    // The caller's hang-up: end(user, userEnded). Never throws.
    QCoro::Task<void> endConversation();
    // Ends a connecting or active conversation: publishes ended(endReason) at once, disconnects the
    // transport, resets, then calls onDisconnect(disconnectionReason) and onCanSendFeedbackChange(false).
    // Does nothing in any other state. Never throws.
    QCoro::Task<void> end(DisconnectionReason disconnectionReason, EndReason endReason);

    // Publishes a startup state on `conversation` if it still exists: assigns startupState and calls
    // onStartupStateChange. The voice startup sequence reports through this.
    static void publishStartupState(const QPointer<Conversation>& conversation,
                                    ConversationStartupState state);

    // ---- Incoming events --------------------------------------------------------------------------
    // Applies one event: the message log, the agent state, the tool-call lists, the metadata and audio
    // fields, the pong reply, the agent's end-call tool and the option callbacks. Suspends only for the
    // pong's send and for the end after an end-call tool response. Never throws.
    QCoro::Task<void> handleIncomingEvent(IncomingEvent event);

    // ---- Sending ----------------------------------------------------------------------------------
    // Each send needs the conversation active (else throws notConnected and builds and sends nothing),
    // hands one event to the active transport and applies its effect only after the send succeeded.
    // A send that went out before the conversation ended (or restarted), but returned after, succeeds
    // without its local effect (no log entry, no pending call removed): the agent may have it, so the
    // caller must not send it again. Failures of the serializer or the transport pass unchanged (a
    // transport without room or socket becomes notConnected); every failure leaves the conversation as
    // it was. Sends that overlap are not ordered by the conversation.

    // A typed message, exactly as given ("" included); appends a user entry to the log.
    QCoro::Task<void> sendMessage(QString text);
    // Background the agent should know, without a reply.
    QCoro::Task<void> sendContextualUpdate(QString text);
    // The user is active (typing, for instance).
    QCoro::Task<void> sendUserActivity();
    // Rates the response with this event id (not checked; any id, also a rated one). Afterwards
    // onCanSendFeedbackChange(false).
    QCoro::Task<void> sendFeedback(FeedbackEvent::Score score, qint64 eventId);
    // The user's answer to an MCP tool call awaiting approval. mcpToolCalls is not changed.
    QCoro::Task<void> sendMCPToolApprovalResult(QString toolCallId, bool approved);
    // The result of a client tool call; is_error is sent true when `isError` is or an error type is
    // given. Afterwards every pending call with this id is removed.
    QCoro::Task<void> sendToolResult(QString toolCallId, QString result, bool isError = false,
                                     std::optional<ClientToolErrorType> errorType = std::nullopt);
    // As sendToolResult with the value written as compact JSON text, each "/" escaped as "\/". A
    // value that cannot be written (a non-finite number) throws JSONWriteError before anything else.
    QCoro::Task<void> sendEncodableToolResult(QString toolCallId, JSONValue result, bool isError = false,
                                              std::optional<ClientToolErrorType> errorType = std::nullopt);
    // As sendToolResult with the value's text (ClientToolResultEvent::makeResultString: a string as it
    // stands, arrays and objects as compact JSON, other values as plain text); a value that cannot be
    // converted throws JSONWriteError after the state check.
    QCoro::Task<void> sendAnyToolResult(QString toolCallId, JSONValue result, bool isError = false,
                                        std::optional<ClientToolErrorType> errorType = std::nullopt);

    // ---- Operations -------------------------------------------------------------------------------
    // Removes every pending tool call with this id (exact match), keeping the order of the rest. Any
    // state; sends nothing; never fails.
    void removePendingToolCall(const QString& toolCallId);

    // Mutes (true) or unmutes the microphone track:
    //   active over the voice transport   the track is switched; isMuted follows. Throws notConnected
    //                                     when the room is gone (or the conversation ended meanwhile),
    //                                     microphoneToggleFailed(description) when the room refused.
    //   connecting                        kept as a wish and applied when the voice start succeeds;
    //                                     isMuted takes the flag at once.
    //   otherwise (text only included)    throws notConnected.
    QCoro::Task<void> setMicrophoneMuted(bool muted);
    // Through the software mute gate when the audio adapter has one (any state, immediate: the track
    // stays enabled and the captured audio is silenced), else as setMicrophoneMuted.
    QCoro::Task<void> setMuted(bool muted);
    // setMuted with the opposite of isMuted.
    QCoro::Task<void> toggleMute();

    // The voice room's local microphone track and an audio track of a remote participant (the agent
    // when it is the only one); null unless the active transport is the voice transport and it has a
    // room. The application attaches its voice meter to the remote track.
    [[nodiscard]] std::shared_ptr<Platform::LocalAudioTrack> localAudioTrack() const;
    [[nodiscard]] std::shared_ptr<Platform::RemoteAudioTrack> remoteAudioTrack() const;

Q_SIGNALS:
    // Emitted before every assignment of any published property.
    void objectWillChange();

private:
    // A start or an end in progress, identified by the lifecycle serial it began with.
    using Serial = quint64;

    QCoro::Task<StartupResult> startTextConversation(VossamarConfiguration configuration,
                                                     ConversationOptions options, Serial serial);
    QCoro::Task<StartupResult> startVoiceConversation(VossamarConfiguration configuration,
                                                      ConversationOptions options, Serial serial);
    QCoro::Task<void> prepareConnection(ConnectionManaging& transport, VossamarConfiguration configuration,
                                        ConversationOptions options, Serial serial);
    // Throws CancellationError when this object is gone or `serial` is no longer the current one.
    void throwIfOvertaken(const QPointer<Conversation>& self, Serial serial) const;
    // After a start that an end overtook: undoes what the start may have set up after the end's own
    // clean-up, unless a newer start has taken over meanwhile.
    QCoro::Task<void> discardOvertakenStart(ConnectionManaging& transport);
    // After a start that failed with `failure`: back to idle with startupState failed, then onError.
    QCoro::Task<void> handleStartupFailure(StartupFailure failure, ConnectionManaging& transport,
                                           Serial serial);
    // After a cancelled start: back to idle with startupState idle; no onError.
    QCoro::Task<void> handleStartupCancellation(ConnectionManaging& transport, Serial serial);
    // Tears the audio down, disconnects the transport, then publishes the metrics, idle and the startup
    // state.
    QCoro::Task<void> returnToIdle(ConnectionManaging& transport, Serial serial,
                                   std::optional<ConversationStartupMetrics> metrics,
                                   ConversationStartupState startupState);

    void makeAudioManager();
    void makeAgentStateManager();
    void applyAgentState(AgentState state);
    void resetConversationState();
    void cleanupPreviousState();
    void teardownAudio();

    // Transport hooks. Each holds this object weakly and moves the report to the main thread.
    void installTransportHooks(ConnectionManaging& transport, Serial serial);
    void installSpeakingHook(WebRTCConnectionManaging& transport, Serial serial);
    [[nodiscard]] bool acceptsReportFrom(const ConnectionManaging* transport, Serial serial) const;
    // The transport saw the agent leave, the room drop or the socket fail.
    void handleRemoteDisconnect();
    void handleRemoteSpeakingChanged(bool speaking);
    void scheduleSpeakingTimeout(double seconds);

    // Incoming event steps.
    QCoro::Task<void> answerPing(qint64 eventId);
    void feedAgentStateManager(AgentStateManager::Input::Kind input);
    void appendUserTranscript(const QString& text, qint64 eventId);
    void appendAgentResponse(const QString& text, qint64 eventId, const QString& responseId);
    void applyChatResponsePart(const AgentChatResponsePartEvent& part);
    [[nodiscard]] Message newMessage(Message::Role role, QString content) const;

    template <class T, class V> void publish(Platform::Published<T>& property, V&& value) {
        Q_EMIT objectWillChange();
        property.set(T(std::forward<V>(value)));
    }
    void publishStartupStateAndNotify(ConversationStartupState state);

    [[nodiscard]] const Logging& logger() const { return *m_logger; }
    // Throws notConnected unless the state is active.
    void requireActive() const;
    // Hands `event` to the active transport; throws notConnected when there is none, and the
    // transport's error when the send fails. Returns whether the conversation that sent it is still the
    // current one: false after an end or a new start while the event was out (its local effects are
    // then skipped, but the send did succeed).
    QCoro::Task<bool> deliver(OutgoingEvent event);
    // The voice transport when it is the active one, else null.
    [[nodiscard]] WebRTCConnectionManaging* activeVoiceTransport() const;
    [[nodiscard]] LogContext activeLogContext() const;

    // Published properties, in the order observers expect them.
    Platform::Published<ConversationState> m_state;
    Platform::Published<ConversationStartupState> m_startupState;
    Platform::Published<std::optional<ConversationStartupMetrics>> m_startupMetrics;
    Platform::Published<QList<Message>> m_messages;
    Platform::Published<AgentState> m_agentState{AgentState::listening};
    Platform::Published<bool> m_isMuted{true};
    Platform::Published<QList<ClientToolCallEvent>> m_pendingToolCalls;
    Platform::Published<std::optional<ConversationMetadataEvent>> m_conversationMetadata;
    Platform::Published<QList<MCPToolCallEvent>> m_mcpToolCalls;
    Platform::Published<std::optional<MCPConnectionStatusEvent>> m_mcpConnectionStatus;
    Platform::Published<std::optional<AudioAlignment>> m_latestAudioAlignment;
    Platform::Published<std::optional<AudioEvent>> m_latestAudioEvent;
    Platform::Published<QList<Platform::AudioDevice>> m_audioDevices;
    Platform::Published<QString> m_selectedAudioDeviceID;

    std::optional<qint64> m_lastAgentEventId;
    std::optional<qint64> m_lastFeedbackSubmittedEventId;
    std::optional<bool> m_pendingMuteState; // a mute wish made while connecting
    bool m_departedWhileConnecting = false; // the current start's transport reported a departure
    std::unique_ptr<ConversationDependencyProvider> m_dependencies;
    std::shared_ptr<const Logging> m_logger;
    Platform::Clock& m_clock;
    std::unique_ptr<ConversationAudioManaging> m_audioManager;
    std::unique_ptr<AgentStateManager> m_agentStateManager;
    std::optional<QString> m_activeAgentId;                  // the log context of the running conversation
    ConnectionManaging* m_activeConnectionManager = nullptr; // one of the provider's two transports
    ConversationOptions m_options;
    Platform::ScheduledCall m_speakingTimer;
    // Advanced by every start and every end that acts. A start, its transport hooks and its sends
    // remember the value they began with; once it moved on, they are overtaken.
    Serial m_lifecycleSerial = 0;
};

} // namespace Vossamar
