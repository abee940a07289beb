// Configuration records, their conversions and shared defaults; errors and their texts; the
// conversation and startup states; typed dynamic values; languages.

#include "Vossamar/ConversationConfig.h"

#include "QtPrinters.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Vossamar {
namespace {

// Shortens the many QString values in these tests. Decoding as UTF-8 gives the same text whatever
// the locale.
QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(ConversationConfig, ToOptionsDefaultsTheOverridesAndAlwaysThrowsOnMicrophoneFailure) {
    // A config that names no overrides still yields a complete overrides record, so code reading
    // the options can use its fields without first checking that the record is there.
    const ConversationOptions plain = ConversationConfig{}.toOptions();
    EXPECT_EQ(plain.conversationOverrides, ConversationOverrides{});
    EXPECT_FALSE(plain.conversationOverrides.textOnly);
    EXPECT_EQ(plain.conversationOverrides.clientEvents, std::nullopt);
    EXPECT_EQ(plain.microphoneFailureHandling, ConversationOptions::MicrophoneFailureHandling::throwError);

    // The overrides are filled by position: textOnly first, then clientEvents. Both have to arrive
    // together, not just the flag.
    const ConversationOptions textOnly = ConversationConfig{
        .conversationOverrides = ConversationOverrides{
            true, QStringList{s("audio")}}}.toOptions();
    EXPECT_EQ(textOnly.conversationOverrides, (ConversationOverrides{true, QStringList{s("audio")}}));
}

TEST(ConversationConfig, ToOptionsCopiesEveryFieldAndSharesTheCallbacks) {
    int readyCalls = 0;
    std::optional<AgentState> lastState;
    // Values that have defaults are set to something else, such as a startup timeout of 5.0
    // instead of 3.0, so a field that toOptions forgets to copy shows up as a mismatch. Designated
    // initialisers must follow the declaration order of the record, so moving a field there means
    // moving it here.
    const ConversationConfig config{
        .agentOverrides = AgentOverrides{s("Be kind"), s(""), Language::german},
        .ttsOverrides = TTSOverrides{s("voice-1"), 0.5, 1.1, std::nullopt},
        .customLlmExtraBody = QMap<QString, QString>{{s("k"), s("v")}},
        .dynamicVariables = QMap<QString, QString>{{s("name"), s("Ada")}},
        .typedDynamicVariables = QMap<QString, JSONValue>{{s("count"), JSONValue(3)}},
        .userId = s("u1"),
        .environment = s("staging"),
        .onAgentReady = [&] { ++readyCalls; },
        .startupConfiguration = ConversationStartupConfiguration{5.0, {1.0}, true},
        .audioConfiguration = AudioPipelineConfiguration::defaults(),
        .networkConfiguration = {LiveKitNetworkConfiguration::Strategy::relayOnly(), {}},
        .agentStateConfiguration = AgentStateConfiguration{0.7, 0.2, 0.1, 1.0},
        .onAgentStateChange = [&](AgentState st) { lastState = st; },
    };
    const ConversationOptions options = config.toOptions();
    EXPECT_EQ(options.agentOverrides, config.agentOverrides);
    EXPECT_EQ(options.ttsOverrides, config.ttsOverrides);
    EXPECT_EQ(options.customLlmExtraBody, config.customLlmExtraBody);
    EXPECT_EQ(options.dynamicVariables, config.dynamicVariables);
    EXPECT_EQ(options.typedDynamicVariables, config.typedDynamicVariables);
    EXPECT_EQ(options.userId, s("u1"));
    EXPECT_EQ(options.environment, s("staging"));
    EXPECT_EQ(options.startupConfiguration, config.startupConfiguration);
    ASSERT_TRUE(options.audioConfiguration);
    // One field stands for the whole audio record here; its other settings and its callbacks are
    // not compared.
    EXPECT_EQ(options.audioConfiguration->microphoneMuteMode, Platform::MicrophoneMuteMode::inputMixer);
    EXPECT_EQ(options.networkConfiguration, config.networkConfiguration);
    EXPECT_EQ(options.agentStateConfiguration, config.agentStateConfiguration);
    // Called through the options, yet the locals captured by the config's lambdas change. This
    // proves that the callbacks were carried over and still reach the same targets.
    options.onAgentReady();
    options.onAgentStateChange(AgentState::thinking);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(lastState, AgentState::thinking);
}

TEST(ConversationConfig, FromOptionsKeepsWhatTheStartNeedsAndDropsTheEventCallbacks) {
    // A generic lambda that takes any arguments, so one object fits every callback signature
    // below.
    const auto callback = [](auto&&...) {};
    // Each callback checked below is set here, so an empty one in the config was dropped by the
    // conversion and was not missing from the start.
    ConversationOptions options{
        .conversationOverrides = {},
        .userId = s("u1"),
        .microphoneFailureHandling =
            ConversationOptions::MicrophoneFailureHandling::continueWithoutMicrophone,
        .onAgentReady = callback,
        .onDisconnect = callback,
        .onStartupStateChange = callback,
        .onError = callback,
        .onSpeechActivity = callback,
        .onAgentResponse = callback,
        .onAgentResponseCorrection = callback,
        .onAgentResponseMetadata = callback,
        .onUserTranscript = callback,
        .onConversationMetadata = callback,
        .onAgentToolResponse = callback,
        .onAgentToolRequest = callback,
        .onInterruption = callback,
        .onVadScore = callback,
        .onAudioAlignment = callback,
        .onCanSendFeedbackChange = callback,
        .onUnhandledClientToolCall = callback,
        .agentStateConfiguration = AgentStateConfiguration{},
        .onAgentStateChange = callback,
    };
    const ConversationConfig config = ConversationConfig::fromOptions(options);
    EXPECT_EQ(config.conversationOverrides, ConversationOverrides{});
    EXPECT_EQ(config.userId, s("u1"));
    // These five survive. Joining them with && means that a failure shows one was lost, but not
    // which.
    EXPECT_TRUE(config.onAgentReady && config.onDisconnect && config.onStartupStateChange && config.onError &&
                config.onSpeechActivity);
    // The event callbacks, by contrast, must all be empty: a single one carried over makes the
    // whole expression true and the check fail.
    EXPECT_FALSE(config.onAgentResponse || config.onAgentResponseCorrection ||
                 config.onAgentResponseMetadata || config.onUserTranscript || config.onConversationMetadata ||
                 config.onAgentToolResponse || config.onAgentToolRequest || config.onInterruption ||
                 config.onVadScore || config.onAudioAlignment || config.onCanSendFeedbackChange ||
                 config.onUnhandledClientToolCall || config.onAgentStateChange);
    // This is plain data, yet it is dropped along with its callback. toOptions does copy it, so
    // going from options to config and back loses the agent state settings.
    EXPECT_EQ(config.agentStateConfiguration, std::nullopt);
}

TEST(ConversationConfig, SharedDefaults) {
    const ConversationOptions& options = ConversationOptions::defaults();
    // Compares addresses: defaults() hands out one shared object and does not build a new one for
    // each call.
    EXPECT_EQ(&options, &ConversationOptions::defaults());
    EXPECT_EQ(options.conversationOverrides, ConversationOverrides{});
    EXPECT_EQ(options.microphoneFailureHandling, ConversationOptions::MicrophoneFailureHandling::throwError);
    EXPECT_EQ(options.startupConfiguration, ConversationStartupConfiguration::defaults());
    EXPECT_EQ(options.networkConfiguration, LiveKitNetworkConfiguration::defaults());
    // These are checked for presence only, since absent means that the caller asked for nothing
    // special.
    EXPECT_FALSE(options.agentOverrides || options.ttsOverrides || options.dynamicVariables ||
                 options.typedDynamicVariables || options.userId || options.audioConfiguration ||
                 options.agentStateConfiguration);

    const AudioPipelineConfiguration& audio = AudioPipelineConfiguration::defaults();
    EXPECT_EQ(audio.microphoneMuteMode, Platform::MicrophoneMuteMode::inputMixer);
    EXPECT_EQ(audio.recordingAlwaysPrepared, true);
    // For the optional settings this tests presence and not value, so a field holding false would
    // fail as well. The difference matters because apply leaves an absent setting alone but
    // carries out one that is false.
    EXPECT_FALSE(audio.voiceProcessingBypassed || audio.voiceProcessingAGCEnabled || audio.useSoftwareMute ||
                 audio.mutedSpeechThreshold);
    EXPECT_FALSE(audio.onSpeechActivity || audio.onMutedSpeech);

    EXPECT_EQ(AgentStateConfiguration{}, AgentStateConfiguration::defaults());
    // By position: speaking threshold, minimum speech, minimum silence, delay from speaking to
    // listening. The agent state manager tests step their clock by these numbers, for example
    // 0.499 + 0.001 for the last, so a new default has to be followed there.
    EXPECT_EQ(AgentStateConfiguration::defaults(), (AgentStateConfiguration{0.5, 0.15, 0.05, 0.5}));

    const ConversationStartupConfiguration fresh;
    EXPECT_EQ(fresh.agentReadyTimeout, 3.0);
    EXPECT_EQ(fresh.initRetryDelays, (QList<double>{0.0, 0.2, 0.5}));
    EXPECT_FALSE(fresh.failIfAgentNotReady);
    // A newly built record and the shared default must agree, so the three values checked above
    // hold for both.
    EXPECT_EQ(fresh, ConversationStartupConfiguration::defaults());
}

TEST(ConversationConfig, NetworkStrategies) {
    using Strategy = LiveKitNetworkConfiguration::Strategy;
    const LiveKitNetworkConfiguration& network = LiveKitNetworkConfiguration::defaults();
    EXPECT_EQ(network.strategy, Strategy::automatic());
    EXPECT_TRUE(network.customIceServers.isEmpty());
    // Both ask for relay, but the kind is compared as well, so a custom strategy never equals a
    // named one.
    EXPECT_NE(Strategy::custom(Platform::IceTransportPolicy::relay), Strategy::relayOnly());
    EXPECT_NE(Strategy::custom(Platform::IceTransportPolicy::relay),
              Strategy::custom(Platform::IceTransportPolicy::all));
    EXPECT_EQ(Strategy::custom(Platform::IceTransportPolicy::noHost),
              Strategy::custom(Platform::IceTransportPolicy::noHost));
    // The policy means nothing outside custom.
    EXPECT_EQ((Strategy{Strategy::Kind::relayOnly, Platform::IceTransportPolicy::none}),
              Strategy::relayOnly());
}

TEST(ConversationError, DescriptionTexts) {
    // The event without arguments shows the record's own defaults, code 1011 and the message
    // unknown. The Quota row shows that the third field, quota_exceeded, is left out of the text.
    // An empty reason still keeps the prefix, with its colon and space.
    const std::pair<ConversationError, const char*> cases[] = {
        {ConversationError::connectionFailed(s("timed out")), "Connection failed: timed out"},
        {ConversationError::connectionFailed(QString()), "Connection failed: "},
        {ConversationError::authenticationFailed(s("401")), "Authentication failed: 401"},
        {ConversationError::microphoneToggleFailed(s("busy")), "Failed to toggle microphone: busy"},
        {ConversationError::serverError(ErrorEvent{}), "Server error (1011): unknown"},
        {ConversationError::serverError(ErrorEvent{1008, s("Quota"), s("quota_exceeded")}),
         "Server error (1008): Quota"},
        {ConversationError::serverError(ErrorEvent{-3, s(""), std::nullopt}), "Server error (-3): "},
        {ConversationError::notConnected(), "Conversation is not connected."},
        {ConversationError::alreadyActive(), "Conversation is already active."},
        {ConversationError::agentTimeout(), "Agent did not join in time."},
        {ConversationError::localNetworkPermissionRequired(), "Local Network permission is required."},
        {ConversationError::noSoftwareMuteHandlerConfigured(), "No software mute handler is configured."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), s(text));
        // The same text has to come from what(), for code that catches the error as a plain
        // exception. STREQ compares the characters and not the two pointers.
        EXPECT_STREQ(error.what(), text);
    }
}

TEST(ConversationError, EqualityAndConversionFromOtherErrors) {
    EXPECT_EQ(ConversationError::connectionFailed(s("a")), ConversationError::connectionFailed(s("a")));
    // The payload is the same and only the case differs, so comparing reasons alone would not be
    // enough.
    EXPECT_NE(ConversationError::connectionFailed(s("a")), ConversationError::authenticationFailed(s("a")));
    EXPECT_NE(ConversationError::connectionFailed(s("a")), ConversationError::connectionFailed(s("b")));
    // These two have the same description, because the third field is not part of the text.
    // Equality must therefore compare the whole event and not the message shown to the user.
    EXPECT_NE(ConversationError::serverError(ErrorEvent{1, s("m"), s("x")}),
              ConversationError::serverError(ErrorEvent{1, s("m"), s("y")}));
    // The other exception is reduced to its what() text. Its type is not kept, so the result
    // equals an error built from that string.
    EXPECT_EQ(ConversationError::connectionFailed(std::runtime_error("socket closed")),
              ConversationError::connectionFailed(s("socket closed")));
    // An error of the same class is treated as a cause and not copied: its description becomes the
    // reason, and the fact that it was notConnected survives only as text.
    EXPECT_EQ(ConversationError::microphoneToggleFailed(ConversationError::notConnected()),
              ConversationError::microphoneToggleFailed(s("Conversation is not connected.")));
}

TEST(ConversationState, EqualityComparesTheCaseAndItsOwnPayload) {
    EXPECT_NE(ConversationState::idle(), ConversationState::connecting());
    // The case is the same, so only the payload can tell these apart.
    EXPECT_NE(ConversationState::active({s("a")}), ConversationState::active({s("b")}));
    EXPECT_EQ(ConversationState::active({s("a")}), ConversationState::active({s("a")}));
    EXPECT_NE(ConversationState::ended(EndReason::userEnded),
              ConversationState::ended(EndReason::remoteDisconnected));
    // The two errors are built separately, so the state has to compare their contents and not
    // their identity.
    EXPECT_EQ(ConversationState::error(ConversationError::agentTimeout()),
              ConversationState::error(ConversationError::agentTimeout()));
    EXPECT_TRUE(ConversationState::active({s("a")}).isActive());
    EXPECT_FALSE(ConversationState::connecting().isActive());
}

TEST(StartupTypes, Equality) {
    ConversationStartupConfiguration longer;
    // The default delays 0.0, 0.2, 0.5 now have a fourth entry. A comparison that stopped at the
    // shorter list would miss it.
    longer.initRetryDelays.append(1.0);
    EXPECT_NE(longer, ConversationStartupConfiguration::defaults());

    ConversationStartupMetrics a;
    ConversationStartupMetrics b;
    EXPECT_EQ(a, b);
    b.tokenFetch = 0.25;
    EXPECT_NE(a, b);
    // From here on a and b are equal but distinct objects, both with a token time of 0.25. The
    // checks below rely on that.
    a.tokenFetch = 0.25;
    EXPECT_EQ(a, b);

    // The underlying error is the same, but the stage that failed is part of the value: a failure
    // while fetching the token is not one in the room.
    EXPECT_NE(ConversationStartupFailure::token(ConversationError::notConnected()),
              ConversationStartupFailure::room(ConversationError::notConnected()));
    EXPECT_EQ(ConversationStartupState::waitingForAgent(3.0), ConversationStartupState::waitingForAgent(3.0));
    EXPECT_NE(ConversationStartupState::waitingForAgent(3.0), ConversationStartupState::waitingForAgent(2.0));
    // The number is part of the state, so moving from 1 to 2 counts as a change even though the
    // case stays the same.
    EXPECT_NE(ConversationStartupState::sendingConversationInit(1),
              ConversationStartupState::sendingConversationInit(2));
    // The call info is equal, so the difference must come from the metrics: a holds a token time
    // and the default record does not.
    EXPECT_NE(ConversationStartupState::active({s("a")}, a), ConversationStartupState::active({s("a")}, {}));
    EXPECT_EQ(ConversationStartupState::failed(ConversationStartupFailure::agentTimeout(), a),
              ConversationStartupState::failed(ConversationStartupFailure::agentTimeout(), b));
    EXPECT_NE(ConversationStartupState::idle(), ConversationStartupState::resolvingToken());

    // Carries the startup failure, the matching conversation error and the metrics together. Its
    // what() text is the one the conversation error gives.
    const StartupFailure failure(ConversationStartupFailure::agentTimeout(),
                                 ConversationError::agentTimeout(), a);
    EXPECT_STREQ(failure.what(), "Agent did not join in time.");
}

TEST(SharedEnums, LogLevelsAreOrderedByDetail) {
    // Each level is compared with its neighbour only; together the four checks fix the whole
    // order, because < carries through the chain.
    EXPECT_LT(LogLevel::error, LogLevel::warning);
    EXPECT_LT(LogLevel::warning, LogLevel::info);
    EXPECT_LT(LogLevel::info, LogLevel::debug);
    EXPECT_LT(LogLevel::debug, LogLevel::trace);
}

TEST(JSONValue, KindsStayDistinctAndEqualityFollowsTheCase) {
    EXPECT_EQ(JSONValue(2).kind(), JSONValue::Kind::integer);
    EXPECT_EQ(JSONValue(2.0).kind(), JSONValue::Kind::number);
    // Equality compares the kind before the value, so an integer never equals a number even where
    // C++ would call 1 == 1.0 true.
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    // 2 to the power of 40 does not fit in 32 bits, so a value narrowed on its way in or out would
    // come back wrong. The cast comes before the shift because shifting a plain int that far is
    // undefined.
    EXPECT_EQ(JSONValue(qint64(1) << 40).asInteger(), qint64(1) << 40);
    EXPECT_EQ(JSONValue(true).kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(JSONValue(nullptr), JSONValue());
    // Null, false and a missing value are easily confused; null is a kind of its own and equals
    // only null.
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_NE(JSONValue(s("1")), JSONValue(1));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const JSONValue notANumber(nan);
    // NaN is unequal to itself, and that must hold even when both sides are the same object, which
    // rules out a shortcut by address. The operator is written out so that == itself is tested and
    // not !=.
    EXPECT_FALSE(notANumber == notANumber);
    // The same rule has to reach the elements: one NaN inside makes two otherwise identical arrays
    // unequal.
    EXPECT_FALSE(JSONValue(JSONValue::Array{nan}) == JSONValue(JSONValue::Array{nan}));

    EXPECT_NE(JSONValue(JSONValue::Array{1, 2}), JSONValue(JSONValue::Array{2, 1}));
    // The shorter array is a prefix of the longer one, so the lengths have to be compared too.
    EXPECT_NE(JSONValue(JSONValue::Array{1}), JSONValue(JSONValue::Array{1, 1}));
}

TEST(JSONValue, ObjectsFromPairsKeepTheLastValueOfARepeatedKeyAndIgnoreOrder) {
    // The key a comes twice, first with 1 and then with 3. The object ends up with two entries,
    // and a holds 3 because the later pair replaces the earlier one.
    const JSONValue object = JSONValue::object({{s("a"), 1}, {s("b"), s("x")}, {s("a"), 3}});
    ASSERT_TRUE(object.asObject());
    EXPECT_EQ(object.asObject()->size(), 2);
    EXPECT_EQ(object.asObject()->value(s("a")), JSONValue(3));
    // Built in another order and without the repeated key, yet equal: neither the order of the
    // pairs nor the overwritten value leaves a trace.
    EXPECT_EQ(object, JSONValue::object({{s("b"), s("x")}, {s("a"), 3}}));
    EXPECT_NE(object, JSONValue::object({{s("b"), s("x")}}));
}

TEST(Language, CodesGoBothWaysAndNothingElseIsALanguage) {
    // Relies on the enumerators running from 0 to kLanguageCount - 1 without gaps. If two
    // languages shared a code, at least one of them would come back as the other and fail here.
    for (int i = 0; i < kLanguageCount; ++i) {
        const auto language = static_cast<Language>(i);
        EXPECT_EQ(fromRawValue<Language>(rawValue(language)), language);
    }
    // The loop above would still pass if two languages had swapped codes, so a few codes are fixed
    // by name.
    EXPECT_EQ(fromRawValue<Language>(u"pt"), Language::portuguese);
    EXPECT_EQ(rawValue(Language::greek), s("el"));
    EXPECT_EQ(rawValue(Language::croatian), s("hr"));
    // Lookup is an exact match: a region suffix, capitals, a single letter, an unknown pair and a
    // three-letter code are all refused, and none is shortened or folded to the nearest language.
    for (const char16_t* other : {u"pt-BR", u"PT", u"", u"p", u"xx", u"eng"}) {
        EXPECT_EQ(fromRawValue<Language>(other), std::nullopt) << QString::fromUtf16(other).toStdString();
    }
}

} // namespace
} // namespace Vossamar
