/*
 * Supplies a steady clock when the caller gives none, and changes the generation and the settling
 * mark under one lock, so a reader holding it sees both together.
 */
#include "PlimMac/Character/LipSync.h"

#include <chrono>

namespace {

double secondsSinceStart() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

LipSync::LipSync(std::function<double()> clock)
    : clock(clock ? std::move(clock) : std::function<double()>(secondsSinceStart)) {}

void LipSync::reset() {
    const std::lock_guard guard(lock);
    ++generation;
    settling = true;
}
