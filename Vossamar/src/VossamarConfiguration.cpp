/*
 * Builds configurations for the four ways to authenticate and reads the agent id back from them.
 * The choice is held in authSource, and the token service later branches on it. Only the signed
 * URL is checked while building; the other values are stored as given.
 */
#include "Vossamar/VossamarConfiguration.h"

#include "Vossamar/ConversationError.h"

#include <QUrl>
#include <QUrlQuery>

namespace Vossamar {

// A conversation token and a token provider carry no agent id, so both give "unknown".
QString VossamarConfiguration::agentId() const {
    if (const auto* agent = std::get_if<PublicAgentId>(&authSource))
        return agent->agentId;
    if (const auto* signedUrl = std::get_if<SignedWebSocketURL>(&authSource))
        return signedUrl->agentId;
    return QStringLiteral("unknown");
}

VossamarConfiguration VossamarConfiguration::fromPublicAgentId(QString agentId, QString participantName,
                                                               std::optional<QString> environment) {
    return {PublicAgentId{std::move(agentId)}, std::move(participantName), std::move(environment)};
}

VossamarConfiguration VossamarConfiguration::fromConversationToken(QString token, QString participantName,
                                                                   std::optional<QString> environment) {
    return {ConversationToken{std::move(token)}, std::move(participantName), std::move(environment)};
}

// An empty provider is accepted here and is refused when the token is fetched.
VossamarConfiguration VossamarConfiguration::fromTokenProvider(std::function<QCoro::Task<QString>()> provider,
                                                               QString participantName,
                                                               std::optional<QString> environment) {
    return {CustomTokenProvider{std::move(provider)}, std::move(participantName), std::move(environment)};
}

VossamarConfiguration VossamarConfiguration::fromSignedURL(const QString& url, QString participantName) {
    const auto missing = [] {
        return ConversationError::authenticationFailed(
            QStringLiteral("Signed WebSocket URL is missing the agent_id query parameter."));
    };
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        throw missing();
    // Values are percent-decoded: agent_id=a%201 gives "a 1".
    const auto items = QUrlQuery(parsed).queryItems(QUrl::FullyDecoded);
    const auto agentItem = std::find_if(items.cbegin(), items.cend(), [](const auto& item) {
        return item.first == QLatin1String("agent_id");
    });
    // The first agent_id decides: in "?agent_id=&agent_id=b" it is empty, so the URL is refused
    // although a second one follows.
    if (agentItem == items.cend() || agentItem->second.isEmpty())
        throw missing();
    // The URL is kept exactly as passed in, not rebuilt from the parsed form, and no environment
    // is set.
    return {SignedWebSocketURL{url, agentItem->second}, std::move(participantName), std::nullopt};
}

} // namespace Vossamar
