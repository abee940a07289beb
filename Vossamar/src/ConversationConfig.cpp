#include "Vossamar/ConversationConfig.h"

namespace Vossamar {

const AudioPipelineConfiguration& AudioPipelineConfiguration::defaults() {
    static const AudioPipelineConfiguration value{
        .microphoneMuteMode = Platform::MicrophoneMuteMode::inputMixer,
        .recordingAlwaysPrepared = true,
    };
    return value;
}

const AgentStateConfiguration& AgentStateConfiguration::defaults() {
    static const AgentStateConfiguration value;
    return value;
}

const LiveKitNetworkConfiguration& LiveKitNetworkConfiguration::defaults() {
    static const LiveKitNetworkConfiguration value;
    return value;
}

const ConversationOptions& ConversationOptions::defaults() {
    static const ConversationOptions value;
    return value;
}

ConversationOptions ConversationConfig::toOptions() const {
    return ConversationOptions{
        .conversationOverrides = conversationOverrides.value_or(ConversationOverrides{}),
        .agentOverrides = agentOverrides,
        .ttsOverrides = ttsOverrides,
        .customLlmExtraBody = customLlmExtraBody,
        .dynamicVariables = dynamicVariables,
        .typedDynamicVariables = typedDynamicVariables,
        .userId = userId,
        .environment = environment,
        .microphoneFailureHandling = ConversationOptions::MicrophoneFailureHandling::throwError,
        .onAgentReady = onAgentReady,
        .onDisconnect = onDisconnect,
        .onStartupStateChange = onStartupStateChange,
        .startupConfiguration = startupConfiguration,
        .audioConfiguration = audioConfiguration,
        .networkConfiguration = networkConfiguration,
        .onError = onError,
        .onSpeechActivity = onSpeechActivity,
        .onAgentResponse = onAgentResponse,
        .onAgentResponseCorrection = onAgentResponseCorrection,
        .onAgentResponseMetadata = onAgentResponseMetadata,
        .onUserTranscript = onUserTranscript,
        .onConversationMetadata = onConversationMetadata,
        .onAgentToolResponse = onAgentToolResponse,
        .onAgentToolRequest = onAgentToolRequest,
        .onInterruption = onInterruption,
        .onVadScore = onVadScore,
        .onAudioAlignment = onAudioAlignment,
        .onCanSendFeedbackChange = onCanSendFeedbackChange,
        .onUnhandledClientToolCall = onUnhandledClientToolCall,
        .agentStateConfiguration = agentStateConfiguration,
        .onAgentStateChange = onAgentStateChange,
    };
}

ConversationConfig ConversationConfig::fromOptions(const ConversationOptions& options) {
    return ConversationConfig{
        .agentOverrides = options.agentOverrides,
        .ttsOverrides = options.ttsOverrides,
        .conversationOverrides = options.conversationOverrides,
        .customLlmExtraBody = options.customLlmExtraBody,
        .dynamicVariables = options.dynamicVariables,
        .typedDynamicVariables = options.typedDynamicVariables,
        .userId = options.userId,
        .environment = options.environment,
        .onAgentReady = options.onAgentReady,
        .onDisconnect = options.onDisconnect,
        .onStartupStateChange = options.onStartupStateChange,
        .startupConfiguration = options.startupConfiguration,
        .audioConfiguration = options.audioConfiguration,
        .networkConfiguration = options.networkConfiguration,
        .onError = options.onError,
        .onSpeechActivity = options.onSpeechActivity,
    };
}

} // namespace Vossamar
