// Per-frame costs of the human characters: posing the skeleton (Body::apply) and deforming their meshes
// on the CPU (face morphing, then skinning, of the body mesh and of the mouth interior), for each human in
// the resources, on one core.

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/DeformJobs.h"
#include "Platform/Scene/Usdz.h"
#include "PlimMac/Character/Body.h"
#include "PlimMac/Character/HumanFace.h"

#include <QCoreApplication>
#include <QFile>
#include <benchmark/benchmark.h>

using namespace Platform::Scene;

namespace {

// A human in the whole-body view: scene, face rig and body, as the character scene builds them.
struct Human {
    std::shared_ptr<Node> model = Node::make();
    std::shared_ptr<Node> mesh;
    std::optional<HumanFace> face;
    std::unique_ptr<Body> body;

    explicit Human(const QString& id) {
        model->setEulerAngles({-kPi / 2, 0, 0});
        const auto scene = loadScene(Platform::Paths::resource(id + QStringLiteral(".usdz")));
        if (!scene.scene)
            return;
        for (const auto& child : std::vector(scene.scene->root->children()))
            model->addChild(child);
        model->enumerate([&](Node& n) {
            if (!mesh && n.geometry)
                mesh = n.shared_from_this();
            return !mesh;
        });
        QFile map(Platform::Paths::resource(id + QStringLiteral(".json")));
        const auto decoded =
            map.open(QIODevice::ReadOnly) ? HumanFace::Map::decode(map.readAll()) : std::nullopt;
        if (!mesh || !decoded)
            return;
        face.emplace(*decoded, *mesh, *model);
        const std::vector<std::shared_ptr<Node>> head{face->mouthInside};
        body = Body::make(Platform::Paths::resource(id + QStringLiteral(".body")), *mesh, *model, head);
    }

    // A talking frame: jaw, lips, a blink and a small head turn, over the idle and talk clips.
    void pose(float time) {
        face->setTarget(HumanFace::jawOpen, 0.4f + 0.3f * std::sin(9 * time));
        face->setTarget(HumanFace::pucker, 0.2f);
        face->setTarget(HumanFace::eyelidsShut, 0.1f);
        face->setTarget(HumanFace::headTurn, 0.3f);
        Body::Motion m;
        m.time = time;
        m.talk = 1;
        m.look = {0.2f, 0.1f};
        body->apply(m);
    }
};

void MorphAndSkin(benchmark::State& state, const char* id) {
    Human h{QString::fromLatin1(id)};
    if (!h.body) {
        state.SkipWithError("the human's assets did not load");
        return;
    }
    PoseCache mesh, inside;
    h.pose(0);
    float time = 0;
    for (auto _ : state) {
        state.PauseTiming();
        h.pose(time += 1.0f / 60);
        state.ResumeTiming();
        mesh.update(*h.mesh);
        inside.update(*h.face->mouthInside);
        benchmark::DoNotOptimize(mesh.positions().data());
        benchmark::DoNotOptimize(inside.positions().data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(h.mesh->geometry->positions().size()));
}
BENCHMARK_CAPTURE(MorphAndSkin, ChiefOfStaff, "chief-of-staff")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MorphAndSkin, Genie, "genie")->Unit(benchmark::kMicrosecond);

void PoseBody(benchmark::State& state, const char* id) {
    Human h{QString::fromLatin1(id)};
    if (!h.body) {
        state.SkipWithError("the human's assets did not load");
        return;
    }
    float time = 0;
    for (auto _ : state)
        h.pose(time += 1.0f / 60);
}
BENCHMARK_CAPTURE(PoseBody, ChiefOfStaff, "chief-of-staff")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
