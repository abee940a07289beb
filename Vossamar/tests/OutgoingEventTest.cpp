// The outgoing half of the wire: every event as one compact JSON object, the conversation initiation
// with its conditional members, and tool results made from any value.

#include "Vossamar/OutgoingEvent.h"

#include "EventSerializerInternal.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace Vossamar {
namespace {

using nlohmann::json;

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

json serialized(const OutgoingEvent& event) {
    const QByteArray bytes = EventSerializer::serializeOutgoingEvent(event);
    const json parsed = json::parse(bytes.toStdString());
    EXPECT_TRUE(parsed.is_object());
    EXPECT_EQ(bytes.toStdString(), parsed.dump()) << "not compact";
    return parsed;
}

json initiation(const ConversationConfig& config) {
    return serialized(ConversationInitEvent{config});
}

const json kSourceInfo = {{"source", "cpp"}, {"version", "3.4.0"}};

TEST(OutgoingEvent, EveryEventIsOneCompactObject) {
    struct Case {
        OutgoingEvent event;
        json expected;
    };
    const Case cases[] = {
        {PongEvent{7}, {{"type", "pong"}, {"event_id", 7}}},
        {UserAudioEvent{s("UklGRg==")}, {{"user_audio_chunk", "UklGRg=="}}},
        {ConversationInitEvent{}, {{"type", "conversation_initiation_client_data"}}},
        {FeedbackEvent{FeedbackEvent::Score::dislike, -4},
         {{"type", "feedback"}, {"score", "dislike"}, {"event_id", -4}}},
        {ClientToolResultEvent(s("call_1"), s("Started task 3")),
         {{"type", "client_tool_result"},
          {"tool_call_id", "call_1"},
          {"result", "Started task 3"},
          {"is_error", false}}},
        {ClientToolResultEvent(s("call_1"), s("late"), false, ClientToolErrorType::clientTimeout),
         {{"type", "client_tool_result"},
          {"tool_call_id", "call_1"},
          {"result", "late"},
          {"is_error", true},
          {"error_type", "client_timeout"}}},
        {ContextualUpdateEvent{s("The user opened the book")},
         {{"type", "contextual_update"}, {"text", "The user opened the book"}}},
        {UserMessageEvent{s("[Computer] Task 3 finished \"ok\"\n")},
         {{"type", "user_message"}, {"text", "[Computer] Task 3 finished \"ok\"\n"}}},
        {UserMessageEvent{s("")}, {{"type", "user_message"}, {"text", ""}}},
        {UserMessageEvent{}, {{"type", "user_message"}}},
        {MCPToolApprovalResultEvent{s("m1"), true},
         {{"type", "mcp_tool_approval_result"}, {"tool_call_id", "m1"}, {"is_approved", true}}},
        {UserActivityEvent{}, {{"type", "user_activity"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.dump());
        EXPECT_EQ(serialized(c.event), c.expected);
    }
}

TEST(OutgoingEvent, AToolResultWithAnErrorTypeIsAlwaysAnError) {
    const ClientToolResultEvent flagged(s("c"), s("r"), false, ClientToolErrorType::externalClient);
    EXPECT_TRUE(flagged.isError());
    const ClientToolResultEvent plain(s("c"), s("r"), true);
    EXPECT_TRUE(plain.isError());
    EXPECT_EQ(plain.errorType(), std::nullopt);
    EXPECT_TRUE(ClientToolResultEvent::fromValue(s("c"), JSONValue(1), false, ClientToolErrorType::unknown)
                    .isError());
}

TEST(OutgoingEvent, AConfigWithNothingToSendGivesOnlyTypeAndSourceInfo) {
    const json bare = {{"type", "conversation_initiation_client_data"}, {"source_info", kSourceInfo}};
    EXPECT_EQ(initiation(ConversationConfig{}), bare);
    // Present overrides with nothing in them add nothing either.
    EXPECT_EQ(
        initiation(ConversationConfig{.agentOverrides = AgentOverrides{},
                                      .ttsOverrides = TTSOverrides{},
                                      .conversationOverrides = ConversationOverrides{false, std::nullopt}}),
        bare);
}

TEST(OutgoingEvent, InitiationOverrides) {
    struct Case {
        ConversationConfig config;
        json override;
    };
    const Case cases[] = {
        {{.agentOverrides = AgentOverrides{.firstMessage = s("")}}, {{"agent", {{"first_message", ""}}}}},
        {{.agentOverrides = AgentOverrides{s(""), s("Hi Ada"), Language::german}},
         {{"agent", {{"prompt", {{"prompt", ""}}}, {"first_message", "Hi Ada"}, {"language", "de"}}}}},
        {{.ttsOverrides = TTSOverrides{s("v1"), 0.5, 1.0, 0.8}},
         {{"tts", {{"voice_id", "v1"}, {"stability", 0.5}, {"speed", 1.0}, {"similarity_boost", 0.8}}}}},
        {{.ttsOverrides = TTSOverrides{.speed = 1.25}}, {{"tts", {{"speed", 1.25}}}}},
        {{.conversationOverrides = ConversationOverrides{true, QStringList{}}},
         {{"conversation", {{"text_only", true}, {"client_events", json::array()}}}}},
        {{.conversationOverrides = ConversationOverrides{false, QStringList{s("audio"), s("ping")}}},
         {{"conversation", {{"client_events", {"audio", "ping"}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override.dump());
        const json body = initiation(c.config);
        EXPECT_EQ(body.at("conversation_config_override"), c.override);
        EXPECT_EQ(body.size(), 3u) << body.dump();
    }
}

TEST(OutgoingEvent, TtsNumbersStayDoubles) {
    const QByteArray bytes = EventSerializer::serializeOutgoingEvent(ConversationInitEvent{
        ConversationConfig{.ttsOverrides = TTSOverrides{.stability = 1.0, .speed = 0.1}}});
    const json tts = json::parse(bytes.toStdString())["conversation_config_override"]["tts"];
    EXPECT_TRUE(tts["stability"].is_number_float());
    EXPECT_EQ(tts["speed"].get<double>(), 0.1);
}

TEST(OutgoingEvent, DynamicVariablesMergeWithTheTypedValueWinning) {
    const json body = initiation(ConversationConfig{
        .dynamicVariables = QMap<QString, QString>{{s("a"), s("1")}, {s("b"), s("x")}},
        .typedDynamicVariables = QMap<QString, JSONValue>{{s("a"), JSONValue(2)}, {s("c"), JSONValue()}},
    });
    EXPECT_EQ(body["dynamic_variables"], (json{{"a", 2}, {"b", "x"}, {"c", nullptr}}));
    EXPECT_TRUE(body["dynamic_variables"]["a"].is_number_integer());

    EXPECT_EQ(
        initiation(ConversationConfig{.dynamicVariables = QMap<QString, QString>{}})["dynamic_variables"],
        json::object());
    EXPECT_EQ(initiation(ConversationConfig{.typedDynamicVariables =
                                                QMap<QString, JSONValue>{}})["dynamic_variables"],
              json::object());
    EXPECT_FALSE(initiation(ConversationConfig{}).contains("dynamic_variables"));
}

TEST(OutgoingEvent, TypedValuesAreWrittenByKindToAnyDepth) {
    JSONValue deep = JSONValue(1);
    for (int i = 0; i < 100; ++i)
        deep = JSONValue(JSONValue::Array{deep});
    const JSONValue value = JSONValue::object({
        {s("s"), s("text")},
        {s("n"), 2.0},
        {s("i"), qint64(9007199254740993)},
        {s("b"), false},
        {s("null"), nullptr},
        {s("list"), JSONValue::Array{1, 1.5, s("x"), JSONValue::object({{s("k"), true}})}},
        {s("deep"), deep},
    });
    const json written = initiation(ConversationConfig{
        .typedDynamicVariables = QMap<QString, JSONValue>{{s("v"), value}}})["dynamic_variables"]["v"];
    EXPECT_EQ(written["s"], "text");
    EXPECT_TRUE(written["n"].is_number_float());
    EXPECT_EQ(written["n"].get<double>(), 2.0);
    EXPECT_EQ(written["i"].get<std::int64_t>(), 9007199254740993);
    EXPECT_EQ(written["b"], false);
    EXPECT_TRUE(written["null"].is_null());
    EXPECT_EQ(written["list"], json::parse(R"([1, 1.5, "x", {"k": true}])"));
    json innermost = written["deep"];
    for (int i = 0; i < 100; ++i)
        innermost = innermost.at(0);
    EXPECT_EQ(innermost, 1);
}

TEST(OutgoingEvent, ExtraBodyUserIdAndSourceInfo) {
    const json body = initiation(ConversationConfig{
        .customLlmExtraBody = QMap<QString, QString>{},
        .userId = s(""),
        .environment = s("staging"),
    });
    EXPECT_EQ(body, (json{{"type", "conversation_initiation_client_data"},
                          {"custom_llm_extra_body", json::object()},
                          {"source_info", kSourceInfo},
                          {"user_id", ""}}));
    EXPECT_EQ(initiation(ConversationConfig{
                  .customLlmExtraBody = QMap<QString, QString>{{s("t"), s("0.2")}}})["custom_llm_extra_body"],
              (json{{"t", "0.2"}}));
}

TEST(OutgoingEvent, NonFiniteNumbersFailTheSerializationAndAreNeverWrittenAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ConversationConfig config;
        const char* member;
    };
    const Case cases[] = {
        {{.ttsOverrides = TTSOverrides{.stability = nan}}, "/conversation_config_override/tts/stability"},
        {{.ttsOverrides = TTSOverrides{.similarityBoost = -inf}},
         "/conversation_config_override/tts/similarity_boost"},
        {{.typedDynamicVariables = QMap<QString, JSONValue>{{s("score"), JSONValue(inf)}}},
         "/dynamic_variables/score"},
        {{.typedDynamicVariables =
              QMap<QString, JSONValue>{
                  {s("a/b"), JSONValue(JSONValue::Array{1, JSONValue::object({{s("x"), nan}})})}}},
         "/dynamic_variables/a~1b/1/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        try {
            (void)EventSerializer::serializeOutgoingEvent(ConversationInitEvent{c.config});
            ADD_FAILURE() << "serialized";
        } catch (const JSONWriteError& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(c.member)) << e.what();
        }
    }
}

TEST(OutgoingEvent, ResultStringsOfAnyValue) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {JSONValue(s("plain \"text\"")), "plain \"text\""},
        {JSONValue::object({{s("ok"), true}}), R"({"ok":true})"},
        {JSONValue(JSONValue::Array{1, s("a"), JSONValue()}), R"([1,"a",null])"},
        {JSONValue(42), "42"},
        {JSONValue(-7), "-7"},
        {JSONValue(0.1), "0.1"},
        {JSONValue(2.0), "2.0"},
        {JSONValue(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {JSONValue(-std::numeric_limits<double>::infinity()), "-inf"},
        {JSONValue(true), "true"},
        {JSONValue(false), "false"},
        {JSONValue(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientToolResultEvent::makeResultString(c.value), s(c.text));
    }
    EXPECT_EQ(ClientToolResultEvent::fromValue(s("c"), JSONValue::object({{s("n"), 3}})).result(),
              s(R"({"n":3})"));
    EXPECT_THROW(ClientToolResultEvent::fromValue(
                     s("c"), JSONValue(JSONValue::Array{std::numeric_limits<double>::infinity()})),
                 JSONWriteError);
}

TEST(OutgoingEvent, RawValuesGoBothWays) {
    using T = ClientToolErrorType;
    const std::pair<T, const char*> types[] = {
        {T::userRejected, "user_rejected"},     {T::externalServer, "external_server"},
        {T::externalClient, "external_client"}, {T::customerAuth, "customer_auth"},
        {T::clientTimeout, "client_timeout"},   {T::unknown, "unknown"}};
    for (const auto& [type, raw] : types) {
        EXPECT_EQ(rawValue(type), s(raw));
        EXPECT_EQ(fromRawValue<T>(s(raw)), type);
    }
    EXPECT_EQ(fromRawValue<T>(u"clientTimeout"), std::nullopt);
    EXPECT_EQ(fromRawValue<FeedbackEvent::Score>(u"like"), FeedbackEvent::Score::like);
    EXPECT_EQ(fromRawValue<FeedbackEvent::Score>(u"dislike"), FeedbackEvent::Score::dislike);
    EXPECT_EQ(fromRawValue<FeedbackEvent::Score>(u"Like"), std::nullopt);
}

TEST(OutgoingEvent, InitiationEventsCompareBySentFieldsOnly) {
    ConversationConfig a{.userId = s("u")};
    ConversationConfig b = a;
    b.onAgentReady = [] {};
    b.environment = s("staging");
    EXPECT_EQ(ConversationInitEvent{a}, ConversationInitEvent{b});
    b.userId = s("v");
    EXPECT_NE(ConversationInitEvent{a}, ConversationInitEvent{b});
    EXPECT_NE(ConversationInitEvent{a}, ConversationInitEvent{});
    EXPECT_EQ(OutgoingEvent(ConversationInitEvent{}), OutgoingEvent(ConversationInitEvent{}));
}

} // namespace
} // namespace Vossamar
