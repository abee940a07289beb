// The incoming half of the wire: every message the agent can send, read into its record with the
// member rules, and everything that is not a usable event.

#include "EventParserInternal.h"
#include "Platform/SystemLog/SystemLog.h"
#include "QtPrinters.h"
#include "Vossamar/EventParser.h"
#include "Vossamar/Logger.h"

#include <QJsonArray>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Vossamar {
namespace {

using nlohmann::json;

// The view borrows the bytes of the text and passes their length, so nothing depends on a
// terminating zero. No value means valid JSON that is not an event, while bad input throws.
std::optional<IncomingEvent> parse(const std::string& text) {
    return EventParser::parseIncomingEvent(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// Parses `text` and returns the EventParseError it throws (fails the test when it throws none).
std::optional<EventParseError> parseError(const std::string& text) {
    // Only EventParseError is caught, so an exception of an unrelated type passes through and
    // fails the test. Without a throw the empty result also differs from the error the caller
    // expects, which marks the failing case there as well.
    try {
        parse(text);
    } catch (const EventParseError& e) {
        return e;
    }
    ADD_FAILURE() << "no EventParseError for " << text;
    return std::nullopt;
}

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// One complete message of each type, the record it gives, and the members its nested object requires.
struct Example {
    const char* name;
    // Holds "type" and exactly one other member, the nested object. nestedKeyOf relies on this.
    json message;
    IncomingEvent expected;
    // Empty for the two types whose nested members may all be left out, so the test of required
    // members makes no checks for them.
    std::vector<std::string> required;
};

// The entries stand in the order of the alternatives in IncomingEvent, because the first test
// compares each position with the variant's index. An entry for a new event has to go to the same
// position as its alternative.
std::vector<Example> examples() {
    return {
        {"user_transcript",
         json::parse(
             R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"Hi","event_id":1}})"),
         UserTranscriptEvent{s("Hi"), 1},
         {"user_transcript", "event_id"}},
        {"tentative_user_transcript",
         json::parse(R"({"type":"tentative_user_transcript",
                         "tentative_user_transcription_event":{"user_transcript":"H","event_id":2}})"),
         TentativeUserTranscriptEvent{s("H"), 2},
         {"user_transcript", "event_id"}},
        {"agent_response",
         json::parse(R"({"type":"agent_response",
                         "agent_response_event":{"agent_response":"Sure","event_id":3,"response_id":"r3"}})"),
         AgentResponseEvent{s("Sure"), 3, s("r3")},
         {"agent_response", "event_id", "response_id"}},
        {"agent_response_correction",
         json::parse(R"({"type":"agent_response_correction","agent_response_correction_event":
                         {"original_agent_response":"Sure, I","corrected_agent_response":"Sure",
                          "event_id":4,"response_id":"r4"}})"),
         AgentResponseCorrectionEvent{s("Sure, I"), s("Sure"), 4, s("r4")},
         {"original_agent_response", "corrected_agent_response", "event_id", "response_id"}},
        {"agent_response_metadata",
         json::parse(R"({"type":"agent_response_metadata",
                         "agent_response_metadata_event":{"event_id":5,"metadata":{"model":"m1"}}})"),
         AgentResponseMetadataEvent{5, QByteArray(R"({"model":"m1"})")},
         {"event_id", "metadata"}},
        {"agent_chat_response_part",
         json::parse(R"({"type":"agent_chat_response_part",
                         "text_response_part":{"text":"Su","type":"start","event_id":6,"response_id":"r6"}})"),
         AgentChatResponsePartEvent{s("Su"), AgentChatResponsePartType::start, 6, s("r6")},
         {"text", "event_id", "response_id"}},
        {"audio",
         json::parse(R"({"type":"audio","audio_event":{"audio_base_64":"AAAA","event_id":7,
                         "alignment":{"chars":["H","i"],"char_start_times_ms":[0,80],"char_durations_ms":[80,90]}}})"),
         AudioEvent{s("AAAA"), 7, AudioAlignment{{s("H"), s("i")}, {0, 80}, {80, 90}}},
         {"event_id"}},
        {"interruption",
         json::parse(R"({"type":"interruption","interruption_event":{"event_id":8}})"),
         InterruptionEvent{8},
         {"event_id"}},
        {"vad_score",
         json::parse(R"({"type":"vad_score","vad_score_event":{"vad_score":0.75}})"),
         VadScoreEvent{0.75},
         {"vad_score"}},
        {"internal_tentative_agent_response",
         json::parse(R"({"type":"internal_tentative_agent_response",
                         "tentative_agent_response_internal_event":{"tentative_agent_response":"Let me"}})"),
         TentativeAgentResponseEvent{s("Let me")},
         {"tentative_agent_response"}},
        {"conversation_initiation_metadata",
         json::parse(R"({"type":"conversation_initiation_metadata","conversation_initiation_metadata_event":
                         {"conversation_id":"c1","agent_output_audio_format":"pcm_16000",
                          "user_input_audio_format":"pcm_48000"}})"),
         ConversationMetadataEvent{s("c1"), s("pcm_16000"), s("pcm_48000")},
         {"conversation_id", "agent_output_audio_format", "user_input_audio_format"}},
        {"ping",
         json::parse(R"({"type":"ping","ping_event":{"event_id":9,"ping_ms":40}})"),
         PingEvent{9, 40},
         {"event_id"}},
        {"client_tool_call",
         json::parse(R"({"type":"client_tool_call","client_tool_call":{"tool_name":"computer_task",
                         "tool_call_id":"call_1","parameters":{"task":"tidy up"},"event_id":10,
                         "expects_response":true}})"),
         ClientToolCallEvent{s("computer_task"), s("call_1"), QByteArray(R"({"task":"tidy up"})"), 10, true},
         {"tool_name", "tool_call_id", "parameters", "event_id", "expects_response"}},
        {"agent_tool_request",
         json::parse(R"({"type":"agent_tool_request","agent_tool_request":{"tool_name":"end_call",
                         "tool_call_id":"t1","tool_type":"system","event_id":11}})"),
         AgentToolRequestEvent{s("end_call"), s("t1"), s("system"), 11},
         {"tool_name", "tool_call_id", "tool_type", "event_id"}},
        {"agent_tool_response",
         json::parse(R"({"type":"agent_tool_response","agent_tool_response":{"tool_name":"end_call",
                         "tool_call_id":"t1","tool_type":"system","is_error":true,"event_id":12}})"),
         AgentToolResponseEvent{s("end_call"), s("t1"), s("system"), true, 12},
         {"tool_name", "tool_call_id", "tool_type", "is_error", "event_id"}},
        {"mcp_tool_call",
         json::parse(R"({"type":"mcp_tool_call","mcp_tool_call":{"service_id":"svc","tool_call_id":"m1",
                         "tool_name":"search","tool_description":"Searches","parameters":{"q":"weather"},
                         "timestamp":"2025-01-01T10:00:00Z","state":"awaiting_approval",
                         "approval_timeout_secs":30,"result":[{"text":"Sunny"}],"error_message":"late"}})"),
         MCPToolCallEvent{s("svc"), s("m1"), s("search"), s("Searches"), QByteArray(R"({"q":"weather"})"),
                          s("2025-01-01T10:00:00Z"), MCPToolCallEvent::State::awaitingApproval, 30,
                          QByteArray(R"([{"text":"Sunny"}])"), s("late")},
         {"service_id", "tool_call_id", "tool_name", "parameters", "timestamp", "state"}},
        {"mcp_connection_status",
         json::parse(R"({"type":"mcp_connection_status","mcp_connection_status":{"integrations":[
                         {"integration_id":"i1","integration_type":"mcp_server","is_connected":true,"tool_count":4}]}})"),
         MCPConnectionStatusEvent{{{s("i1"), s("mcp_server"), true, 4}}},
         {"integrations"}},
        {"asr_initiation_metadata",
         json::parse(
             R"({"type":"asr_initiation_metadata","asr_initiation_metadata_event":{"model":"asr-2"}})"),
         ASRInitiationMetadataEvent{QByteArray(R"({"model":"asr-2"})")},
         {}},
        {"client_error",
         json::parse(
             R"({"type":"client_error","error_event":{"code":1008,"message":"Quota","error_name":"quota"}})"),
         ErrorEvent{1008, s("Quota"), s("quota")},
         {}},
    };
}

// Finds the nested object's key, which often differs from the type. For agent_chat_response_part
// it gives "text_response_part". With more than one other member it would return the first in
// nlohmann's sorted key order.
std::string nestedKeyOf(const json& message) {
    for (const auto& [key, value] : message.items())
        if (key != "type")
            return key;
    return {};
}

TEST(IncomingEvent, EveryTypeIsReadIntoItsRecordInTheVariantsOrder) {
    const auto all = examples();
    // An alternative added to the variant without an example fails here, before the loop can
    // compare shifted positions.
    ASSERT_EQ(all.size(), std::variant_size_v<IncomingEvent>);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        const auto event = parse(all[i].message.dump());
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(*event, all[i].expected);
        // Equal records do not prove the order of the table, so the position is checked
        // separately. The name check then covers the way back, from the record to the type string
        // on the wire.
        EXPECT_EQ(event->index(), i);
        EXPECT_EQ(incomingEventType(*event), s(all[i].name));
    }
}

TEST(IncomingEvent, ARequiredMemberMissingNullOrOfAnotherKindInvalidatesTheMessage) {
    // One value of each JSON kind. "7" would pass if strings were converted to numbers, and 7.5 is
    // a number that no integer member may accept.
    const std::vector<json> wrongKinds = {nullptr, json::array(), json::object(), "7", 7.5, true};
    for (const auto& example : examples()) {
        const std::string nested = nestedKeyOf(example.message);
        for (const auto& member : example.required) {
            SCOPED_TRACE(std::string(example.name) + "." + member);
            // Every change starts from a fresh copy of the example, so only one member is wrong at
            // a time.
            json missing = example.message;
            missing[nested].erase(member);
            EXPECT_EQ(parseError(missing.dump()), EventParseError::invalidEventData());
            // A replacement of the member's own kind is skipped, because it would be valid. For
            // "event_id":1 nothing is skipped and even 7.5 has to be refused, as the original is a
            // whole number. For "vad_score":0.75 the value 7.5 is skipped, and for "parameters"
            // the empty object is.
            for (const auto& wrong : wrongKinds) {
                const auto& original = example.message[nested][member];
                // Replacements of the member's own kind are valid (any number for a number member).
                if (original.type() == wrong.type() || (original.is_number_float() && wrong.is_number()))
                    continue;
                json replaced = example.message;
                replaced[nested][member] = wrong;
                EXPECT_EQ(parseError(replaced.dump()), EventParseError::invalidEventData()) << wrong.dump();
            }
        }
    }
}

TEST(IncomingEvent, AMissingOrNonObjectNestedObjectInvalidatesEveryTypeButClientError) {
    for (const auto& example : examples()) {
        SCOPED_TRACE(example.name);
        const std::string nested = nestedKeyOf(example.message);
        // None: the nested object is left out.
        const std::vector<std::optional<json>> replacements = {std::nullopt, json(nullptr), json::array(),
                                                               json("x")};
        for (const auto& replacement : replacements) {
            json message = example.message;
            if (replacement)
                message[nested] = *replacement;
            else
                message.erase(nested);
            // An error report stays usable without its details and gets the default code 1011. The
            // type asr_initiation_metadata has no required members either, but its nested object
            // still has to be there.
            if (std::string(example.name) == "client_error") {
                EXPECT_EQ(parse(message.dump()), IncomingEvent(ErrorEvent{1011, std::nullopt, std::nullopt}));
            } else {
                EXPECT_EQ(parseError(message.dump()), EventParseError::invalidEventData());
            }
        }
    }
}

TEST(IncomingEvent, IntegersAreWholeNumbersWithinInt64) {
    struct Case {
        // Raw JSON text rather than a number, so that spellings such as 7e0 and -0.0 reach the
        // parser exactly as written.
        const char* eventId;
        std::optional<qint64> read; // none: the message is invalid
    };
    // A fraction or exponent is fine as long as the value is whole, so 7.0 and 7e0 both give 7.
    // The limits are exact: 9223372036854775807 is read, and one more is refused instead of
    // wrapping round or being rounded. 18446744073709551616 does not fit an unsigned 64-bit
    // integer either, and 1e-300 must not be rounded to 0.
    const Case cases[] = {
        {"7", 7},
        {"7.0", 7},
        {"7e0", 7},
        {"-0.0", 0},
        {"-12", -12},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"9.3e18", std::nullopt},
        {"-9.3e18", std::nullopt},
        {"7.5", std::nullopt},
        {"1e-300", std::nullopt},
        {"\"7\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eventId);
        // The message is put together as text because building it through json would write the
        // number out again in its own form.
        const std::string message =
            std::string(R"({"type":"interruption","interruption_event":{"event_id":)") + c.eventId + "}}";
        if (c.read) {
            EXPECT_EQ(parse(message), IncomingEvent(InterruptionEvent{*c.read}));
        } else {
            EXPECT_EQ(parseError(message), EventParseError::invalidEventData());
        }
    }
}

// A bad value in an optional member costs only that member. "ping_ms":40.5 is dropped and the ping
// is kept, whereas the same fraction in "event_id" makes the whole message invalid.
TEST(IncomingEvent, OptionalMembersFallBackToTheirDefaults) {
    struct Case {
        const char* message;
        IncomingEvent expected;
    };
    // An alignment is taken whole or not at all: one wrong element or a missing list drops it, and
    // the audio event stays. A chat part whose type is missing or unknown counts as a delta, and
    // "STOP" is unknown because case matters. An MCP result has to be an array of objects, so
    // {"text":"x"} and [{"a":1},2] are dropped, while [] is kept as an empty result.
    const Case cases[] = {
        {R"({"type":"ping","ping_event":{"event_id":5}})", PingEvent{5, std::nullopt}},
        {R"({"type":"ping","ping_event":{"event_id":5,"ping_ms":"40"}})", PingEvent{5, std::nullopt}},
        {R"({"type":"ping","ping_event":{"event_id":5,"ping_ms":40.5}})", PingEvent{5, std::nullopt}},
        {R"({"type":"client_error","error_event":{"code":"x","message":"Boom"}})",
         ErrorEvent{1011, s("Boom"), {}}},
        {R"({"type":"client_error","error_event":{"message":null,"error_name":7}})", ErrorEvent{}},
        {R"({"type":"audio","audio_event":{"event_id":3}})", AudioEvent{QString(), 3, std::nullopt}},
        {R"({"type":"audio","audio_event":{"event_id":3,"audio_base_64":5,"alignment":{"chars":["a",1],
             "char_start_times_ms":[0,1],"char_durations_ms":[1,1]}}})",
         AudioEvent{QString(), 3, std::nullopt}},
        {R"({"type":"audio","audio_event":{"event_id":3,"alignment":{"chars":["a"],"char_start_times_ms":[0.5],
             "char_durations_ms":[1]}}})",
         AudioEvent{QString(), 3, std::nullopt}},
        {R"({"type":"audio","audio_event":{"event_id":3,"alignment":{"chars":["a"],"char_durations_ms":[1]}}})",
         AudioEvent{QString(), 3, std::nullopt}},
        // The three lists may differ in length.
        {R"({"type":"audio","audio_event":{"event_id":3,"alignment":{"chars":["a","b"],"char_start_times_ms":[],
             "char_durations_ms":[1]}}})",
         AudioEvent{QString(), 3, AudioAlignment{{s("a"), s("b")}, {}, {1}}}},
        {R"({"type":"agent_chat_response_part","text_response_part":{"text":"x","event_id":1,"response_id":"r"}})",
         AgentChatResponsePartEvent{s("x"), AgentChatResponsePartType::delta, 1, s("r")}},
        {R"({"type":"agent_chat_response_part","text_response_part":{"text":"x","type":"STOP","event_id":1,
             "response_id":"r"}})",
         AgentChatResponsePartEvent{s("x"), AgentChatResponsePartType::delta, 1, s("r")}},
        {R"({"type":"agent_chat_response_part","text_response_part":{"text":"x","type":"stop","event_id":1,
             "response_id":"r"}})",
         AgentChatResponsePartEvent{s("x"), AgentChatResponsePartType::stop, 1, s("r")}},
        {R"({"type":"mcp_tool_call","mcp_tool_call":{"service_id":"s","tool_call_id":"m","tool_name":"t",
             "parameters":{},"timestamp":"t0","state":"success","result":{"text":"x"},"tool_description":1}})",
         MCPToolCallEvent{s("s"), s("m"), s("t"), std::nullopt, QByteArray("{}"), s("t0"),
                          MCPToolCallEvent::State::success, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"type":"mcp_tool_call","mcp_tool_call":{"service_id":"s","tool_call_id":"m","tool_name":"t",
             "parameters":{},"timestamp":"t0","state":"failure","result":[{"a":1},2]}})",
         MCPToolCallEvent{s("s"), s("m"), s("t"), std::nullopt, QByteArray("{}"), s("t0"),
                          MCPToolCallEvent::State::failure, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"type":"mcp_tool_call","mcp_tool_call":{"service_id":"s","tool_call_id":"m","tool_name":"t",
             "parameters":{},"timestamp":"t0","state":"loading","result":[]}})",
         MCPToolCallEvent{s("s"), s("m"), s("t"), std::nullopt, QByteArray("{}"), s("t0"),
                          MCPToolCallEvent::State::loading, std::nullopt, QByteArray("[]"), std::nullopt}},
        {R"({"type":"mcp_connection_status","mcp_connection_status":{"integrations":[
             {"integration_id":"a","integration_type":"x","is_connected":false,"tool_count":1},
             {"integration_id":"b","integration_type":"x","is_connected":true},
             {"integration_id":"c","integration_type":"x","is_connected":1,"tool_count":1},
             {"integration_id":"d","integration_type":"x","is_connected":true,"tool_count":2.0}]}})",
         MCPConnectionStatusEvent{{{s("a"), s("x"), false, 1}, {s("d"), s("x"), true, 2}}}},
    };
    // The last case has four integrations and keeps two. "b" lacks its tool count and "c" has 1
    // where a boolean is needed, so both are skipped, while the 2.0 of "d" is read as 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(parse(c.message), c.expected);
    }
}

TEST(IncomingEvent, InvalidValuesOfEnumerationsAndArraysOfObjects) {
    // States are matched exactly: "Success" has the wrong case, and "awaitingApproval" is the
    // enumerator's name where the wire uses "awaiting_approval". An incomplete integration would
    // only be skipped, but an element that is not an object, here 3, invalidates the whole
    // message, and so does an object in place of the list.
    const char* invalid[] = {
        R"({"type":"mcp_tool_call","mcp_tool_call":{"service_id":"s","tool_call_id":"m","tool_name":"t",
            "parameters":{},"timestamp":"t0","state":"Success"}})",
        R"({"type":"mcp_tool_call","mcp_tool_call":{"service_id":"s","tool_call_id":"m","tool_name":"t",
            "parameters":{},"timestamp":"t0","state":"awaitingApproval"}})",
        R"({"type":"mcp_connection_status","mcp_connection_status":{"integrations":[{"integration_id":"a"},3]}})",
        R"({"type":"mcp_connection_status","mcp_connection_status":{"integrations":{}}})",
    };
    for (const char* message : invalid) {
        SCOPED_TRACE(message);
        EXPECT_EQ(parseError(message), EventParseError::invalidEventData());
    }
}

TEST(IncomingEvent, MessagesThatAreNotEventsGiveNothing) {
    // These are all valid JSON, so nothing is thrown. An array is not searched for events, and a
    // type that is a number or null counts the same as no type at all.
    for (const char* message :
         {"[]", R"([{"type":"ping"}])", "{}", R"({"type":7,"ping_event":{"event_id":1}})", R"({"type":null})",
          R"({"ping_event":{"event_id":1}})"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(parse(message), std::nullopt);
    }
}

TEST(IncomingEvent, UnknownTypesAreReportedWithTheReceivedString) {
    // The comparison is exact, so case and a trailing space matter. An empty string is still a
    // string and is reported as an unknown type, not treated as a missing one. "pong" and
    // "conversation_initiation_client_data" are messages the client sends, so they are unknown in
    // this direction.
    for (const char* type :
         {"Ping", "PING", "pong", "", "client_tool_call ", "conversation_initiation_client_data"}) {
        SCOPED_TRACE(type);
        // The nested object is a valid ping, which leaves the type as the only thing wrong with
        // the message.
        const json message = {{"type", type}, {"ping_event", {{"event_id", 1}}}};
        EXPECT_EQ(parseError(message.dump()), EventParseError::unknownEventType(s(type)));
    }
}

TEST(IncomingEvent, BytesThatAreNotJsonOrABareScalarThrowTheReadersError) {
    // 600 levels are more than the reader allows. The second text hides the same depth inside a
    // tool call's parameters, to show that the limit covers nested members and not only the top
    // level.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string deepParameters = R"({"type":"client_tool_call","client_tool_call":{"parameters":)" +
                                       std::string(600, '[') + std::string(600, ']') + "}}";
    // The list covers empty and blank input, cut-off text, a trailing comma, bare scalars, a byte
    // order mark, a byte that is not valid UTF-8, a number too large for a double, excessive
    // depth, a second document or stray text after the first, and a comment. The 1e999 sits in a
    // member no event uses, so the whole text has to be readable, not just the parts that are
    // needed.
    for (const std::string& bytes :
         {std::string(), std::string("   "), std::string("{"), std::string(R"({"type":"ping",})"),
          std::string("42"), std::string(R"("ping")"), std::string("true"), std::string("null"),
          std::string("\xEF\xBB\xBF{}"), std::string("{\"type\":\"ping\xff\"}"),
          std::string(R"({"type":"ping","x":1e999})"), deep, deepParameters,
          std::string("{\"a\":1}\n{\"b\":2}"), std::string(R"({"a":1} x)"), std::string("{/*c*/}")}) {
        // Cut to 40 bytes so that the deep cases do not fill the output.
        SCOPED_TRACE(bytes.substr(0, 40));
        EXPECT_THROW(parse(bytes), JSONReadError);
    }
    // Nesting up to the limit is fine.
    const std::string atLimit =
        std::string(kMaxJSONNestingDepth, '[') + std::string(kMaxJSONNestingDepth, ']');
    // The result is empty because an array is not an event. What matters is that nothing was
    // thrown, so the limit itself is still allowed.
    EXPECT_EQ(parse(atLimit), std::nullopt);
}

TEST(IncomingEvent, ReadErrorsNeverQuoteTheMessage) {
    // The first text breaks off after a complete string value, and the second is not JSON from its
    // first byte. nlohmann's own parse errors quote the text read last, so the message must not
    // simply pass theirs on.
    for (const std::string& bytes :
         {std::string(R"({"token":"sekrit-abc" oops})"), std::string("sekrit-abc")}) {
        try {
            parse(bytes);
            // A test failure is not an exception, so the handler below cannot swallow it.
            ADD_FAILURE() << "no error";
        } catch (const JSONReadError& e) {
            EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("sekrit")));
        }
    }
}

TEST(IncomingEvent, MembersHeldAsJsonTextAreCompactAndReadBack) {
    const auto event =
        parse(R"({"type":"client_tool_call","client_tool_call":{"tool_name":"t","tool_call_id":"c",
        "parameters": { "b" : [1, 2.5, "x"], "a" : {"n" : null}, "u" : "\u00e9\ud83d\ude00" },
        "event_id":1,"expects_response":false}})");
    ASSERT_TRUE(event);
    const auto& call = std::get<ClientToolCallEvent>(*event);
    // The record keeps the parameters as JSON text and getParameters() parses it on demand, so the
    // checks that follow go through writing and reading again.
    EXPECT_FALSE(call.parametersData.contains(' '));
    const QJsonObject parameters = call.getParameters();
    EXPECT_EQ(parameters.value(QStringLiteral("b")).toArray(), QJsonArray({1, 2.5, QStringLiteral("x")}));
    EXPECT_TRUE(parameters.value(QStringLiteral("a")).toObject().value(QStringLiteral("n")).isNull());
    EXPECT_EQ(parameters.value(QStringLiteral("u")).toString(), s("é😀"));
}

TEST(IncomingEvent, GetParametersGivesAnEmptyObjectForAnyOtherJsonValue) {
    // Builds the record directly, without the parser, so it can hold text that parsing an incoming
    // message would have refused.
    const auto call = [](const char* data) {
        return ClientToolCallEvent{s("t"), s("c"), QByteArray(data), 0, true};
    };
    EXPECT_EQ(call(R"({"task":"x","n":3})").getParameters(),
              QJsonObject({{QStringLiteral("task"), QStringLiteral("x")}, {QStringLiteral("n"), 3}}));
    // Valid JSON of another kind gives an empty object, not an error. The last entry is an empty
    // object with blanks around it, which the reader accepts.
    for (const char* other : {"[1,2]", "42", R"("text")", "true", "null", "  {} "}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(call(other).getParameters(), QJsonObject());
    }
    // Text that is not one JSON document throws, so a caller can tell broken data from parameters
    // that are merely not an object. "{} {}" is refused for the second document.
    for (const char* broken : {"", "{", "task=x", "{} {}"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(call(broken).getParameters(), JSONReadError);
    }
}

TEST(IncomingEvent, McpResultAndAsrMetadataAccessors) {
    MCPToolCallEvent call;
    // A call that carries no result gives no value, which is different from an empty list.
    EXPECT_EQ(call.getResult(), std::nullopt);
    call.resultData = QByteArray(R"([{"a":1},{"b":"x"}])");
    EXPECT_EQ(call.getResult(),
              (QList<QJsonObject>{QJsonObject({{QStringLiteral("a"), 1}}),
                                  QJsonObject({{QStringLiteral("b"), QStringLiteral("x")}})}));
    // Any valid JSON that is not an array made up of objects gives no value. [1] is refused
    // although it is an array, and only broken text throws.
    call.resultData = QByteArray(R"({"a":1})");
    EXPECT_EQ(call.getResult(), std::nullopt);
    call.resultData = QByteArray("[1]");
    EXPECT_EQ(call.getResult(), std::nullopt);
    call.resultData = QByteArray("[");
    EXPECT_THROW((void)call.getResult(), JSONReadError);

    EXPECT_EQ(ASRInitiationMetadataEvent{QByteArray(R"({"model":"m"})")}.getMetadata(),
              QJsonObject({{QStringLiteral("model"), QStringLiteral("m")}}));
    // The metadata follows the same rule as tool parameters: another kind of JSON value gives an
    // empty object.
    EXPECT_EQ(ASRInitiationMetadataEvent{QByteArray("[]")}.getMetadata(), QJsonObject());
}

TEST(IncomingEvent, ParseIntegrationNeedsAllFourMembers) {
    // The extra member "x" is ignored, so the service may add members without losing the
    // integration.
    EXPECT_EQ(
        EventParser::parseIntegration(json::parse(
            R"({"integration_id":"a","integration_type":"t","is_connected":true,"tool_count":3,"x":0})")),
        (MCPConnectionStatusEvent::Integration{s("a"), s("t"), true, 3}));
    // A count written as a string is not converted, and the whole integration is dropped with it.
    EXPECT_EQ(EventParser::parseIntegration(json::parse(R"({"integration_id":"a","integration_type":"t",
                                                            "is_connected":true,"tool_count":"3"})")),
              std::nullopt);
    EXPECT_EQ(EventParser::parseIntegration(json::parse("[]")), std::nullopt);
    // Elements that cannot be used are skipped without an error here, even the 1 that is not an
    // object. A complete message with such an element is still refused, as the test of invalid
    // values shows.
    EXPECT_TRUE(EventParser::parseIntegrations(json::parse("[1, {}]")).isEmpty());
}

TEST(IncomingEvent, RawValuesOfTheEnumerationsGoBothWays) {
    // Every value has to survive the way to its string and back.
    for (auto t : {AgentChatResponsePartType::start, AgentChatResponsePartType::delta,
                   AgentChatResponsePartType::stop})
        EXPECT_EQ(fromRawValue<AgentChatResponsePartType>(rawValue(t)), t);
    using State = MCPToolCallEvent::State;
    for (auto st : {State::loading, State::awaitingApproval, State::success, State::failure})
        EXPECT_EQ(fromRawValue<State>(rawValue(st)), st);
    // The round trip would also pass with a wrong but consistent spelling, so one string is
    // compared with the form used on the wire.
    EXPECT_EQ(rawValue(State::awaitingApproval), s("awaiting_approval"));
    // An unknown string gives no value instead of some default state. What happens then is up to
    // the caller: a message with such a state is invalid, while an unknown chat part type falls
    // back to delta.
    EXPECT_EQ(fromRawValue<State>(u"Loading"), std::nullopt);
}

// The transports' receive step and its log lines.
class ParseOrLog : public ::testing::Test {
protected:
    // Each call makes its own logger with the given level, so one test can send the same bytes at
    // two levels and compare the lines. Problems come back as an empty result and not as
    // exceptions.
    std::optional<IncomingEvent> receive(const std::string& bytes, LogLevel level) {
        return EventParser::parseOrLog(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                       SDKLogger(level));
    }
    QStringList lines() const { return sink.messages(); }
    Platform::MemorySink sink;
};

TEST_F(ParseOrLog, AnEventIsPassedOnWithoutALine) {
    // Trace is the most detailed level, so an empty list here means that no line was written at
    // any level.
    EXPECT_EQ(receive(R"({"type":"interruption","interruption_event":{"event_id":2}})", LogLevel::trace),
              IncomingEvent(InterruptionEvent{2}));
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(ParseOrLog, ArraysAndMessagesWithoutTypeAreDroppedSilently) {
    // Valid JSON without a type leaves no trace in the log even at the most detailed level, unlike
    // an unknown type in the next test.
    EXPECT_EQ(receive("[1]", LogLevel::trace), std::nullopt);
    EXPECT_EQ(receive(R"({"kind":"ping"})", LogLevel::trace), std::nullopt);
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(ParseOrLog, AnUnknownTypeIsADebugLine) {
    EXPECT_EQ(receive(R"({"type":"surprise"})", LogLevel::debug), std::nullopt);
    EXPECT_EQ(lines(), QStringList{s("[Vossamar] [type=surprise] Ignoring unknown incoming event type")});
    // The sink is emptied so that the next check sees only what the second call writes. At info
    // level the debug line has to disappear, while the message is dropped just the same.
    sink.clear();
    EXPECT_EQ(receive(R"({"type":"surprise"})", LogLevel::info), std::nullopt);
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(ParseOrLog, AnInvalidMessageIsAnErrorLineAndADebugLineWithItsLength) {
    // The ping lacks its required event id, so it is a known type with unusable data.
    const std::string bytes = R"({"type":"ping","ping_event":{}})";
    EXPECT_EQ(receive(bytes, LogLevel::debug), std::nullopt);
    // The count is a fatal check because the lines below index both records.
    ASSERT_EQ(sink.records().size(), 2u);
    EXPECT_EQ(sink.records()[0].severity, Platform::LogSeverity::error);
    EXPECT_EQ(lines()[0], s("[Vossamar] [error=invalidEventData] Failed to parse incoming event"));
    EXPECT_EQ(sink.records()[1].severity, Platform::LogSeverity::debug);
    // The second line gives only the size of the message, here 31 bytes, and never its text.
    EXPECT_EQ(lines()[1], s("[Vossamar] [bytes=%1] Incoming raw data bytes").arg(bytes.size()));

    sink.clear();
    // At warning level the debug line with the size goes and the error line stays.
    EXPECT_EQ(receive(bytes, LogLevel::warning), std::nullopt);
    EXPECT_EQ(lines(), QStringList{s("[Vossamar] [error=invalidEventData] Failed to parse incoming event")});
}

TEST_F(ParseOrLog, BytesThatAreNotJsonAreLoggedWithoutTheirContent) {
    // The text stops inside a string, so the reader fails just after passing the value that must
    // not be logged.
    EXPECT_EQ(receive(R"({"type":"client_tool_call","secret__memory_token":"tok-123)", LogLevel::trace),
              std::nullopt);
    ASSERT_EQ(lines().size(), 2);
    // Only the start of the line is compared, which leaves the exact byte position open.
    EXPECT_TRUE(lines()[0].startsWith(s("[Vossamar] [error=Invalid JSON at byte ")));
    // The search covers both lines, written at the most detailed level, so raising the log level
    // does not bring the content out either.
    EXPECT_FALSE(sink.contains(s("tok-123")));
}

} // namespace
} // namespace Vossamar
