// Readable forms of the conversation's values for test failure messages.

#include "Printing.h"
#include "Vossamar/AgentStateManager.h"
#include "Vossamar/ConnectionManaging.h"
#include "Vossamar/Message.h"

namespace Vossamar {

using Printing::Record;

// Bare name without a type prefix; every role other than user prints as agent.
void PrintTo(Message::Role role, std::ostream* os) {
    *os << (role == Message::Role::user ? "user" : "agent");
}

void PrintTo(const Message& m, std::ostream* os) {
    Record(os, "Message")
        .field("role", m.role)
        .field("content", m.content)
        .field("eventId", m.eventId)
        .field("responseId", m.responseId)
        .field("isFinal", m.isFinal)
        .field("id", m.id);
}

// The parameter is unnamed because the text is fixed and does not depend on the value.
void PrintTo(const WebRTCConnectionManagerError&, std::ostream* os) {
    *os << "WebRTCConnectionManagerError::roomUnavailable";
}

} // namespace Vossamar
