#pragma once
// The small error types of the wire layer. Each is thrown as an exception and is also a plain value
// that can be copied and compared. The errors a caller of a conversation sees are ConversationError
// (Vossamar/ConversationError.h); these are the ones underneath it.
//
// what() never contains bytes of the message that failed: a malformed message may carry a token, and
// these texts end up in log lines.
//
// Threads: any.

#include <QString>
#include <iosfwd>
#include <stdexcept>

namespace Vossamar {

// The JSON reader refused the bytes: not RFC 8259 JSON, invalid UTF-8, a number beyond a double, a
// bare scalar where a message or a kept object was expected, or nesting deeper than
// kMaxJSONNestingDepth. what() names the fault and the byte offset, never the content.
class JSONReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arrays and objects nested deeper than this are refused by the reader: everything it accepts can be
// written back and read by Qt's JSON reader without exhausting the stack.
inline constexpr int kMaxJSONNestingDepth = 512;

// The JSON writer refused a value. JSON has no form for NaN or infinity, so a non-finite number in an
// outgoing event fails the serialization with this error instead of being written as null. what()
// names the member (its key path), never a value.
class JSONWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An incoming message that is JSON and has a "type" string but is not a usable event.
class EventParseError : public std::exception {
public:
    enum class Kind {
        unknownEventType, // "type" names no known event; type() holds it
        invalidEventData, // a known type whose nested object or a required member is missing or wrong
    };

    static EventParseError unknownEventType(QString type) {
        return {Kind::unknownEventType, std::move(type)};
    }
    static EventParseError invalidEventData() { return {Kind::invalidEventData, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& type() const { return m_type; } // the received "type"; empty otherwise
    // The case name: "unknownEventType" or "invalidEventData" (the text the parse-failure log line shows).
    [[nodiscard]] const char* what() const noexcept override;

    friend bool operator==(const EventParseError& a, const EventParseError& b) {
        return a.m_kind == b.m_kind && a.m_type == b.m_type;
    }

private:
    EventParseError(Kind kind, QString type)
        : m_kind(kind)
        , m_type(std::move(type)) {}
    Kind m_kind;
    QString m_type;
};

// A transport's send found no open connection. The shared send step turns it into
// ConversationError::notConnected(); every other send error passes unchanged.
class ConnectionManagerError : public std::exception {
public:
    enum class Kind { notConnected };

    static ConnectionManagerError notConnected() { return ConnectionManagerError(Kind::notConnected); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const char* what() const noexcept override { return "notConnected"; }

    friend bool operator==(const ConnectionManagerError& a, const ConnectionManagerError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    explicit ConnectionManagerError(Kind kind)
        : m_kind(kind) {}
    Kind m_kind;
};

void PrintTo(const EventParseError& error, std::ostream* os);
void PrintTo(const ConnectionManagerError& error, std::ostream* os);

} // namespace Vossamar

template <> struct std::hash<Vossamar::ConnectionManagerError> {
    std::size_t operator()(const Vossamar::ConnectionManagerError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.kind()));
    }
};
