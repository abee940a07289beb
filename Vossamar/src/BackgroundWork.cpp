#include "BackgroundWork.h"

#include "NetworkAccess.h"
#include "Vossamar/Vossamar.h"

namespace Vossamar {

Platform::TaskGroup& backgroundWork() {
    static Platform::TaskGroup group;
    return group;
}

QCoro::Task<bool> finishBackgroundWork(Platform::Duration limit, Platform::Clock& clock) {
    auto finishing = backgroundWork().finished(limit, clock);
    const bool finished = co_await finishing;
    // So that the shared network manager's thread has nothing left to clean up when the application
    // deletes it (Platform::closeIdleConnections says why; an aborted token request left a leak).
    closeIdleNetwork();
    co_return finished;
}

} // namespace Vossamar
