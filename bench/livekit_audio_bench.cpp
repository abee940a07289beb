// The real media client's own work per 10 ms audio buffer (480 frames of 16-bit mono at 48 kHz), as its
// pipelines' pad probes run it:
// - capture: from the captured GstBuffer to what the encoder gets: the capture hook's layout (16-bit
//   interleaved to float planes and back) with the software mute gate as the hook, unmuted, muted while
//   the user is quiet, and muted while the user keeps talking; and a muted microphone's clearing;
// - render: from the decoded GstBuffer to the track's renderers: one renderer that reads the buffer, and
//   the voice meter the call attaches.
// Reported per buffer; the budget of our own code is 1 % of the audio period, 100 µs.

#include "Platform/MediaRoom/LiveKitAudioManager.h"
#include "Platform/MediaRoom/LiveKitAudioPath.h"
#include "Platform/MediaRoom/LiveKitRoom.h"
#include "Platform/MediaRoom/WebRtcPeer.h"
#include "PlimMac/Call/VoiceMeter.h"
#include "Vossamar/SoftwareMuteProcessor.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <gst/gst.h>
#include <vector>

namespace {

constexpr int kFrames = 480;
constexpr int kBatch = 64; // buffers per iteration, refilled outside the timing

using Platform::CaptureStage;

GstBuffer* newBuffer() {
    return gst_buffer_new_allocate(nullptr, kFrames * sizeof(std::int16_t), nullptr);
}

void fill(GstBuffer* buffer, std::int16_t amplitude) {
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto* samples = reinterpret_cast<std::int16_t*>(map.data);
    for (int i = 0; i < kFrames; ++i)
        samples[i] = static_cast<std::int16_t>(amplitude * ((i % 64) - 32) / 32);
    gst_buffer_unmap(buffer, &map);
}

struct Batch {
    Batch() {
        for (auto& buffer : buffers)
            buffer = newBuffer();
    }
    ~Batch() {
        for (auto* buffer : buffers)
            gst_buffer_unref(buffer);
    }
    std::array<GstBuffer*, kBatch> buffers{};
};

void perBuffer(benchmark::State& state) {
    state.counters["per_buffer"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void capture(benchmark::State& state, bool gateMuted, std::int16_t amplitude, bool microphoneMuted) {
    Platform::LiveKitAudioManager audio;
    const auto gate = std::make_shared<Vossamar::SoftwareMuteProcessor>(
        [](const Vossamar::MutedSpeechEvent&) {}, -35.0f, 3.0);
    gate->setMuted(gateMuted);
    audio.setCapturePostProcessor(gate);
    CaptureStage stage;
    Batch batch;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto* buffer : batch.buffers)
            fill(buffer, amplitude);
        state.ResumeTiming();
        for (auto*& buffer : batch.buffers)
            stage.process(buffer, audio, microphoneMuted);
        benchmark::DoNotOptimize(batch.buffers.back());
    }
    perBuffer(state);
}

void BM_CaptureGateUnmuted(benchmark::State& state) {
    capture(state, false, 8000, false);
}
void BM_CaptureGateMutedQuiet(benchmark::State& state) {
    capture(state, true, 30, false);
}
void BM_CaptureGateMutedTalking(benchmark::State& state) {
    capture(state, true, 8000, false);
}
void BM_CaptureMicrophoneMuted(benchmark::State& state) {
    capture(state, false, 8000, true);
}

class Reader final : public Platform::AudioRenderer {
public:
    void render(const Platform::AudioPcmBuffer& buffer) override {
        sum += static_cast<const std::int16_t*>(buffer.planes[0])[buffer.frames - 1];
    }
    long sum = 0;
};

void render(benchmark::State& state, const std::shared_ptr<Platform::AudioRenderer>& renderer) {
    Platform::LiveKitRemoteAudioTrack track(QStringLiteral("TR_1"), QStringLiteral("voice"));
    track.addAudioRenderer(renderer);
    Batch batch;
    for (auto* buffer : batch.buffers)
        fill(buffer, 8000);
    for (auto _ : state)
        for (auto* buffer : batch.buffers)
            Platform::renderBuffer(track, buffer);
    perBuffer(state);
}

void BM_RenderToARenderer(benchmark::State& state) {
    const auto reader = std::make_shared<Reader>();
    render(state, reader);
    benchmark::DoNotOptimize(reader->sum);
}
void BM_RenderToTheVoiceMeter(benchmark::State& state) {
    render(state, std::make_shared<VoiceMeter>());
}

BENCHMARK(BM_CaptureGateUnmuted);
BENCHMARK(BM_CaptureGateMutedQuiet);
BENCHMARK(BM_CaptureGateMutedTalking);
BENCHMARK(BM_CaptureMicrophoneMuted);
BENCHMARK(BM_RenderToARenderer);
BENCHMARK(BM_RenderToTheVoiceMeter);

} // namespace

int main(int argc, char** argv) {
    // The gate's events are posted to this application's queue, which is never run.
    QCoreApplication app(argc, argv);
    Platform::ensureGStreamer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
