// The software mute gate's cost per captured 10 ms buffer (480 frames at 48 kHz), on the capture path:
// unmuted (a pass-through), muted with the user quiet, and muted while the user keeps talking (the
// latch held, events throttled). Reported per buffer; a real-time budget is 10 ms.

#include "Vossamar/SoftwareMuteProcessor.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr int kFrames = 480;

struct Capture {
    explicit Capture(int channelCount)
        : samples(static_cast<std::size_t>(channelCount), std::vector<float>(kFrames)) {
        for (auto& channel : samples)
            pointers.push_back(channel.data());
        buffer = Platform::CapturedAudioBuffer{pointers.data(), channelCount, kFrames};
    }
    // A new buffer from the microphone: the gate clears what it silences, so refill each time.
    void fill(float amplitude) {
        for (auto& channel : samples)
            for (int i = 0; i < kFrames; ++i)
                channel[static_cast<std::size_t>(i)] = amplitude * static_cast<float>((i % 64) - 32) / 32.0f;
    }
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    Platform::CapturedAudioBuffer buffer{};
};

// Each iteration processes a batch of freshly filled buffers, so the refill (outside the timing) costs
// one pause per batch; "per_buffer" is the time of one buffer.
constexpr int kBatch = 64;

void run(benchmark::State& state, bool muted, float amplitude) {
    const int channels = static_cast<int>(state.range(0));
    Vossamar::SoftwareMuteProcessor gate([](const Vossamar::MutedSpeechEvent&) {}, -35.0f, 3.0);
    gate.setMuted(muted);
    std::vector<Capture> batch;
    batch.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i)
        batch.emplace_back(channels);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& capture : batch)
            capture.fill(amplitude);
        state.ResumeTiming();
        for (auto& capture : batch)
            gate.process(capture.buffer);
        benchmark::DoNotOptimize(batch.back().samples[0][0]);
    }
    state.counters["per_buffer"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(channels) + (channels == 1 ? " channel" : " channels"));
}

void BM_MuteGateUnmuted(benchmark::State& state) {
    run(state, false, 8000.0f);
}
void BM_MuteGateMutedQuiet(benchmark::State& state) {
    run(state, true, 30.0f);
}
void BM_MuteGateMutedTalking(benchmark::State& state) {
    run(state, true, 8000.0f);
}

BENCHMARK(BM_MuteGateUnmuted)->Arg(1)->Arg(2);
BENCHMARK(BM_MuteGateMutedQuiet)->Arg(1)->Arg(2);
BENCHMARK(BM_MuteGateMutedTalking)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char** argv) {
    // Events of the talking case are posted to this application's queue, which is never run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
