#pragma once
// The token service turns a voice conversation's authentication source into what the media room needs
// to join the agent's room: the server address and a participant token.
//
//   public agent id       GET <token address>?agent_id=<id>&source=cpp&version=3.4.0[&environment=<env>]
//                         200 {"token": "<non-empty string>", …}  → the token
//                         401                                    → TokenError::authenticationFailed
//                         any other status (201 and 204 too)     → TokenError::httpError(status)
//   conversation token    used as given (also when empty); no request
//   token provider        awaited once; its string is the token, used as given
//   signed address        fails: signed addresses serve text-only conversations only
//
// The token address is the configured apiEndpoint (the complete address; any query in it is replaced by
// the items above) or the hosted service's default. Because the answer is a credential, the address must
// be https, or plain http to a loopback host (tests); anything else is refused as an invalid URL. The
// server address is the configured websocketURL or the hosted service's default media room server.
//
// What reaches the caller of fetchConnectionDetails is always a ConversationError:
//   a ConversationError                  unchanged
//   a TokenError                         authenticationFailed(its errorDescription())
//   a CancellationError                  unchanged (the start was cancelled)
//   any other failure (transport, the    connectionFailed(its description)
//   provider's own error)
// There is no retry and nothing is cached.
//
// Threads: main thread (the request runs on the main thread's event loop). The service holds immutable
// values and a network access manager it does not own; the token services of several conversations may
// run at the same time. The request's 60 s time-out runs on the injected clock.

#include "Platform/Clock/Clock.h"
#include "Vossamar/Logger.h"
#include "Vossamar/VossamarConfiguration.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace Vossamar {

// The failures of the token request. Thrown; also a plain value (compares by case and status).
class TokenError : public std::exception {
public:
    enum class Kind { httpError, invalidURL, invalidResponse, authenticationFailed, invalidTokenResponse };

    static TokenError httpError(int status) { return TokenError(Kind::httpError, status); }
    static TokenError invalidURL() { return TokenError(Kind::invalidURL); }
    static TokenError invalidResponse() { return TokenError(Kind::invalidResponse); }
    static TokenError authenticationFailed() { return TokenError(Kind::authenticationFailed); }
    static TokenError invalidTokenResponse() { return TokenError(Kind::invalidTokenResponse); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int status() const { return m_status; } // httpError only, else 0

    //   httpError(s)            "HTTP error: " + s in decimal
    //   invalidURL              "Invalid URL for token request"
    //   invalidResponse         "Invalid response from server"
    //   authenticationFailed    "Authentication failed - agent may be private. For private agents, use a
    //                            conversation token from your backend instead of connecting directly."
    //   invalidTokenResponse    "Invalid token in response"
    [[nodiscard]] QString errorDescription() const;
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const TokenError& a, const TokenError& b) {
        return a.m_kind == b.m_kind && a.m_status == b.m_status;
    }

private:
    explicit TokenError(Kind kind, int status = 0);
    Kind m_kind;
    int m_status;
    std::string m_what;
};

void PrintTo(const TokenError& error, std::ostream* os);

class TokenService;

// The interface the voice transport holds its token service by.
class TokenServicing {
public:
    // The result: where to join and with what.
    struct ConnectionDetails {
        QString serverUrl;        // the media room server (a secure web socket address)
        QString roomName;         // always empty
        QString participantName;  // always empty
        QString participantToken; // the token the room is joined with: a secret, never logged

        // {"serverUrl": …, "roomName": …, "participantName": …, "participantToken": …}; all four are
        // required strings when decoding, which throws JSONReadError otherwise.
        [[nodiscard]] QByteArray toJson() const;
        [[nodiscard]] static ConnectionDetails fromJson(QByteArrayView json);

        friend bool operator==(const ConnectionDetails&, const ConnectionDetails&) = default;
    };

    virtual ~TokenServicing() = default;
    // Throws ConversationError or CancellationError, as in the table at the top.
    virtual QCoro::Task<ConnectionDetails> fetchConnectionDetails(VossamarConfiguration configuration) = 0;
    // Ends the token requests under way: each of their fetches fails with CancellationError on a later
    // turn of the main thread. A token provider being awaited is not stopped. The voice transport calls
    // it when it disconnects (its conversation ended). The default does nothing.
    virtual void cancelRequests() {}
};

class TokenService final : public TokenServicing {
public:
    struct Configuration {
        std::optional<QString> apiEndpoint;  // the complete token address; absent: the service default
        std::optional<QString> websocketURL; // the media room server; absent: the service default
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    static constexpr std::chrono::seconds kRequestTimeout{60};

    // `network` must outlive the service and live on the main thread. `logger` receives the line that
    // says why a token address was refused.
    TokenService(Configuration configuration, QNetworkAccessManager& network, Platform::Clock& clock,
                 std::shared_ptr<const Logging> logger);

    [[nodiscard]] const Configuration& configuration() const { return m_configuration; }

    QCoro::Task<ConnectionDetails> fetchConnectionDetails(VossamarConfiguration configuration) override;
    // Aborts the token requests under way (on a later turn); their fetches fail with CancellationError.
    void cancelRequests() override;

    // One GET of the token address for a public agent. Throws TokenError, a std::exception whose
    // what() describes a transport failure ("The request timed out", "Connection refused", …), or
    // CancellationError after cancelRequests().
    QCoro::Task<QString> fetchToken(QString agentId, std::optional<QString> environment);

private:
    struct Request; // a token request under way

    std::vector<std::weak_ptr<Request>> m_requests;
    Configuration m_configuration;
    QNetworkAccessManager& m_network;
    Platform::Clock& m_clock;
    std::shared_ptr<const Logging> m_logger;
};

using ConnectionDetails = TokenServicing::ConnectionDetails;

void PrintTo(const ConnectionDetails& details, std::ostream* os);

} // namespace Vossamar
