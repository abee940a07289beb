// Cost of the conversation client's wire layer: parsing typical incoming messages and serializing
// typical outgoing events. Every incoming message of a call passes through the parser on the receive
// path (audio chunks arrive many times a second), so a typical text event should cost a few
// microseconds.

#include "Vossamar/EventParser.h"
#include "Vossamar/OutgoingEvent.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace Vossamar;

QByteArray agentResponse() {
    return QByteArray(R"({"type":"agent_response","agent_response_event":{"agent_response":)"
                      R"("Sure, I'll open the project folder and run the tests for you now.",)"
                      R"("event_id":42,"response_id":"resp_8f2c41"}})");
}

QByteArray clientToolCall() {
    return QByteArray(R"({"type":"client_tool_call","client_tool_call":{"tool_name":"computer_task",)"
                      R"("tool_call_id":"toolu_01HX9Q2V7K","parameters":{"task":"Run the unit tests in )"
                      R"(~/code/app and tell me which fail","engine":"claude","wait":false},)"
                      R"("event_id":43,"expects_response":true}})");
}

QByteArray ping() {
    return QByteArray(R"({"type":"ping","ping_event":{"event_id":44,"ping_ms":38}})");
}

// One 50 ms chunk of speech: about 2.2 KB of base64 audio and the timing of 12 characters.
QByteArray audioChunk() {
    std::string message =
        R"({"type":"audio","audio_event":{"audio_base_64":")" + std::string(2200, 'A') +
        R"(","event_id":45,"alignment":{"chars":["S","u","r","e",","," ","I","'","l","l"," ","o"],)"
        R"("char_start_times_ms":[0,58,93,128,163,198,233,268,303,338,373,408],)"
        R"("char_durations_ms":[58,35,35,35,35,35,35,35,35,35,35,35]}}})";
    return QByteArray::fromStdString(message);
}

void parse(benchmark::State& state, const QByteArray& message) {
    for (auto _ : state) {
        auto event = EventParser::parseIncomingEvent(message);
        benchmark::DoNotOptimize(event);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * message.size());
}

void BM_ParseAgentResponse(benchmark::State& state) {
    parse(state, agentResponse());
}
void BM_ParseClientToolCall(benchmark::State& state) {
    parse(state, clientToolCall());
}
void BM_ParsePing(benchmark::State& state) {
    parse(state, ping());
}
void BM_ParseAudioChunk(benchmark::State& state) {
    parse(state, audioChunk());
}

void BM_ToolCallParameters(benchmark::State& state) {
    const auto event = EventParser::parseIncomingEvent(clientToolCall());
    const auto& call = std::get<ClientToolCallEvent>(*event);
    for (auto _ : state) {
        auto parameters = call.getParameters();
        benchmark::DoNotOptimize(parameters);
    }
}

void serialize(benchmark::State& state, const OutgoingEvent& event) {
    for (auto _ : state) {
        auto bytes = EventSerializer::serializeOutgoingEvent(event);
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_SerializePong(benchmark::State& state) {
    serialize(state, PongEvent{44});
}

void BM_SerializeToolResult(benchmark::State& state) {
    serialize(state,
              ClientToolResultEvent(QStringLiteral("toolu_01HX9Q2V7K"),
                                    QStringLiteral("Started task 3: run the unit tests in ~/code/app.")));
}

void BM_SerializeUserMessage(benchmark::State& state) {
    serialize(state, UserMessageEvent{QStringLiteral("[Computer] Task 3 finished: 2 of 118 tests fail "
                                                     "(test_login, test_logout).")});
}

void BM_SerializeInitiation(benchmark::State& state) {
    ConversationConfig config{
        .agentOverrides = AgentOverrides{.firstMessage = QString()},
        .ttsOverrides = TTSOverrides{.voiceId = QStringLiteral("voice_21m00Tcm4TlvDq8ikWAM")},
        .dynamicVariables =
            QMap<QString, QString>{{QStringLiteral("device"), QStringLiteral("Linux desktop")},
                                   {QStringLiteral("assistant_name"), QStringLiteral("Tavrin")},
                                   {QStringLiteral("name"), QStringLiteral("Ada")},
                                   {QStringLiteral("memories"), QString(600, QLatin1Char('m'))},
                                   {QStringLiteral("secret__memory_token"), QString(64, QLatin1Char('t'))}},
    };
    serialize(state, ConversationInitEvent{config});
}

} // namespace

BENCHMARK(BM_ParseAgentResponse);
BENCHMARK(BM_ParseClientToolCall);
BENCHMARK(BM_ParsePing);
BENCHMARK(BM_ParseAudioChunk);
BENCHMARK(BM_ToolCallParameters);
BENCHMARK(BM_SerializePong);
BENCHMARK(BM_SerializeToolResult);
BENCHMARK(BM_SerializeUserMessage);
BENCHMARK(BM_SerializeInitiation);

BENCHMARK_MAIN();
