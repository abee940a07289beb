#include "PlimMac/Character/VoiceMeter.h"

VoiceMeter::VoiceMeter(std::function<double()> clock)
    : lipSync(std::move(clock)) {}

void VoiceMeter::cancel(std::optional<qint64> event) {
    {
        const std::lock_guard guard(lipSync.lock);
        lipSync.cancelled = LipSync::Cancelled{lipSync.clock(), event};
        lipSync.quietRun = 0;
    }
    {
        const std::lock_guard guard(lipSync.letters.lock);
        lipSync.letters.clear();
    }
    lipSync.reset();
    const std::lock_guard guard(lock);
    level = 0;
}

void VoiceMeter::reset() {
    {
        const std::lock_guard guard(lipSync.lock);
        lipSync.cancelled.reset();
    }
    {
        const std::lock_guard guard(lipSync.letters.lock);
        lipSync.letters.clear();
    }
    lipSync.reset();
    const std::lock_guard guard(lock);
    level = 0;
}

void VoiceMeter::responseStarted(qint64 event) {
    const std::lock_guard guard(lipSync.lock);
    if (lipSync.cancelled && lipSync.cancelled->event && *lipSync.cancelled->event < event)
        lipSync.cancelled.reset();
}
