#include "BackgroundWork.h"

#include "NetworkAccess.h"
#include "Vossamar/Vossamar.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Vossamar {

Platform::TaskGroup& backgroundWork() {
    static Platform::TaskGroup group;
    return group;
}

QCoro::Task<bool> finishBackgroundWork(Platform::Duration limit, Platform::Clock& clock) {
    auto finishing = backgroundWork().finished(limit, clock);
    const bool finished = co_await finishing;
    // The network manager's own thread is then left with nothing to clean up when the application
    // deletes the manager: Qt 6.4 stops that thread with an ended request's clean-up still queued,
    // and what it held is lost (a leak at exit after a token request was aborted).
    closeIdleNetwork();
    co_return finished;
}

} // namespace Vossamar
