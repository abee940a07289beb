/*
 * Serializes an event and hands the bytes to the transport's own send().
 */
#include "Vossamar/ConnectionManaging.h"

#include "Vossamar/ConversationError.h"
#include "Vossamar/Errors.h"

namespace Vossamar {

QCoro::Task<void> ConnectionManaging::sendEvent(OutgoingEvent event) {
    const QByteArray bytes = EventSerializer::serializeOutgoingEvent(event);
    // Serialization stays outside the try, so its errors pass through unchanged.
    try {
        co_await send(bytes);
    } catch (const ConnectionManagerError&) {
        throw ConversationError::notConnected();
    }
}

} // namespace Vossamar
