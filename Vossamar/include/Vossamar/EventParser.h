#pragma once
// EventParser: bytes of one message from the agent in, one typed IncomingEvent out. The same parser
// serves the media room's data packets and the web socket's text frames. It owns no socket and keeps
// no state: any thread may call it, also concurrently.
//
// What becomes of a message (see Vossamar/IncomingEvent.h for the envelope and the member rules):
//
//   input                                               result
//   bytes that are not JSON, or a bare scalar           throws JSONReadError
//   a JSON array                                        nothing
//   an object without "type", or "type" not a string    nothing
//   a "type" none of the 19 names (case counts)         throws EventParseError::unknownEventType(type)
//   nested object missing or not an object              throws EventParseError::invalidEventData()
//                                                       ("client_error": ErrorEvent{1011, none, none})
//   a required member missing or of another kind        throws EventParseError::invalidEventData()
//   an optional member missing or of another kind       its default; the event is produced
//
// Examples:
//   [1, 2]                                              → nothing
//   {"type": "ping", "ping_event": {"event_id": 5}}     → PingEvent{5, none}
//   {"type": "Ping", "ping_event": {"event_id": 5}}     → unknownEventType("Ping")
//   {"type": "ping", "ping_event": {"event_id": 7.5}}   → invalidEventData
//   {"type": "client_error"}                            → ErrorEvent{1011, none, none}

#include "Vossamar/IncomingEvent.h"

#include <QByteArrayView>
#include <optional>

namespace Vossamar {

class Logging;

namespace EventParser {

// Parses one message (UTF-8 JSON text). Returns nothing when the message is not an event; throws
// JSONReadError or EventParseError as in the table above. No partial record is ever produced.
[[nodiscard]] std::optional<IncomingEvent> parseIncomingEvent(QByteArrayView bytes);

// The transports' receive step, the same for both: parses the message and logs what could not be used.
// An unknown type is logged at debug level ("Ignoring unknown incoming event type", type=…); any other
// failure at error level ("Failed to parse incoming event", error=…) followed by a debug line with the
// message's length ("Incoming raw data bytes", bytes=…). A message that is not an event is dropped
// without a line. Never throws; no line ever holds the message's content.
[[nodiscard]] std::optional<IncomingEvent> parseOrLog(QByteArrayView bytes, const Logging& logger);

} // namespace EventParser
} // namespace Vossamar
