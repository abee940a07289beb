#include "Vossamar/ConversationState.h"

namespace Vossamar {

bool operator==(const ConversationState& a, const ConversationState& b) {
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case ConversationState::Kind::active:
        return a.callInfo == b.callInfo;
    case ConversationState::Kind::ended:
        return a.endReason == b.endReason;
    case ConversationState::Kind::error:
        return a.conversationError == b.conversationError;
    case ConversationState::Kind::idle:
    case ConversationState::Kind::connecting:
        break;
    }
    return true;
}

} // namespace Vossamar
