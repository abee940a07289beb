#pragma once
// The serializer's building blocks over nlohmann-json (here so the tests can reach them).

#include "Json.h"
#include "Vossamar/OutgoingEvent.h"

namespace Vossamar::EventSerializer {

// The body of the conversation initiation for `config` (every key beside "type"). Never fails; a
// non-finite number is caught when the body is written.
[[nodiscard]] Json::json makeInitiationPayload(const ConversationConfig& config);

// A typed value as JSON, recursively: int stays an integer, number a double, null a null.
[[nodiscard]] Json::json toJson(const JSONValue& value);

} // namespace Vossamar::EventSerializer
