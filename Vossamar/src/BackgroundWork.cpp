#include "BackgroundWork.h"

#include "Vossamar/Vossamar.h"

namespace Vossamar {

Platform::TaskGroup& backgroundWork() {
    static Platform::TaskGroup group;
    return group;
}

QCoro::Task<bool> finishBackgroundWork(Platform::Duration limit, Platform::Clock& clock) {
    auto finishing = backgroundWork().finished(limit, clock);
    co_return co_await finishing;
}

} // namespace Vossamar
