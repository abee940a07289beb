#pragma once
// Where a conversation stands, as the Conversation publishes it, and why it ended. Only the
// Conversation moves its state; these are the plain values it publishes. Any thread may copy them.

#include "Vossamar/ConversationError.h"

#include <QString>
#include <iosfwd>
#include <optional>

namespace Vossamar {

// The agent of an active conversation.
struct CallInfo {
    QString agentId;
    friend bool operator==(const CallInfo&, const CallInfo&) = default;
};

// Why a conversation ended. Hashes with std::hash.
enum class EndReason {
    userEnded,          // the caller ended it, or the agent's end-call tool did
    agentNotConnected,  // never produced by the package
    remoteDisconnected, // the agent left the room
};

// Handed to the onDisconnect callback. Hashes with std::hash.
enum class DisconnectionReason {
    agent, // the agent left the room
    user,  // the caller ended it, or the agent's end-call tool did
    error, // never produced by the package
};

// idle → connecting → active(CallInfo) → ended(EndReason); `error` is never assigned by the package.
// Build with the factories; only the payload of the value's own case takes part in equality.
struct ConversationState {
    enum class Kind { idle, connecting, active, ended, error };

    Kind kind = Kind::idle;
    CallInfo callInfo;                                  // active
    EndReason endReason = EndReason::userEnded;         // ended
    std::optional<ConversationError> conversationError; // error

    static ConversationState idle() { return {}; }
    static ConversationState connecting() { return {Kind::connecting, {}, {}, {}}; }
    static ConversationState active(CallInfo info) { return {Kind::active, std::move(info), {}, {}}; }
    static ConversationState ended(EndReason reason) { return {Kind::ended, {}, reason, {}}; }
    static ConversationState error(ConversationError e) { return {Kind::error, {}, {}, std::move(e)}; }

    [[nodiscard]] bool isActive() const { return kind == Kind::active; }

    friend bool operator==(const ConversationState& a, const ConversationState& b);
};

void PrintTo(const CallInfo& info, std::ostream* os);
void PrintTo(EndReason reason, std::ostream* os);
void PrintTo(DisconnectionReason reason, std::ostream* os);
void PrintTo(const ConversationState& state, std::ostream* os);

} // namespace Vossamar
