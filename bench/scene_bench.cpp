// Per-frame costs of the character's scene work: CPU morphing plus skinning of a 20 000-vertex mesh,
// one segment against a 20 000-triangle list, and one drawn frame of the robot on the stage (needs an
// X display, e.g. Xvfb; skipped without one).

#include "Platform/Scene/DeformJobs.h"
#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Character/MeshFaces.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <random>

using namespace Platform::Scene;

namespace {

// Seeded random data gives the CPU benchmarks the same load on repeated runs with one standard
// library, while the frame benchmark shows a real stage and pumps the event loop until its draw
// counter moves. The platform variables are set in main before the application object exists.
constexpr std::size_t kVertices = 20000;
constexpr std::size_t kTargets = 6;
constexpr std::size_t kBones = 30;

struct DeformFixture {
    std::vector<Float3> base, deltas, morphed, skinned;
    std::vector<float> weights, jointWeights;
    std::vector<std::uint16_t> joints;
    std::vector<Float4x4> palette;

    DeformFixture() {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1, 1);
        base.resize(kVertices);
        for (auto& p : base)
            p = {unit(random), unit(random), unit(random)};
        deltas.resize(kTargets * kVertices);
        for (auto& d : deltas)
            d = {0.01f * unit(random), 0.01f * unit(random), 0.01f * unit(random)};
        // One weight per target, so the count must match kTargets.
        weights = {0.3f, 0.1f, 0.7f, -0.2f, 0.05f, 1};
        morphed.resize(kVertices);
        skinned.resize(kVertices);
        joints.resize(4 * kVertices);
        jointWeights.resize(4 * kVertices);
        // Both bounds are inclusive, hence the minus one: bones 0 to 29.
        std::uniform_int_distribution<int> bone(0, int(kBones) - 1);
        for (std::size_t v = 0; v < kVertices; ++v)
            for (int k = 0; k < 4; ++k) {
                // Vertex v owns entries 4v to 4v + 3, so vertex 2 uses 8 to 11. Four weights of
                // 0.25 sum to 1, even if a bone is drawn twice.
                joints[4 * v + k] = std::uint16_t(bone(random));
                jointWeights[4 * v + k] = 0.25f;
            }
        for (std::size_t b = 0; b < kBones; ++b)
            palette.push_back(Float4x4::trs({0.01f * float(b), 0, 0},
                                            Quat::euler({0.01f * float(b), 0.02f, 0}), {1, 1, 1}));
    }
};

void MorphAndSkin20k(benchmark::State& state) {
    DeformFixture f;
    for (auto _ : state) {
        // Morphing must run first, because skinning reads the morphed positions.
        MorphJob{f.base, f.deltas, f.weights, f.morphed}.Run();
        SkinningJob{f.morphed, {}, f.joints, f.jointWeights, f.palette, f.skinned, {}}.Run();
        benchmark::DoNotOptimize(f.skinned.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kVertices));
}
BENCHMARK(MorphAndSkin20k)->Unit(benchmark::kMicrosecond);

void SegmentAgainst20kTriangles(benchmark::State& state) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    // Three points per triangle. Their depth stays within 0.5 of zero, so the segment from -3 to 3
    // passes right through the cloud.
    std::vector<Float3> list(3 * 20000);
    for (auto& p : list)
        p = {unit(random), unit(random), 0.5f * unit(random)};
    for (auto _ : state) {
        auto hit = MeshFaces::rayHitsTriangle(list, {0.1f, 0.2f, -3}, {0.1f, 0.2f, 3});
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(SegmentAgainst20kTriangles)->Unit(benchmark::kMicrosecond);

// Runs the event loop until `done` holds or `ms` milliseconds pass.
template <typename F> bool waitFor(F done, int ms) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns without running
    // events. The last call also catches a condition met during the final round of events.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void RobotFrame(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    CharacterDriver driver(std::make_shared<VoiceMeter>(), Character::Kind{QStringLiteral("robot")}, false);
    QuickStage stage;
    stage.setPlaying(false);
    driver.attach(&stage);
    stage.resize(260, 364);
    stage.show();
    // The first three frames are drawn outside the timing. The result is not checked, so the loop
    // starts even after a timeout.
    waitFor([&] { return stage.drawnCount() >= 3; }, 30000);
    for (auto _ : state) {
        // The count is read before the request, so that even a frame drawn at once is noticed.
        const quint64 seen = stage.drawnCount();
        stage.requestFrame();
        waitFor([&] { return stage.drawnCount() > seen; }, 5000);
    }
}
BENCHMARK(RobotFrame)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application is constructed, so this must come first.
    // Without a display, the CPU benchmarks can still run offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Mesa reads this and renders on the CPU, so frame times there don't depend on a graphics
    // card.
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
