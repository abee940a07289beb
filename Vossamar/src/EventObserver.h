#pragma once
// The package-wide observer of incoming events (Vossamar::setIncomingEventObserver), read by each new
// conversation's Dependencies. Any thread; the holder is locked.

#include <QByteArray>
#include <functional>

namespace Vossamar {

using IncomingEventObserver = std::function<void(const QByteArray& json)>;

[[nodiscard]] IncomingEventObserver incomingEventObserver();

} // namespace Vossamar
