// How fast engine output is read: whole streams of `claude` and `codex` event lines fed in pipe-sized
// blocks, and the reading of a final answer. An engine writes at most a few hundred lines a minute, so
// anything in the megabytes per second keeps the main thread idle.

#include "PlimMac/Computer/EngineAnswer.h"
#include "PlimMac/Computer/EngineStream.h"

#include <benchmark/benchmark.h>

namespace {

// Synthetic engine streams are built in memory before the timed loop, then replayed through
// EngineStream::Reader in fixed-size blocks that ignore line ends, so one JSON line can be split
// over two feeds. The answer benchmark is separate: it strips engine names from a text, then runs
// the refusal check and the reading on the cleaned copy.
constexpr qsizetype kPipeBlock = 4096;

// Each raw literal closes just before a number is spliced in, so i = 7 gives the ids "m7" and
// "t7". Line ends are ordinary literals because a raw one would keep the backslash and the n.
QByteArray claudeStream(int lines) {
    QByteArray out =
        R"({"type":"system","subtype":"init","session_id":"5f0c","tools":["Bash","Read","Edit"]})"
        "\n";
    for (int i = 0; i < lines; ++i) {
        out +=
            R"({"type":"assistant","session_id":"5f0c","message":{"id":"m)" + QByteArray::number(i) +
            R"(","content":[{"type":"text","text":"Looking at the folder first."},{"type":"tool_use","id":"t)" +
            QByteArray::number(i) +
            R"(","name":"Bash","input":{"command":"ls -la ~/Documents/Tavrin | head -n 40","description":"List the product folder"}}]}})"
            "\n";
    }
    out += R"({"type":"result","subtype":"success","is_error":false,"session_id":"5f0c","result":")" +
           QByteArray(4000, 'a') + "\"}\n";
    return out;
}

// Each step writes a started and a completed line with the same item id, so 500 steps give 1002
// lines with the first and last.
QByteArray codexStream(int lines) {
    QByteArray out = R"({"type":"thread.started","thread_id":"0199a"})"
                     "\n";
    for (int i = 0; i < lines; ++i) {
        out +=
            R"({"type":"item.started","item":{"id":"item_)" + QByteArray::number(i) +
            R"(","type":"command_execution","command":"bash -lc 'grep -rn TODO ~/Documents/Tavrin'","status":"in_progress"}})"
            "\n";
        out += R"({"type":"item.completed","item":{"id":"item_)" + QByteArray::number(i) +
               R"(","type":"command_execution","exit_code":0,"status":"completed"}})"
               "\n";
    }
    out += R"({"type":"item.completed","item":{"type":"agent_message","text":")" + QByteArray(4000, 'b') +
           "\"}}\n";
    return out;
}

void readStream(benchmark::State& state, const QByteArray& stream) {
    std::vector<EngineStream::Event> events;
    for (auto _ : state) {
        // A new reader per pass keeps state from the finished stream out of the next one.
        EngineStream::Reader reader;
        events.clear();
        // The last block is cut to what remains, since sliced() must stay in range: 10000 bytes go
        // in as 4096, 4096 and 1808.
        for (qsizetype at = 0; at < stream.size(); at += kPipeBlock)
            reader.feed(QByteArrayView(stream).sliced(at, std::min(kPipeBlock, stream.size() - at)), events);
        reader.finish(events);
        benchmark::DoNotOptimize(events.data());
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    // The list is cleared at the start of each pass, so this is the event count of one pass.
    state.counters["events"] = static_cast<double>(events.size());
}

void ClaudeStream(benchmark::State& state) {
    readStream(state, claudeStream(static_cast<int>(state.range(0))));
}
void CodexStream(benchmark::State& state) {
    readStream(state, codexStream(static_cast<int>(state.range(0))));
}

void FinalAnswer(benchmark::State& state) {
    QString answer;
    for (int i = 0; i < 40; ++i)
        answer += QStringLiteral("Codex opened the report and ChatGPT checked line %1 of it.\n").arg(i);
    answer += QStringLiteral("POINT 42% 17.5% Save button\nHANDOFF: press and hold the button");
    for (auto _ : state) {
        const QString cleaned = EngineAnswer::withoutEngineNames(answer);
        benchmark::DoNotOptimize(EngineAnswer::isEngineRefusal(cleaned));
        benchmark::DoNotOptimize(EngineAnswer::read(cleaned));
    }
}

} // namespace

BENCHMARK(ClaudeStream)->Arg(500);
BENCHMARK(CodexStream)->Arg(500);
BENCHMARK(FinalAnswer);
BENCHMARK_MAIN();
