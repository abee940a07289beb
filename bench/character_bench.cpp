// The character's per-frame CPU work and the lip sync's analysis step:
// - DriverFrame/<id>[/wholeBody]: one frame of the character driver (voice meter and lip-sync merge,
// animator,
//   tool and attention moves, camera framing, the pose applied) plus the CPU morphing and skinning of
//   every deformed mesh in the character's tree, as the stage does it before drawing. Target: 0.5 ms.
// - VisemeStep: one 10 ms analysis step of the viseme analyser at 48 kHz. Target: 0.1 ms.

#include "Platform/Scene/DeformJobs.h"
#include "PlimMac/Character/CharacterDriver.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace Platform::Scene;

namespace {

void DriverFrame(benchmark::State& state, const QString& kind, bool wholeBody) {
    const auto meter = std::make_shared<VoiceMeter>();
    CharacterDriver driver(meter, Character::Kind{kind}, wholeBody);
    driver.hold(HandTool::mug);
    std::vector<std::pair<const Node*, std::unique_ptr<PoseCache>>> deformed;
    driver.current->scene->root->enumerate([&](const Node& node) {
        if (node.geometry && (node.morpher || node.skinner))
            deformed.emplace_back(&node, std::make_unique<PoseCache>());
        return true;
    });
    // Speech-like voice level and a lip-sync alignment keep the mouth and the merge busy.
    meter->lipSync.letters.appendAlignment(
        QStringList(400, QStringLiteral("a")),
        [] {
            QList<qint64> starts;
            for (int i = 0; i < 400; ++i)
                starts << 100 * i;
            return starts;
        }(),
        QList<qint64>(400, 100));
    double now = 10;
    for (int i = 0; i < 120; ++i, now += 1.0 / 60) // past the first envelope builds
        driver.renderFrame({260, 364}, now);
    for (auto _ : state) {
        {
            const std::lock_guard guard(meter->lock);
            meter->level = 0.1f + 0.05f * float(std::sin(now * 9));
        }
        driver.renderFrame({260, 364}, now);
        for (auto& [node, cache] : deformed)
            cache->update(*node);
        now += 1.0 / 60;
    }
}

void VisemeStep(benchmark::State& state) {
    const auto analyser = VisemeAnalyser::make(48000);
    std::vector<float> samples(480);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * float(std::sin(0.1 * double(i)) + 0.5 * std::sin(0.31 * double(i)));
    std::vector<VisemeAnalyser::Step> steps;
    steps.reserve(4);
    for (auto _ : state) {
        analyser->process(samples, steps);
        benchmark::DoNotOptimize(steps.data());
    }
}
BENCHMARK(VisemeStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Every cast member whose scene is among the resources, head and shoulders and whole body.
    for (const QString& id : Cast::availableIDs())
        for (const bool whole : {false, true}) {
            if (whole && Character::Kind{id}.isRobot())
                continue; // a robot has no whole-body view
            const QString name =
                QStringLiteral("DriverFrame/") + id + (whole ? QStringLiteral("/wholeBody") : QString());
            benchmark::RegisterBenchmark(name.toStdString().c_str(), [id, whole](benchmark::State& state) {
                DriverFrame(state, id, whole);
            })->Unit(benchmark::kMicrosecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
