#pragma once
// VossamarConfiguration: how one conversation authenticates with the hosted agent service. The start
// operations build one per conversation; the token service turns it into the details of a media room,
// and the startup sequences read its agentId().
//
// It holds credentials (a conversation token, a signed address whose query is a credential): never log
// one of them except as a private log field (Vossamar/Logger.h).
//
// Plain value; any thread may copy it. The token provider may be called from any thread.

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

namespace Vossamar {

struct VossamarConfiguration {
    // The id of a public agent; the token is fetched from the token endpoint.
    struct PublicAgentId {
        QString agentId;
    };
    // A conversation token obtained elsewhere (the application's backend), used as given.
    struct ConversationToken {
        QString token;
    };
    // A signed web-socket address for a text-only conversation, with the agent id read from its query.
    struct SignedWebSocketURL {
        QString url; // the whole address as given, query included: what the text transport opens
        QString agentId;
    };
    // The caller's own token source: returns the token, or throws.
    struct CustomTokenProvider {
        std::function<QCoro::Task<QString>()> provider;
    };
    using AuthSource =
        std::variant<PublicAgentId, ConversationToken, SignedWebSocketURL, CustomTokenProvider>;

    AuthSource authSource;
    QString participantName;            // "user" for the start operations; the token service ignores it
    std::optional<QString> environment; // sent as the token request's "environment" query item

    // The agent id for logs and results: the public agent's or the signed address's id, else "unknown".
    [[nodiscard]] QString agentId() const;

    static VossamarConfiguration fromPublicAgentId(QString agentId, QString participantName,
                                                   std::optional<QString> environment = std::nullopt);
    static VossamarConfiguration fromConversationToken(QString token, QString participantName,
                                                       std::optional<QString> environment = std::nullopt);
    static VossamarConfiguration fromTokenProvider(std::function<QCoro::Task<QString>()> provider,
                                                   QString participantName,
                                                   std::optional<QString> environment = std::nullopt);
    // Reads the agent id from the first query item named exactly "agent_id". Throws
    // ConversationError::authenticationFailed("Signed WebSocket URL is missing the agent_id query
    // parameter.") when the address does not parse, has no query items, no such item, or an empty value.
    // No environment.
    static VossamarConfiguration fromSignedURL(const QString& url, QString participantName);
};

} // namespace Vossamar
