#pragma once
// ConversationError: every failure that reaches a caller of the package. Each case has a fixed
// description (errorDescription(), also what() in UTF-8), which is the text the application shows when
// a call fails to start:
//
//   case                              description
//   connectionFailed(message)         "Connection failed: " + message
//   authenticationFailed(message)     "Authentication failed: " + message
//   microphoneToggleFailed(message)   "Failed to toggle microphone: " + message
//   serverError(ErrorEvent)           "Server error (" + code + "): " + (message, or "unknown" when absent)
//   notConnected                      "Conversation is not connected."
//   alreadyActive                     "Conversation is already active."
//   agentTimeout                      "Agent did not join in time."
//   localNetworkPermissionRequired    "Local Network permission is required."
//   noSoftwareMuteHandlerConfigured   "No software mute handler is configured."
//
// A message follows its fixed text unchanged, also when empty ("Connection failed: "). The error name
// of a server error never appears in the text.
//
// Thrown as an exception by the package's asynchronous operations and also a plain value: copies are
// independent, two errors are equal when case and payload are equal. Any thread.

#include "Vossamar/IncomingEvent.h"

#include <QString>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>

namespace Vossamar {

class ConversationError : public std::exception {
public:
    enum class Kind {
        connectionFailed,
        authenticationFailed,
        microphoneToggleFailed,
        serverError,
        notConnected,
        alreadyActive,
        agentTimeout,
        localNetworkPermissionRequired,
        noSoftwareMuteHandlerConfigured,
    };

    static ConversationError connectionFailed(QString message);
    static ConversationError authenticationFailed(QString message);
    static ConversationError microphoneToggleFailed(QString message);
    static ConversationError serverError(ErrorEvent event);
    static ConversationError notConnected();
    static ConversationError alreadyActive();
    static ConversationError agentTimeout();
    static ConversationError localNetworkPermissionRequired();
    static ConversationError noSoftwareMuteHandlerConfigured();

    // From any other error: its description (what(), read as UTF-8) becomes the message.
    static ConversationError connectionFailed(const std::exception& other);
    static ConversationError microphoneToggleFailed(const std::exception& other);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The message of the three text cases; empty otherwise.
    [[nodiscard]] const QString& message() const { return m_message; }
    // The service's error event of serverError; absent otherwise.
    [[nodiscard]] const std::optional<ErrorEvent>& serverEvent() const { return m_serverEvent; }

    [[nodiscard]] QString errorDescription() const;
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const ConversationError& a, const ConversationError& b) {
        return a.m_kind == b.m_kind && a.m_message == b.m_message && a.m_serverEvent == b.m_serverEvent;
    }

private:
    ConversationError(Kind kind, QString message, std::optional<ErrorEvent> serverEvent);

    Kind m_kind;
    QString m_message;
    std::optional<ErrorEvent> m_serverEvent;
    std::string m_what; // errorDescription() in UTF-8, kept for what()
};

void PrintTo(const ConversationError& error, std::ostream* os);

} // namespace Vossamar
