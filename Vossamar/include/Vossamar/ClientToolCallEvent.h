#pragma once
// ClientToolCallEvent: the agent asks the client to run one of the client's tools.
//
// Wire form (inside an incoming "client_tool_call" message):
//   {"type": "client_tool_call",
//    "client_tool_call": {"tool_name": "computer_task", "tool_call_id": "call_1",
//                         "parameters": {"task": "…"}, "event_id": 7, "expects_response": true}}
//
// Besides the parser, the application builds one directly from its five fields (a paired phone's tool
// call: eventId 0, expectsResponse true, the arguments as JSON object text).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace Vossamar {

// Thrown by the accessors that read JSON kept inside a record when the bytes are not JSON.
class JSONReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClientToolCallEvent {
    QString toolName;        // compared exactly with the tool names
    QString toolCallId;
    QByteArray parametersData; // the parameters object as JSON text (UTF-8)
    qint64 eventId = 0;
    bool expectsResponse = false;

    // The parameters as a dictionary: the object when the top level is a JSON object, an empty
    // dictionary for any other JSON value; throws JSONReadError when the bytes are not JSON.
    [[nodiscard]] QJsonObject getParameters() const;

    friend bool operator==(const ClientToolCallEvent&, const ClientToolCallEvent&) = default;
};

} // namespace Vossamar
