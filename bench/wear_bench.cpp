// Fitting a whole outfit (one piece in each of the five slots) to a human character, as the driver does
// on its worker thread when the worn wearables change: the body's triangles, every piece's rays, the
// forearm cut for the watch and the parts files read again.

#include "PlimMac/Character/Wearing.h"
#include "testing/character/LoadedHuman.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

void fitOutfit(benchmark::State& state, const char* id, QStringList ids) {
    const auto human = tavrin::testing::LoadedHuman::load(QString::fromLatin1(id));
    if (!human) {
        state.SkipWithError("the human character's resources are missing");
        return;
    }
    std::size_t pieces = 0;
    for (auto _ : state) {
        const Wearing::Fitted fitted = Wearing::fit(*human->model, human->face, ids, true, false);
        pieces = fitted.body.size() + fitted.head.size() + (fitted.arm ? 1 : 0);
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = double(pieces);
}

void FiveSlotsOnTheChiefOfStaff(benchmark::State& state) {
    fitOutfit(state, "chief-of-staff",
              {QStringLiteral("pendant_diamond"), QStringLiteral("shades_aviator"), QStringLiteral("crown"),
               QStringLiteral("brooch_diamond"), QStringLiteral("watch_chrono")});
}
BENCHMARK(FiveSlotsOnTheChiefOfStaff)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void FiveSlotsOnTheGenie(benchmark::State& state) {
    fitOutfit(state, "genie",
              {QStringLiteral("pearls"), QStringLiteral("shades_visor"), QStringLiteral("headphones"),
               QStringLiteral("pin_star"), QStringLiteral("watch_smart")});
}
BENCHMARK(FiveSlotsOnTheGenie)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
