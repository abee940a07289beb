#include "Vossamar/ConversationError.h"

namespace Vossamar {

ConversationError::ConversationError(Kind kind, QString message, std::optional<ErrorEvent> serverEvent)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_serverEvent(std::move(serverEvent)) {
    m_what = errorDescription().toStdString();
}

ConversationError ConversationError::connectionFailed(QString message) {
    return {Kind::connectionFailed, std::move(message), std::nullopt};
}
ConversationError ConversationError::authenticationFailed(QString message) {
    return {Kind::authenticationFailed, std::move(message), std::nullopt};
}
ConversationError ConversationError::microphoneToggleFailed(QString message) {
    return {Kind::microphoneToggleFailed, std::move(message), std::nullopt};
}
ConversationError ConversationError::serverError(ErrorEvent event) {
    return {Kind::serverError, {}, std::move(event)};
}
ConversationError ConversationError::notConnected() {
    return {Kind::notConnected, {}, std::nullopt};
}
ConversationError ConversationError::alreadyActive() {
    return {Kind::alreadyActive, {}, std::nullopt};
}
ConversationError ConversationError::agentTimeout() {
    return {Kind::agentTimeout, {}, std::nullopt};
}
ConversationError ConversationError::localNetworkPermissionRequired() {
    return {Kind::localNetworkPermissionRequired, {}, std::nullopt};
}
ConversationError ConversationError::noSoftwareMuteHandlerConfigured() {
    return {Kind::noSoftwareMuteHandlerConfigured, {}, std::nullopt};
}

ConversationError ConversationError::connectionFailed(const std::exception& other) {
    return connectionFailed(QString::fromUtf8(other.what()));
}
ConversationError ConversationError::microphoneToggleFailed(const std::exception& other) {
    return microphoneToggleFailed(QString::fromUtf8(other.what()));
}

QString ConversationError::errorDescription() const {
    switch (m_kind) {
    case Kind::connectionFailed:
        return QStringLiteral("Connection failed: ") + m_message;
    case Kind::authenticationFailed:
        return QStringLiteral("Authentication failed: ") + m_message;
    case Kind::microphoneToggleFailed:
        return QStringLiteral("Failed to toggle microphone: ") + m_message;
    case Kind::serverError: {
        const ErrorEvent event = m_serverEvent.value_or(ErrorEvent{});
        return QStringLiteral("Server error (") + QString::number(event.code) + QStringLiteral("): ") +
               event.message.value_or(QStringLiteral("unknown"));
    }
    case Kind::notConnected:
        return QStringLiteral("Conversation is not connected.");
    case Kind::alreadyActive:
        return QStringLiteral("Conversation is already active.");
    case Kind::agentTimeout:
        return QStringLiteral("Agent did not join in time.");
    case Kind::localNetworkPermissionRequired:
        return QStringLiteral("Local Network permission is required.");
    case Kind::noSoftwareMuteHandlerConfigured:
        return QStringLiteral("No software mute handler is configured.");
    }
    return {};
}

} // namespace Vossamar
