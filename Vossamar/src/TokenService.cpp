/*
 * Turns a configuration into the server address and token that a voice connection needs.
 * fetchConnectionDetails() picks the token source and, for a public agent id, hands over to
 * fetchToken(), which asks the token endpoint over HTTP and reads the token from a JSON reply. A
 * TokenError from that request becomes a ConversationError before it leaves, while a
 * CancellationError passes through unchanged. Running requests are listed in m_requests as weak
 * entries, so cancelRequests() can abort them and the waiting coroutine can learn why its reply
 * ended.
 */
#include "Vossamar/TokenService.h"

#include "Json.h"
#include "Platform/Info/Info.h"
#include "ServiceAddresses.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/Configuration.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/Errors.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <ostream>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace Vossamar {

// ---- TokenError ----------------------------------------------------------------------------------

TokenError::TokenError(Kind kind, int status)
    : m_kind(kind)
    , m_status(status)
    , m_what(errorDescription().toStdString()) {}

// The constructor calls this to fill m_what, so it may read m_kind and m_status but not m_what.
// Status 503 gives "HTTP error: 503".
QString TokenError::errorDescription() const {
    switch (m_kind) {
    case Kind::httpError:
        return QStringLiteral("HTTP error: %1").arg(m_status);
    case Kind::invalidURL:
        return QStringLiteral("Invalid URL for token request");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response from server");
    case Kind::authenticationFailed:
        return QStringLiteral("Authentication failed - agent may be private. For private agents, use a "
                              "conversation token from your backend instead of connecting directly.");
    case Kind::invalidTokenResponse:
        return QStringLiteral("Invalid token in response");
    }
    return {};
}

void PrintTo(const TokenError& error, std::ostream* os) {
    *os << "TokenError(" << error.what() << ")";
}

// ---- ConnectionDetails ---------------------------------------------------------------------------

QByteArray TokenServicing::ConnectionDetails::toJson() const {
    const Json::json value = {
        {"serverUrl", Json::toStdString(serverUrl)},
        {"roomName", Json::toStdString(roomName)},
        {"participantName", Json::toStdString(participantName)},
        {"participantToken", Json::toStdString(participantToken)},
    };
    return Json::write(value);
}

// The reader accepts any kind of top-level value, so a wrong shape is reported by field() with the
// name of the key. The braces evaluate left to right: for {"serverUrl":"a"} the error names
// roomName, and for [] it names serverUrl.
TokenServicing::ConnectionDetails TokenServicing::ConnectionDetails::fromJson(QByteArrayView json) {
    const Json::json value = Json::read(json, Json::TopLevel::anyValue);
    const auto field = [&](const char* key) {
        if (!value.is_object() || !value.contains(key) || !value.at(key).is_string())
            throw JSONReadError(std::string("connection details: \"") + key + "\" must be a string");
        return Json::toQString(value.at(key));
    };
    return {field("serverUrl"), field("roomName"), field("participantName"), field("participantToken")};
}

void PrintTo(const ConnectionDetails& details, std::ostream* os) {
    // The token is a secret: tests print whether one is there, not what it is.
    *os << "ConnectionDetails{serverUrl=" << details.serverUrl.toStdString()
        << ", roomName=" << details.roomName.toStdString()
        << ", participantName=" << details.participantName.toStdString()
        << ", participantToken=" << (details.participantToken.isEmpty() ? "<empty>" : "<set>") << "}";
}

// ---- TokenService --------------------------------------------------------------------------------

struct TokenService::Request {
    // Becomes null when the reply is destroyed, so cancelRequests() can skip it.
    QPointer<QNetworkReply> reply;
    // Set by cancelRequests() and read by fetchToken() after its wait, to tell a cancelled reply
    // from a failed one.
    bool cancelled = false;
};

TokenService::TokenService(Configuration configuration, QNetworkAccessManager& network,
                           Platform::Clock& clock, std::shared_ptr<const Logging> logger)
    : m_configuration(std::move(configuration))
    , m_network(network)
    , m_clock(clock)
    , m_logger(std::move(logger)) {}

QCoro::Task<TokenServicing::ConnectionDetails>
TokenService::fetchConnectionDetails(VossamarConfiguration configuration) {
    // Copied now: the awaits below may outlive nothing of `this` but these values.
    const QString serverUrl =
        m_configuration.websocketURL.value_or(ServiceAddresses::defaultMediaServerAddress());
    QString token;
    try {
        if (const auto* agent =
                std::get_if<VossamarConfiguration::PublicAgentId>(&configuration.authSource)) {
            token = co_await fetchToken(agent->agentId, configuration.environment);
        } else if (const auto* given =
                       std::get_if<VossamarConfiguration::ConversationToken>(&configuration.authSource)) {
            token = given->token;
        } else if (std::holds_alternative<VossamarConfiguration::SignedWebSocketURL>(
                       configuration.authSource)) {
            throw ConversationError::authenticationFailed(
                QStringLiteral("Signed WebSocket URLs are only supported for text-only conversations."));
        } else {
            const auto& custom =
                std::get<VossamarConfiguration::CustomTokenProvider>(configuration.authSource);
            // Calling an empty std::function would throw std::bad_function_call, which the
            // handlers below would report as a failed connection instead of an authentication
            // failure.
            if (!custom.provider)
                throw ConversationError::authenticationFailed(QStringLiteral("No token provider was given"));
            token = co_await custom.provider();
        }
    } catch (const ConversationError&) {
        throw;
    } catch (const CancellationError&) {
        // Kept apart from the wrapping below, so the caller can tell a cancelled request from a
        // failed one.
        throw;
    } catch (const TokenError& e) {
        // A status of 500, for example, reaches the caller as an authentication failure with the
        // text "HTTP error: 500".
        throw ConversationError::authenticationFailed(e.errorDescription());
    } catch (const std::exception& e) {
        throw ConversationError::connectionFailed(e);
    } catch (...) {
        throw ConversationError::connectionFailed(QStringLiteral("Unknown error"));
    }
    co_return ConnectionDetails{serverUrl, QString(), QString(), token};
}

void TokenService::cancelRequests() {
    // The list is emptied before the loop starts. Entries whose fetch has already ended fail to
    // lock and are skipped.
    for (const std::weak_ptr<Request>& entry : std::exchange(m_requests, {})) {
        const std::shared_ptr<Request> request = entry.lock();
        if (!request || !request->reply)
            continue;
        // Set before the abort is queued: if the reply finishes on its own in between, the fetch
        // still ends as cancelled.
        request->cancelled = true;
        // Queued: the fetch resumes on a later turn, never inside the caller (a disconnect in progress).
        QNetworkReply* const reply = request->reply;
        // With the reply as context object, Qt drops the queued call if the reply is destroyed
        // first, so the raw pointer is not used after that.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<QString> TokenService::fetchToken(QString agentId, std::optional<QString> environment) {
    const QString address = m_configuration.apiEndpoint.value_or(ServiceAddresses::defaultTokenAddress());
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw TokenError::invalidURL();
    // Checked before the request is built, so nothing is sent to an address that is refused.
    if (!Platform::Info::mayCarryCredentials(url)) {
        m_logger->warning(QStringLiteral("Refusing a token address that is neither https nor loopback"),
                          {LogField::address(QStringLiteral("address"), url)});
        throw TokenError::invalidURL();
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("agent_id"), agentId);
    query.addQueryItem(QStringLiteral("source"), clientKind());
    query.addQueryItem(QStringLiteral("version"), version());
    if (environment)
        query.addQueryItem(QStringLiteral("environment"), *environment);
    // Replaces the whole query, so parameters already present in a configured endpoint are
    // dropped.
    url.setQuery(query);
    if (!url.isValid())
        throw TokenError::invalidURL();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // The coroutine may be resumed from within the reply's own finished signal. deleteLater() puts
    // the deletion off to the event loop, where a plain delete would destroy the sender during its
    // emission.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    // This frame holds the strong reference and m_requests a weak one, so an entry expires by
    // itself however the fetch ends. Expired entries are swept out here, when the next request is
    // added.
    const auto pending = std::make_shared<Request>(Request{reply.get()});
    std::erase_if(m_requests, [](const std::weak_ptr<Request>& entry) { return entry.expired(); });
    m_requests.push_back(pending);
    bool timedOut = false;
    // abort() makes the reply emit finished, which ends the wait below; the flag then tells this
    // abort from other failures.
    Platform::ScheduledCall timeout =
        m_clock.callAfter(kRequestTimeout, reply.get(), [raw = reply.get(), &timedOut] {
            timedOut = true;
            raw->abort();
        });
    // A signal that has already been emitted would not resume the wait, so a finished reply skips
    // it.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // The callback writes to timedOut in this coroutine's frame, so it must not run once the frame
    // is being left.
    timeout.cancel();
    if (pending->cancelled)
        throw CancellationError();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer came. The time-out is tested first because abort() sets an
    // error on the reply too, and that text would hide the real reason.
    if (!status.isValid()) {
        if (timedOut)
            throw std::runtime_error("The request timed out");
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error(reply->errorString().toStdString());
        throw TokenError::invalidResponse();
    }
    const int code = status.toInt();
    if (code == 401)
        throw TokenError::authenticationFailed();
    // Other success codes are errors as well: 204 gives "HTTP error: 204".
    if (code != 200)
        throw TokenError::httpError(code);

    const QByteArray body = reply->readAll();
    try {
        const Json::json value = Json::read(body, Json::TopLevel::anyValue);
        if (value.is_object() && value.contains("token") && value.at("token").is_string()) {
            // An empty token counts as missing and ends in the same error as unreadable JSON or a
            // token that is not a string.
            QString token = Json::toQString(value.at("token"));
            if (!token.isEmpty())
                co_return token;
        }
    } catch (const JSONReadError&) {
    }
    throw TokenError::invalidTokenResponse();
}

} // namespace Vossamar
