#pragma once
// ClientToolCallEvent: the agent asks the client to run one of the client's tools. It is one case of
// IncomingEvent (Vossamar/IncomingEvent.h), and the application also builds it directly: a tool that a
// paired phone asks for becomes a ClientToolCallEvent with eventId 0, expectsResponse true and the
// arguments as JSON object text.
//
// Wire form (one message from the agent; members not shown are ignored):
//
//   {"type": "client_tool_call",
//    "client_tool_call": {
//        "tool_name": "computer_task",       // required string
//        "tool_call_id": "call_1",           // required string; answer with this id
//        "parameters": {"task": "tidy up"},  // required object; kept as compact JSON text
//        "event_id": 7,                      // required integer
//        "expects_response": true}}          // required boolean: false means no result is sent back
//
// A plain value; any thread may copy it.

#include "Vossamar/Errors.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <iosfwd>

namespace Vossamar {

struct ClientToolCallEvent {
    QString toolName;          // compared exactly with the tool names
    QString toolCallId;        // not unique: the agent may repeat one
    QByteArray parametersData; // the parameters as JSON text (UTF-8); a JSON object when parsed
    qint64 eventId = 0;
    bool expectsResponse = false;

    // The parameters as a dictionary: the object when parametersData holds a JSON object, an empty
    // object for any other JSON value (an array, a string, 42, null); throws JSONReadError when the
    // bytes are not JSON.
    [[nodiscard]] QJsonObject getParameters() const;

    friend bool operator==(const ClientToolCallEvent&, const ClientToolCallEvent&) = default;
};

void PrintTo(const ClientToolCallEvent& event, std::ostream* os);

} // namespace Vossamar
