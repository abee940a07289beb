// Fitting a whole outfit (one piece in each of the five slots) to a human character, as the driver does
// on its build thread when the worn wearables change: Character::wear on a built character, in the
// head-and-shoulders view (the watch on a forearm cut from the body) and with the whole body (the watch
// on the forearm bone): the body's triangles, every piece's rays, the forearm cut and the parts files
// read again.

#include "PlimMac/Character/Character.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

void fitOutfit(benchmark::State& state, const char* id, const QStringList& ids) {
    const Character c(Character::Kind{QString::fromLatin1(id)}, {}, state.range(0) != 0);
    if (!c.faceMap || bool(c.body) != (state.range(0) != 0)) {
        state.SkipWithError("the human character's resources are missing");
        return;
    }
    std::size_t pieces = 0;
    for (auto _ : state) {
        const Character::Outfit outfit = c.wear(ids);
        pieces = outfit.body.size() + outfit.head.size() + (outfit.arm || outfit.watch ? 1 : 0);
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
    ->ArgName("wholeBody")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void FiveSlotsOnTheGenie(benchmark::State& state) {
    fitOutfit(state, "genie",
              {QStringLiteral("pearls"), QStringLiteral("shades_visor"), QStringLiteral("headphones"),
               QStringLiteral("pin_star"), QStringLiteral("watch_smart")});
}
BENCHMARK(FiveSlotsOnTheGenie)
    ->ArgName("wholeBody")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
