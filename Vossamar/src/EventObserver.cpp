#include "EventObserver.h"

#include "Vossamar/Vossamar.h"

#include <mutex>

namespace Vossamar {

namespace {
std::mutex g_mutex;
IncomingEventObserver& holder() {
    static IncomingEventObserver observer;
    return observer;
}
} // namespace

IncomingEventObserver incomingEventObserver() {
    std::lock_guard lock(g_mutex);
    return holder();
}

void setIncomingEventObserver(std::function<void(const QByteArray& json)> observer) {
    std::lock_guard lock(g_mutex);
    holder() = std::move(observer);
}

} // namespace Vossamar
