#pragma once
// How a caller configures one conversation with the hosted agent.
//
// The application fills a ConversationConfig at every call start and hands it to an entry point, which
// turns it into the package-side ConversationOptions (toOptions) that the Conversation keeps for its
// whole life. The overrides, dynamic variables and user id reach the agent in the conversation
// initiation (Vossamar/OutgoingEvent.h), built from a ConversationConfig made back from the options
// (fromOptions). The startup, network, audio and agent-state settings steer the start, the room and
// the audio; the callbacks tell the caller about the start, the end, errors and incoming events.
//
// Records here are plain values with changeable public fields, built by brace initialisation in field
// order, any field left out taking its default:
//
//   ConversationConfig config{
//       .ttsOverrides = TTSOverrides{.voiceId = voice},
//       .dynamicVariables = QMap<QString, QString>{{QStringLiteral("name"), name}},
//       .typedDynamicVariables = QMap<QString, JSONValue>{{QStringLiteral("memories"), JSONValue(count)}},
//   };
//
// Absent settings (an empty optional, an empty std::function) leave the platform's own setting alone or
// send nothing. Callbacks are shared function objects: a copy of a configuration calls the same ones.
// The Conversation calls them on the main thread, synchronously, each only when set (the software mute
// gate's onMutedSpeech arrives on the main thread too).
//
// Dynamic variable values may be secrets (a memory token travels as one): never log them.
//
// Threads: plain values, any thread. The shared defaults are made once, safely on first use.

#include "Platform/MediaRoom/MediaRoomTypes.h"
#include "Vossamar/ConversationState.h"
#include "Vossamar/IncomingEvent.h"
#include "Vossamar/JSONValue.h"
#include "Vossamar/Language.h"
#include "Vossamar/SharedEnums.h"
#include "Vossamar/StartupTypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <iosfwd>
#include <optional>

namespace Vossamar {

// Sent as the initiation's "agent" override. An empty string is a present value.
struct AgentOverrides {
    std::optional<QString> prompt;       // the agent's prompt text
    std::optional<QString> firstMessage; // the agent's first message ("" asks for none)
    std::optional<Language> language;    // the agent's language
    friend bool operator==(const AgentOverrides&, const AgentOverrides&) = default;
};

// Sent as the initiation's "tts" override. Numbers must be finite to be sent.
struct TTSOverrides {
    std::optional<QString> voiceId;        // the voice to speak with
    std::optional<double> stability;       // voice stability
    std::optional<double> speed;           // speaking speed
    std::optional<double> similarityBoost; // similarity boost
    friend bool operator==(const TTSOverrides&, const TTSOverrides&) = default;
};

// Sent as the initiation's "conversation" override.
struct ConversationOverrides {
    bool textOnly = false;                   // true: no media room; the conversation runs over the web socket
    std::optional<QStringList> clientEvents; // the kinds of events the client wants to receive
    friend bool operator==(const ConversationOverrides&, const ConversationOverrides&) = default;
};

// The user spoke while the software mute gate held the microphone muted.
struct MutedSpeechEvent {
    float audioLevel = 0; // level of the captured buffer that raised it, dB relative to full scale
    friend bool operator==(const MutedSpeechEvent&, const MutedSpeechEvent&) = default;
};

// Audio settings of a voice conversation, applied by the audio manager. Absent leaves the audio
// manager's own setting unchanged.
struct AudioPipelineConfiguration {
    std::optional<Platform::MicrophoneMuteMode> microphoneMuteMode;
    std::optional<bool> recordingAlwaysPrepared;   // keep the recording path prepared
    std::optional<bool> voiceProcessingBypassed;   // bypass the platform's voice processing
    std::optional<bool> voiceProcessingAGCEnabled; // automatic gain control of voice processing
    // Each speech-activity notice of the muted microphone; called before the options' own.
    std::function<void(Platform::SpeechActivityEvent)> onSpeechActivity;
    std::optional<bool> useSoftwareMute; // true installs the software mute gate; absent counts as false
    std::function<void(const MutedSpeechEvent&)> onMutedSpeech; // the gate heard the user while muted
    std::optional<float> mutedSpeechThreshold; // dBFS above which a buffer counts as loud; absent: -35

    // inputMixer mute mode and recording always prepared; nothing else (no speech-activity callback,
    // no software mute). Made once.
    static const AudioPipelineConfiguration& defaults();
};

// Thresholds of the agent state manager.
struct AgentStateConfiguration {
    double vadSpeakingThreshold = 0.5;     // voice-activity score at which the user counts as speaking
    double minSpeechDuration = 0.15;       // seconds
    double minSilenceDuration = 0.05;      // seconds
    double speakingToListeningDelay = 0.5; // seconds

    static const AgentStateConfiguration& defaults(); // the values above
    friend bool operator==(const AgentStateConfiguration&, const AgentStateConfiguration&) = default;
};

// How the room connection reaches the media server.
struct LiveKitNetworkConfiguration {
    // Which ICE transport policy to use.
    struct Strategy {
        enum class Kind {
            custom,    // exactly `policy`
            automatic, // the client's defaults without custom ICE servers, else the policy all
            relayOnly, // the policy relay
        };
        Kind kind = Kind::automatic;
        Platform::IceTransportPolicy policy = Platform::IceTransportPolicy::all; // custom only

        static Strategy custom(Platform::IceTransportPolicy policy) { return {Kind::custom, policy}; }
        static Strategy automatic() { return {}; }
        static Strategy relayOnly() { return {Kind::relayOnly}; }

        // Same kind and, for custom, the same policy: custom(relay) is not relayOnly().
        friend bool operator==(const Strategy& a, const Strategy& b) {
            return a.kind == b.kind && (a.kind != Kind::custom || a.policy == b.policy);
        }
    };

    Strategy strategy;
    QList<Platform::IceServer> customIceServers; // extra ICE servers; may be empty

    static const LiveKitNetworkConfiguration& defaults(); // automatic, no custom servers
    friend bool operator==(const LiveKitNetworkConfiguration&, const LiveKitNetworkConfiguration&) = default;
};

class Conversation;
struct ConversationOptions;

// The caller's configuration of one conversation.
struct ConversationConfig {
    using JSONValue = Vossamar::JSONValue;

    // Sent to the agent in the initiation.
    std::optional<AgentOverrides> agentOverrides;
    std::optional<TTSOverrides> ttsOverrides;
    std::optional<ConversationOverrides> conversationOverrides; // its textOnly also picks the web socket
    std::optional<QMap<QString, QString>> customLlmExtraBody;
    std::optional<QMap<QString, QString>> dynamicVariables;
    // Merged into the dynamic variables; a typed value wins over a string one of the same name.
    std::optional<QMap<QString, JSONValue>> typedDynamicVariables;
    std::optional<QString> userId;
    // Sent with the token request.
    std::optional<QString> environment;

    // Once per successful start, at its very end (state and startup state already active).
    std::function<void()> onAgentReady;
    // When a conversation whose connection was set up ends.
    std::function<void(DisconnectionReason)> onDisconnect;
    // Every startup state change while a start runs, its end included.
    std::function<void(const ConversationStartupState&)> onStartupStateChange;
    ConversationStartupConfiguration startupConfiguration = ConversationStartupConfiguration::defaults();
    std::optional<AudioPipelineConfiguration> audioConfiguration;
    LiveKitNetworkConfiguration networkConfiguration = LiveKitNetworkConfiguration::defaults();
    // The error of a failed start (not of a cancelled one), and serverError for every error event.
    std::function<void(const ConversationError&)> onError;
    // Speech-activity notices of the muted microphone, after the audio configuration's own.
    std::function<void(Platform::SpeechActivityEvent)> onSpeechActivity;

    // One per incoming event of the matching kind.
    std::function<void(const QString& response, qint64 eventId)> onAgentResponse;
    std::function<void(const QString& original, const QString& corrected, qint64 eventId)>
        onAgentResponseCorrection;
    std::function<void(const QByteArray& metadataJson, qint64 eventId)> onAgentResponseMetadata;
    std::function<void(const QString& transcript, qint64 eventId)> onUserTranscript;
    std::function<void(const ConversationMetadataEvent&)> onConversationMetadata;
    std::function<void(const AgentToolResponseEvent&)> onAgentToolResponse;
    std::function<void(const AgentToolRequestEvent&)> onAgentToolRequest;
    std::function<void(qint64 eventId)> onInterruption;
    std::function<void(double vadScore)> onVadScore;
    std::function<void(const AudioAlignment&)> onAudioAlignment; // audio events that carry one
    // true after an agent response not yet rated; false on interruption, after feedback, at end/reset.
    std::function<void(bool canSendFeedback)> onCanSendFeedbackChange;
    // Every client tool call, before it joins the pending tool calls.
    std::function<void(const ClientToolCallEvent&)> onUnhandledClientToolCall;
    // Present: the conversation runs an agent state manager with these thresholds.
    std::optional<AgentStateConfiguration> agentStateConfiguration;
    std::function<void(AgentState)> onAgentStateChange;

    // Only the package's start operations (Vossamar/Vossamar.h) call it: once, with the conversation they
    // made, as soon as its start has begun (the conversation is connecting), before they wait for that
    // start. A caller that must be able to stop the start keeps it as a QPointer and may end it
    // (endConversation) on the main thread while the start runs: the start then fails with
    // CancellationError and the conversation is dropped, which clears the QPointer. Not copied into the
    // options: Conversation::startConversation never calls it.
    std::function<void(Conversation&)> onConversationCreated;

    // The options for this configuration: every field but onConversationCreated copied (callbacks are
    // the same function objects), conversationOverrides defaulted to {textOnly false, no client events}
    // when absent, microphoneFailureHandling always throwError.
    [[nodiscard]] ConversationOptions toOptions() const;
    // The configuration the initiation carries: the initiation fields, environment, onAgentReady,
    // onDisconnect, onStartupStateChange, the startup, audio and network settings, onError and
    // onSpeechActivity are copied; conversationOverrides is always present; the event callbacks,
    // agentStateConfiguration and onAgentStateChange are left out.
    [[nodiscard]] static ConversationConfig fromOptions(const ConversationOptions& options);
};

// The package-side form of the configuration, kept by the Conversation. The same fields with the same
// meaning, except that conversationOverrides is always present and microphoneFailureHandling is added.
struct ConversationOptions {
    // What a failure to enable the microphone does to a voice start. Hashes with std::hash.
    enum class MicrophoneFailureHandling {
        throwError,                // the start fails with microphoneToggleFailed
        continueWithoutMicrophone, // logged; the conversation goes on without a microphone track
    };

    ConversationOverrides conversationOverrides;
    std::optional<AgentOverrides> agentOverrides;
    std::optional<TTSOverrides> ttsOverrides;
    std::optional<QMap<QString, QString>> customLlmExtraBody;
    std::optional<QMap<QString, QString>> dynamicVariables;
    std::optional<QMap<QString, JSONValue>> typedDynamicVariables;
    std::optional<QString> userId;
    std::optional<QString> environment;
    MicrophoneFailureHandling microphoneFailureHandling = MicrophoneFailureHandling::throwError;
    std::function<void()> onAgentReady;
    std::function<void(DisconnectionReason)> onDisconnect;
    std::function<void(const ConversationStartupState&)> onStartupStateChange;
    ConversationStartupConfiguration startupConfiguration = ConversationStartupConfiguration::defaults();
    std::optional<AudioPipelineConfiguration> audioConfiguration;
    LiveKitNetworkConfiguration networkConfiguration = LiveKitNetworkConfiguration::defaults();
    std::function<void(const ConversationError&)> onError;
    std::function<void(Platform::SpeechActivityEvent)> onSpeechActivity;
    std::function<void(const QString& response, qint64 eventId)> onAgentResponse;
    std::function<void(const QString& original, const QString& corrected, qint64 eventId)>
        onAgentResponseCorrection;
    std::function<void(const QByteArray& metadataJson, qint64 eventId)> onAgentResponseMetadata;
    std::function<void(const QString& transcript, qint64 eventId)> onUserTranscript;
    std::function<void(const ConversationMetadataEvent&)> onConversationMetadata;
    std::function<void(const AgentToolResponseEvent&)> onAgentToolResponse;
    std::function<void(const AgentToolRequestEvent&)> onAgentToolRequest;
    std::function<void(qint64 eventId)> onInterruption;
    std::function<void(double vadScore)> onVadScore;
    std::function<void(const AudioAlignment&)> onAudioAlignment;
    std::function<void(bool canSendFeedback)> onCanSendFeedbackChange;
    std::function<void(const ClientToolCallEvent&)> onUnhandledClientToolCall;
    std::optional<AgentStateConfiguration> agentStateConfiguration;
    std::function<void(AgentState)> onAgentStateChange;

    // Overrides {textOnly false, no client events}, throwError, the default startup and network
    // settings, everything else absent. Made once.
    static const ConversationOptions& defaults();
};

void PrintTo(const AgentOverrides& o, std::ostream* os);
void PrintTo(const TTSOverrides& o, std::ostream* os);
void PrintTo(const ConversationOverrides& o, std::ostream* os);
void PrintTo(const MutedSpeechEvent& e, std::ostream* os);
void PrintTo(const AgentStateConfiguration& c, std::ostream* os);
void PrintTo(const LiveKitNetworkConfiguration::Strategy& s, std::ostream* os);
void PrintTo(const LiveKitNetworkConfiguration& c, std::ostream* os);
void PrintTo(ConversationOptions::MicrophoneFailureHandling h, std::ostream* os);

} // namespace Vossamar
