#pragma once
// The envelope table of incoming messages and the parser's sub-steps that work on parsed JSON (here so
// the tests can reach them).

#include "Json.h"
#include "Vossamar/IncomingEvent.h"

#include <array>
#include <string_view>

namespace Vossamar::EventParser {

// The cases of IncomingEvent, in the variant's order.
enum class Case {
    userTranscript,
    tentativeUserTranscript,
    agentResponse,
    agentResponseCorrection,
    agentResponseMetadata,
    agentChatResponsePart,
    audio,
    interruption,
    vadScore,
    tentativeAgentResponse,
    conversationMetadata,
    ping,
    clientToolCall,
    agentToolRequest,
    agentToolResponse,
    mcpToolCall,
    mcpConnectionStatus,
    asrInitiationMetadata,
    error,
};

// One row of the envelope table: the message's "type" and the key of its nested object.
struct Envelope {
    std::string_view type;
    std::string_view key; // of the nested object
    Case which;
};

inline constexpr std::array<Envelope, 19> kEnvelopes{{
    {"user_transcript", "user_transcription_event", Case::userTranscript},
    {"tentative_user_transcript", "tentative_user_transcription_event", Case::tentativeUserTranscript},
    {"agent_response", "agent_response_event", Case::agentResponse},
    {"agent_response_correction", "agent_response_correction_event", Case::agentResponseCorrection},
    {"agent_response_metadata", "agent_response_metadata_event", Case::agentResponseMetadata},
    {"agent_chat_response_part", "text_response_part", Case::agentChatResponsePart},
    {"audio", "audio_event", Case::audio},
    {"interruption", "interruption_event", Case::interruption},
    {"vad_score", "vad_score_event", Case::vadScore},
    {"internal_tentative_agent_response", "tentative_agent_response_internal_event",
     Case::tentativeAgentResponse},
    {"conversation_initiation_metadata", "conversation_initiation_metadata_event",
     Case::conversationMetadata},
    {"ping", "ping_event", Case::ping},
    {"client_tool_call", "client_tool_call", Case::clientToolCall},
    {"agent_tool_request", "agent_tool_request", Case::agentToolRequest},
    {"agent_tool_response", "agent_tool_response", Case::agentToolResponse},
    {"mcp_tool_call", "mcp_tool_call", Case::mcpToolCall},
    {"mcp_connection_status", "mcp_connection_status", Case::mcpConnectionStatus},
    {"asr_initiation_metadata", "asr_initiation_metadata_event", Case::asrInitiationMetadata},
    {"client_error", "error_event", Case::error},
}};

static_assert(kEnvelopes.size() == std::variant_size_v<IncomingEvent>);
static_assert([] {
    for (std::size_t i = 0; i < kEnvelopes.size(); ++i)
        if (static_cast<std::size_t>(kEnvelopes[i].which) != i)
            return false;
    return true;
}());

// One element of "integrations": an Integration when it is an object with all four members of the
// right kinds, else nothing.
[[nodiscard]] std::optional<MCPConnectionStatusEvent::Integration>
parseIntegration(const Json::json& element);
// The elements of the array that parseIntegration accepts, in order.
[[nodiscard]] QList<MCPConnectionStatusEvent::Integration> parseIntegrations(const Json::json& array);

} // namespace Vossamar::EventParser
