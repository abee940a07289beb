#pragma once
// IncomingEvent: everything the hosted agent tells the client, as typed values. The agent sends one
// JSON object per message (a data packet of the media room, or a text frame of the web socket); the
// parser (Vossamar/EventParser.h) turns each message into one IncomingEvent.
//
// Envelope. Every message carries a string "type" and one nested object under a key that depends on the
// type (table below; both are JSON strings). Members not listed here are ignored; keys and types are
// matched exactly (case counts).
//
//   type                               nested object key                        case
//   user_transcript                    user_transcription_event                 UserTranscriptEvent
//   tentative_user_transcript          tentative_user_transcription_event       TentativeUserTranscriptEvent
//   agent_response                     agent_response_event                     AgentResponseEvent
//   agent_response_correction          agent_response_correction_event          AgentResponseCorrectionEvent
//   agent_response_metadata            agent_response_metadata_event            AgentResponseMetadataEvent
//   agent_chat_response_part           text_response_part                       AgentChatResponsePartEvent
//   audio                              audio_event                              AudioEvent
//   interruption                       interruption_event                       InterruptionEvent
//   vad_score                          vad_score_event                          VadScoreEvent
//   internal_tentative_agent_response  tentative_agent_response_internal_event  TentativeAgentResponseEvent
//   conversation_initiation_metadata   conversation_initiation_metadata_event   ConversationMetadataEvent
//   ping                               ping_event                               PingEvent
//   client_tool_call                   client_tool_call                         ClientToolCallEvent
//   agent_tool_request                 agent_tool_request                       AgentToolRequestEvent
//   agent_tool_response                agent_tool_response                      AgentToolResponseEvent
//   mcp_tool_call                      mcp_tool_call                            MCPToolCallEvent
//   mcp_connection_status              mcp_connection_status                    MCPConnectionStatusEvent
//   asr_initiation_metadata            asr_initiation_metadata_event            ASRInitiationMetadataEvent
//   client_error                       error_event                              ErrorEvent
//
// Kinds of members. string: a JSON string. integer: a JSON number whose value is a whole number within
// the signed 64-bit range (7 and 7.0 qualify, 7.5 does not). number: any JSON number. boolean: true or
// false (never 0 or 1). object / array: that JSON kind. null qualifies for nothing. A required member
// that is missing or of another kind makes the whole message invalid; an optional one falls back to its
// default and the message stays valid.
//
// Records are plain values with public fields, built by brace initialisation with every field in
// declaration order. They compare equal member by member and are printed readably in test failures.
// Any thread may copy them; the conversation consumes them on the main thread.

#include "Vossamar/ClientToolCallEvent.h"
#include "Vossamar/RawValue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <variant>

namespace Vossamar {

// Final transcript of what the user said.
//   {"type": "user_transcript",
//    "user_transcription_event": {"user_transcript": "Hello there", "event_id": 12}}
struct UserTranscriptEvent {
    QString transcript; // "user_transcript", required
    qint64 eventId = 0; // "event_id", required
    friend bool operator==(const UserTranscriptEvent&, const UserTranscriptEvent&) = default;
};

// Interim transcript; replaced by later ones.
//   {"type": "tentative_user_transcript",
//    "tentative_user_transcription_event": {"user_transcript": "Hel", "event_id": 12}}
struct TentativeUserTranscriptEvent {
    QString transcript; // "user_transcript", required
    qint64 eventId = 0; // "event_id", required
    friend bool operator==(const TentativeUserTranscriptEvent&,
                           const TentativeUserTranscriptEvent&) = default;
};

// A complete agent reply text.
//   {"type": "agent_response",
//    "agent_response_event": {"agent_response": "Sure, on it.", "event_id": 13, "response_id": "r-13"}}
struct AgentResponseEvent {
    QString response;   // "agent_response", required
    qint64 eventId = 0; // "event_id", required
    QString responseId; // "response_id", required
    friend bool operator==(const AgentResponseEvent&, const AgentResponseEvent&) = default;
};

// A corrected version of an earlier agent reply (the user cut in, so less was said).
//   {"type": "agent_response_correction",
//    "agent_response_correction_event": {"original_agent_response": "Sure, on it. I will",
//        "corrected_agent_response": "Sure, on it.", "event_id": 13, "response_id": "r-13"}}
struct AgentResponseCorrectionEvent {
    QString originalAgentResponse;  // "original_agent_response", required
    QString correctedAgentResponse; // "corrected_agent_response", required
    qint64 eventId = 0;             // "event_id", required
    QString responseId;             // "response_id", required
    friend bool operator==(const AgentResponseCorrectionEvent&,
                           const AgentResponseCorrectionEvent&) = default;
};

// Metadata of an agent reply.
//   {"type": "agent_response_metadata",
//    "agent_response_metadata_event": {"event_id": 13, "metadata": {"model": "m1"}}}
struct AgentResponseMetadataEvent {
    qint64 eventId = 0;      // "event_id", required
    QByteArray metadataData; // "metadata", required object, kept as compact JSON text
    friend bool operator==(const AgentResponseMetadataEvent&, const AgentResponseMetadataEvent&) = default;
};

// Where a streamed text part stands. Raw values "start", "delta", "stop".
enum class AgentChatResponsePartType { start, delta, stop };

// One piece of a streamed text reply.
//   {"type": "agent_chat_response_part",
//    "text_response_part": {"text": "Sure", "type": "delta", "event_id": 13, "response_id": "r-13"}}
struct AgentChatResponsePartEvent {
    QString text;                                                      // "text", required
    AgentChatResponsePartType type = AgentChatResponsePartType::delta; // "type", optional; unknown → delta
    qint64 eventId = 0;                                                // "event_id", required
    QString responseId;                                                // "response_id", required
    friend bool operator==(const AgentChatResponsePartEvent&, const AgentChatResponsePartEvent&) = default;
};

// Character timing of the text spoken in one audio chunk. The three lists may differ in length;
// nothing compares them.
struct AudioAlignment {
    QStringList chars;              // "chars": every element a string
    QList<qint64> charStartTimesMs; // "char_start_times_ms": every element an integer, milliseconds
    QList<qint64> charDurationsMs;  // "char_durations_ms": every element an integer, milliseconds
    friend bool operator==(const AudioAlignment&, const AudioAlignment&) = default;
};

// One chunk of the agent's synthesized speech.
//   {"type": "audio",
//    "audio_event": {"audio_base_64": "UklGR…", "event_id": 14,
//        "alignment": {"chars": ["H", "i"], "char_start_times_ms": [0, 80],
//                      "char_durations_ms": [80, 90]}}}
// The alignment is kept only when all three lists are present with the right kinds; otherwise it is
// absent and the event stays valid.
struct AudioEvent {
    QString audioBase64;                     // "audio_base_64", optional, default ""
    qint64 eventId = 0;                      // "event_id", required
    std::optional<AudioAlignment> alignment; // "alignment", optional
    friend bool operator==(const AudioEvent&, const AudioEvent&) = default;
};

// The user cut in; the agent stops speaking.
//   {"type": "interruption", "interruption_event": {"event_id": 15}}
struct InterruptionEvent {
    qint64 eventId = 0; // "event_id", required
    friend bool operator==(const InterruptionEvent&, const InterruptionEvent&) = default;
};

// Voice-activity score of the user's audio.
//   {"type": "vad_score", "vad_score_event": {"vad_score": 0.93}}
struct VadScoreEvent {
    double vadScore = 0; // "vad_score", required number, 0…1 as sent (not checked)
    friend bool operator==(const VadScoreEvent&, const VadScoreEvent&) = default;
};

// The reply the agent is preparing.
//   {"type": "internal_tentative_agent_response",
//    "tentative_agent_response_internal_event": {"tentative_agent_response": "Let me"}}
struct TentativeAgentResponseEvent {
    QString tentativeResponse; // "tentative_agent_response", required
    friend bool operator==(const TentativeAgentResponseEvent&, const TentativeAgentResponseEvent&) = default;
};

// Sent by the service when the conversation starts.
//   {"type": "conversation_initiation_metadata",
//    "conversation_initiation_metadata_event": {"conversation_id": "conv_1",
//        "agent_output_audio_format": "pcm_16000", "user_input_audio_format": "pcm_16000"}}
struct ConversationMetadataEvent {
    QString conversationId;         // "conversation_id", required
    QString agentOutputAudioFormat; // "agent_output_audio_format", required
    QString userInputAudioFormat;   // "user_input_audio_format", required
    friend bool operator==(const ConversationMetadataEvent&, const ConversationMetadataEvent&) = default;
};

// The service checks that the client lives; the conversation answers with a pong of the same event id.
//   {"type": "ping", "ping_event": {"event_id": 5, "ping_ms": 40}}
struct PingEvent {
    qint64 eventId = 0;           // "event_id", required
    std::optional<qint64> pingMs; // "ping_ms", optional integer, milliseconds
    friend bool operator==(const PingEvent&, const PingEvent&) = default;
};

// The agent announces a call of one of its own tools (the client does not run these).
//   {"type": "agent_tool_request",
//    "agent_tool_request": {"tool_name": "end_call", "tool_call_id": "t1", "tool_type": "system",
//        "event_id": 16}}
struct AgentToolRequestEvent {
    QString toolName;   // "tool_name", required
    QString toolCallId; // "tool_call_id", required
    QString toolType;   // "tool_type", required
    qint64 eventId = 0; // "event_id", required
    friend bool operator==(const AgentToolRequestEvent&, const AgentToolRequestEvent&) = default;
};

// One of the agent's own tool calls finished.
//   {"type": "agent_tool_response",
//    "agent_tool_response": {"tool_name": "end_call", "tool_call_id": "t1", "tool_type": "system",
//        "is_error": false, "event_id": 17}}
struct AgentToolResponseEvent {
    QString toolName;     // "tool_name", required
    QString toolCallId;   // "tool_call_id", required
    QString toolType;     // "tool_type", required
    bool isError = false; // "is_error", required
    qint64 eventId = 0;   // "event_id", required
    friend bool operator==(const AgentToolResponseEvent&, const AgentToolResponseEvent&) = default;
};

// Progress of a tool call the agent makes through a connected MCP tool server.
//   {"type": "mcp_tool_call",
//    "mcp_tool_call": {"service_id": "svc", "tool_call_id": "m1", "tool_name": "search",
//        "tool_description": "Searches the web",  // optional string
//        "parameters": {"q": "weather"},          // required object
//        "timestamp": "2025-01-01T10:00:00Z",     // required string, not interpreted
//        "state": "awaiting_approval",            // required: one of the four raw values of State
//        "approval_timeout_secs": 30,             // optional integer
//        "result": [{"text": "Sunny"}],           // optional: kept only as an array of objects
//        "error_message": "…"}}                   // optional string
struct MCPToolCallEvent {
    // Raw values "loading", "awaiting_approval", "success", "failure"; any other makes the message invalid.
    enum class State { loading, awaitingApproval, success, failure };

    QString serviceId;                         // "service_id", required
    QString toolCallId;                        // "tool_call_id", required
    QString toolName;                          // "tool_name", required
    std::optional<QString> toolDescription;    // "tool_description", optional
    QByteArray parametersData;                 // "parameters", required object, compact JSON text
    QString timestamp;                         // "timestamp", required, as received
    State state = State::loading;              // "state", required
    std::optional<qint64> approvalTimeoutSecs; // "approval_timeout_secs", optional, seconds
    std::optional<QByteArray> resultData;      // "result" when an array of objects, compact JSON text
    std::optional<QString> errorMessage;       // "error_message", optional

    // As ClientToolCallEvent::getParameters.
    [[nodiscard]] QJsonObject getParameters() const;
    // Absent when resultData is absent or does not hold an array of objects; throws JSONReadError
    // when resultData is not JSON.
    [[nodiscard]] std::optional<QList<QJsonObject>> getResult() const;

    friend bool operator==(const MCPToolCallEvent&, const MCPToolCallEvent&) = default;
};

// The MCP servers the agent is connected to.
//   {"type": "mcp_connection_status",
//    "mcp_connection_status": {"integrations": [{"integration_id": "i1",
//        "integration_type": "mcp_server", "is_connected": true, "tool_count": 4}]}}
// "integrations" is required and must be an array of objects; an element lacking one of the four
// members (or holding one of the wrong kind) is dropped silently, the rest keep their order.
struct MCPConnectionStatusEvent {
    struct Integration {
        QString integrationId;    // "integration_id"
        QString integrationType;  // "integration_type"
        bool isConnected = false; // "is_connected"
        qint64 toolCount = 0;     // "tool_count", integer
        friend bool operator==(const Integration&, const Integration&) = default;
    };
    QList<Integration> integrations;
    friend bool operator==(const MCPConnectionStatusEvent&, const MCPConnectionStatusEvent&) = default;
};

// Metadata of the service's speech recognition; the whole nested object is kept.
//   {"type": "asr_initiation_metadata", "asr_initiation_metadata_event": {"model": "asr-2"}}
struct ASRInitiationMetadataEvent {
    QByteArray metadataData; // the nested object as compact JSON text

    // As ClientToolCallEvent::getParameters.
    [[nodiscard]] QJsonObject getMetadata() const;

    friend bool operator==(const ASRInitiationMetadataEvent&, const ASRInitiationMetadataEvent&) = default;
};

// An error reported by the service. The nested object is itself optional for this type.
//   {"type": "client_error",
//    "error_event": {"code": 1008, "message": "Quota exceeded", "error_name": "quota_exceeded"}}
struct ErrorEvent {
    qint64 code = 1011;               // "code", optional integer, default 1011
    std::optional<QString> message;   // "message", optional
    std::optional<QString> errorName; // "error_name", optional
    friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

// Exactly these 19 cases, in this order (the order of the envelope table). Only append at the end;
// never insert or remove: code switches on the index.
using IncomingEvent = std::variant<UserTranscriptEvent,          // userTranscript
                                   TentativeUserTranscriptEvent, // tentativeUserTranscript
                                   AgentResponseEvent,           // agentResponse
                                   AgentResponseCorrectionEvent, // agentResponseCorrection
                                   AgentResponseMetadataEvent,   // agentResponseMetadata
                                   AgentChatResponsePartEvent,   // agentChatResponsePart
                                   AudioEvent,                   // audio
                                   InterruptionEvent,            // interruption
                                   VadScoreEvent,                // vadScore
                                   TentativeAgentResponseEvent,  // tentativeAgentResponse
                                   ConversationMetadataEvent,    // conversationMetadata
                                   PingEvent,                    // ping
                                   ClientToolCallEvent,          // clientToolCall
                                   AgentToolRequestEvent,        // agentToolRequest
                                   AgentToolResponseEvent,       // agentToolResponse
                                   MCPToolCallEvent,             // mcpToolCall
                                   MCPConnectionStatusEvent,     // mcpConnectionStatus
                                   ASRInitiationMetadataEvent,   // asrInitiationMetadata
                                   ErrorEvent>;                  // error

// The wire "type" of the event's case, e.g. "client_tool_call".
[[nodiscard]] QString incomingEventType(const IncomingEvent& event);

// Raw values of the enumerations, and back (exact match; anything else gives nothing).
[[nodiscard]] QString rawValue(AgentChatResponsePartType type);
[[nodiscard]] QString rawValue(MCPToolCallEvent::State state);
template <> std::optional<AgentChatResponsePartType> fromRawValue<AgentChatResponsePartType>(QStringView raw);
template <> std::optional<MCPToolCallEvent::State> fromRawValue<MCPToolCallEvent::State>(QStringView raw);

void PrintTo(const UserTranscriptEvent& e, std::ostream* os);
void PrintTo(const TentativeUserTranscriptEvent& e, std::ostream* os);
void PrintTo(const AgentResponseEvent& e, std::ostream* os);
void PrintTo(const AgentResponseCorrectionEvent& e, std::ostream* os);
void PrintTo(const AgentResponseMetadataEvent& e, std::ostream* os);
void PrintTo(AgentChatResponsePartType t, std::ostream* os);
void PrintTo(const AgentChatResponsePartEvent& e, std::ostream* os);
void PrintTo(const AudioAlignment& a, std::ostream* os);
void PrintTo(const AudioEvent& e, std::ostream* os);
void PrintTo(const InterruptionEvent& e, std::ostream* os);
void PrintTo(const VadScoreEvent& e, std::ostream* os);
void PrintTo(const TentativeAgentResponseEvent& e, std::ostream* os);
void PrintTo(const ConversationMetadataEvent& e, std::ostream* os);
void PrintTo(const PingEvent& e, std::ostream* os);
void PrintTo(const AgentToolRequestEvent& e, std::ostream* os);
void PrintTo(const AgentToolResponseEvent& e, std::ostream* os);
void PrintTo(MCPToolCallEvent::State s, std::ostream* os);
void PrintTo(const MCPToolCallEvent& e, std::ostream* os);
void PrintTo(const MCPConnectionStatusEvent::Integration& i, std::ostream* os);
void PrintTo(const MCPConnectionStatusEvent& e, std::ostream* os);
void PrintTo(const ASRInitiationMetadataEvent& e, std::ostream* os);
void PrintTo(const ErrorEvent& e, std::ostream* os);
void PrintTo(const IncomingEvent& event, std::ostream* os);

} // namespace Vossamar
