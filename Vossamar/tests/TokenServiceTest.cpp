// The token service against the stand-in's token endpoint, over real HTTP on loopback.

#include "Vossamar/TokenService.h"

#include "NetworkAccess.h"
#include "Platform/Clock/ManualClock.h"
#include "Platform/SystemLog/SystemLog.h"
#include "QtPrinters.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/Errors.h"
#include "testing/AwaitTask.h"
#include "testing/HostedAgentStandIn.h"

#include <QTcpServer>
#include <gtest/gtest.h>

namespace Vossamar {
namespace {

using tavrin::testing::awaitTask;
using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::HttpReply;

const QString kPrivateAgent = QStringLiteral(
    "Authentication failed - agent may be private. For private agents, use a conversation token "
    "from your backend instead of connecting directly.");

class TokenServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standIn.listen()); }

    TokenService service(TokenService::Configuration configuration) {
        return TokenService(std::move(configuration), sharedNetworkAccessManager(), clock, logger);
    }
    TokenService service() { return service({.apiEndpoint = standIn.tokenUrl().toString()}); }

    // The ConversationError a fetch fails with.
    ConversationError failure(TokenService& s, const VossamarConfiguration& configuration) {
        try {
            awaitTask(s.fetchConnectionDetails(configuration));
        } catch (const ConversationError& e) {
            return e;
        }
        ADD_FAILURE() << "the fetch did not fail with a ConversationError";
        return ConversationError::notConnected();
    }

    static VossamarConfiguration agent(const QString& id = QStringLiteral("agent-7"),
                                       std::optional<QString> environment = std::nullopt) {
        return VossamarConfiguration::fromPublicAgentId(id, QStringLiteral("user"), std::move(environment));
    }

    HostedAgentStandIn standIn;
    Platform::ManualClock clock;
    Platform::MemorySink sink;
    std::shared_ptr<const Logging> logger = std::make_shared<SDKLogger>(LogLevel::trace);
};

TEST_F(TokenServiceTest, PublicAgentGetsATokenAndTheConfiguredRoomServer) {
    auto s = service(
        {.apiEndpoint = standIn.tokenUrl().toString(), .websocketURL = QStringLiteral("wss://media.test")});
    const ConnectionDetails details = awaitTask(s.fetchConnectionDetails(agent()));
    EXPECT_EQ(details.serverUrl, QStringLiteral("wss://media.test"));
    EXPECT_TRUE(details.roomName.isEmpty());
    EXPECT_TRUE(details.participantName.isEmpty());
    EXPECT_FALSE(details.participantToken.isEmpty());

    ASSERT_EQ(standIn.tokenRequests().size(), 1);
    const auto request = standIn.tokenRequests()[0];
    EXPECT_TRUE(request.body.isEmpty());
    const QList<std::pair<QString, QString>> expected{{QStringLiteral("agent_id"), QStringLiteral("agent-7")},
                                                      {QStringLiteral("source"), QStringLiteral("cpp")},
                                                      {QStringLiteral("version"), QStringLiteral("3.4.0")}};
    EXPECT_EQ(request.query.queryItems(), expected);
}

TEST_F(TokenServiceTest, EnvironmentIsAFourthQueryItemAndAConfiguredQueryIsReplaced) {
    QUrl endpoint = standIn.tokenUrl();
    endpoint.setQuery(QStringLiteral("agent_id=other&debug=1"));
    auto s = service({.apiEndpoint = endpoint.toString()});
    awaitTask(s.fetchConnectionDetails(agent(QStringLiteral("a b&c"), QString())));
    const auto query = standIn.tokenRequests().value(0).query;
    const QList<std::pair<QString, QString>> expected{{QStringLiteral("agent_id"), QStringLiteral("a b&c")},
                                                      {QStringLiteral("source"), QStringLiteral("cpp")},
                                                      {QStringLiteral("version"), QStringLiteral("3.4.0")},
                                                      {QStringLiteral("environment"), QString()}};
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded), expected);
}

TEST_F(TokenServiceTest, EveryAnswerOfTheEndpoint) {
    struct Case {
        const char* name;
        HttpReply reply;
        std::optional<QString> message; // absent: a token comes back
    };
    const QString invalidToken = QStringLiteral("Invalid token in response");
    const Case cases[] = {
        {"200 with a token and other keys", HttpReply::json(R"({"token":"tok-1","expires":30})"),
         std::nullopt},
        {"200 with an empty token", HttpReply::json(R"({"token":""})"), invalidToken},
        {"200 with a number", HttpReply::json(R"({"token":5})"), invalidToken},
        {"200 without a token", HttpReply::json(R"({"access":"tok"})"), invalidToken},
        {"200 with an array", HttpReply::json(R"(["tok"])"), invalidToken},
        {"200 with plain text", HttpReply::text("tok"), invalidToken},
        {"200 with nothing", HttpReply::text(""), invalidToken},
        {"201 is not a success", HttpReply::json(R"({"token":"tok"})", 201),
         QStringLiteral("HTTP error: 201")},
        {"204 is not a success", HttpReply{.status = 204}, QStringLiteral("HTTP error: 204")},
        {"401 is a private agent", HttpReply::json(R"({"detail":"no"})", 401), kPrivateAgent},
        {"403 is only an HTTP error", HttpReply::json("{}", 403), QStringLiteral("HTTP error: 403")},
        {"500", HttpReply::text("oops", 500), QStringLiteral("HTTP error: 500")},
    };
    auto s = service();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.tokenReply = c.reply;
        if (!c.message) {
            EXPECT_EQ(awaitTask(s.fetchConnectionDetails(agent())).participantToken, QStringLiteral("tok-1"));
            continue;
        }
        EXPECT_EQ(failure(s, agent()), ConversationError::authenticationFailed(*c.message));
    }
}

TEST_F(TokenServiceTest, TransportFailuresAreConnectionFailures) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto refused = service({.apiEndpoint = QStringLiteral("http://127.0.0.1:%1/token").arg(port)});
    const ConversationError e = failure(refused, agent());
    EXPECT_EQ(e.kind(), ConversationError::Kind::connectionFailed);
    EXPECT_TRUE(e.message().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << e.message().toStdString();

    standIn.tokenReply = HttpReply{.hold = true};
    auto s = service();
    auto pending = s.fetchConnectionDetails(agent());
    ASSERT_TRUE(standIn.http().waitForRequests(1));
    clock.advanceSeconds(59.9);
    clock.advanceSeconds(0.1);
    try {
        awaitTask(std::move(pending));
        ADD_FAILURE() << "a token arrived";
    } catch (const ConversationError& error) {
        EXPECT_EQ(error, ConversationError::connectionFailed(QStringLiteral("The request timed out")));
    }
}

TEST_F(TokenServiceTest, RefusedTokenAddresses) {
    struct Case {
        const char* name;
        QString endpoint;
    };
    const Case cases[] = {
        {"not a URL", QStringLiteral("http://[::1")},
        {"empty", QString()},
        {"relative", QStringLiteral("v1/token")},
        {"plain http off the machine", QStringLiteral("http://tokens.example/v1/token?key=s3cret")},
        {"another scheme", QStringLiteral("ftp://127.0.0.1/token")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = service({.apiEndpoint = c.endpoint});
        EXPECT_EQ(failure(s, agent()),
                  ConversationError::authenticationFailed(QStringLiteral("Invalid URL for token request")));
    }
    EXPECT_TRUE(standIn.tokenRequests().isEmpty());
    EXPECT_TRUE(sink.contains(QStringLiteral("Refusing a token address that is neither https nor loopback")));
    EXPECT_TRUE(sink.contains(QStringLiteral("http://tokens.example/v1/token?<private>")));
    EXPECT_FALSE(sink.contains(QStringLiteral("s3cret"))) << "an address's query never reaches the log";

    auto localhost = service({.apiEndpoint = QStringLiteral("http://localhost:%1%2")
                                                 .arg(standIn.http().port())
                                                 .arg(standIn.tokenUrl().path())});
    EXPECT_FALSE(awaitTask(localhost.fetchConnectionDetails(agent())).participantToken.isEmpty());
}

TEST_F(TokenServiceTest, GivenTokensAndProvidersAreUsedAsTheyAre) {
    auto s = service();
    EXPECT_EQ(awaitTask(s.fetchConnectionDetails(
                            VossamarConfiguration::fromConversationToken(QString(), QStringLiteral("Ada"))))
                  .participantToken,
              QString());
    int calls = 0;
    const auto provided = VossamarConfiguration::fromTokenProvider(
        [&]() -> QCoro::Task<QString> {
            ++calls;
            co_return QString();
        },
        QStringLiteral("user"));
    const auto details = awaitTask(s.fetchConnectionDetails(provided));
    EXPECT_TRUE(details.participantToken.isEmpty());
    EXPECT_TRUE(details.participantName.isEmpty()) << "the configuration's participant name is not copied";
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(standIn.tokenRequests().isEmpty());
}

QCoro::Task<QString> failWith(std::exception_ptr error) {
    co_await std::suspend_never{};
    std::rethrow_exception(error);
}

TEST_F(TokenServiceTest, WhatAProvidersFailureBecomes) {
    auto s = service();
    struct Case {
        const char* name;
        std::exception_ptr thrown;
        std::optional<ConversationError> expected; // absent: a cancellation
    };
    const Case cases[] = {
        {"a conversation error passes", std::make_exception_ptr(ConversationError::agentTimeout()),
         ConversationError::agentTimeout()},
        {"a token error is an authentication failure", std::make_exception_ptr(TokenError::httpError(418)),
         ConversationError::authenticationFailed(QStringLiteral("HTTP error: 418"))},
        {"anything else is a connection failure", std::make_exception_ptr(std::runtime_error("backend down")),
         ConversationError::connectionFailed(QStringLiteral("backend down"))},
        {"a cancellation stays one", std::make_exception_ptr(CancellationError()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto configuration = VossamarConfiguration::fromTokenProvider(
            [thrown = c.thrown] { return failWith(thrown); }, QStringLiteral("user"));
        if (c.expected)
            EXPECT_EQ(failure(s, configuration), *c.expected);
        else
            EXPECT_THROW(awaitTask(s.fetchConnectionDetails(configuration)), CancellationError);
    }
}

TEST_F(TokenServiceTest, SignedAddressesAreForTextOnly) {
    auto s = service();
    const auto signed_ = VossamarConfiguration::fromSignedURL(
        QStringLiteral("wss://api.example/v1/agents/conversation?agent_id=a1&token=t"),
        QStringLiteral("user"));
    EXPECT_EQ(failure(s, signed_),
              ConversationError::authenticationFailed(
                  QStringLiteral("Signed WebSocket URLs are only supported for text-only conversations.")));
}

TEST_F(TokenServiceTest, DefaultsComeFromTheServiceSettings) {
    {
        const auto addresses = standIn.useAsServiceAddresses();
        auto s = service({});
        const auto details = awaitTask(s.fetchConnectionDetails(agent()));
        EXPECT_EQ(details.serverUrl, standIn.mediaServerUrl());
        EXPECT_EQ(standIn.tokenRequests().size(), 1)
            << "the default token address is the api base's token path";
    }
    const tavrin::testing::ScopedEnv noRoom("TAVRIN_VOSSAMAR_ROOM_URL", std::nullopt);
    auto s = service({});
    const auto details = awaitTask(
        s.fetchConnectionDetails(VossamarConfiguration::fromConversationToken(QStringLiteral("t"), {})));
    EXPECT_EQ(details.serverUrl, QStringLiteral("wss://livekit.vossamar.example"));
}

TEST(ConnectionDetails, JsonUsesTheFieldNamesAndNeedsAllFour) {
    const ConnectionDetails details{QStringLiteral("wss://m"), QString(), QString(), QStringLiteral("t")};
    EXPECT_EQ(ConnectionDetails::fromJson(details.toJson()), details);
    EXPECT_EQ(ConnectionDetails::fromJson(
                  R"({"serverUrl":"a","roomName":"b","participantName":"c","participantToken":"d","x":1})"),
              (ConnectionDetails{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                 QStringLiteral("d")}));
    EXPECT_THROW(
        (void)ConnectionDetails::fromJson(R"({"serverUrl":"a","roomName":"b","participantName":"c"})"),
        JSONReadError);
    EXPECT_THROW((void)ConnectionDetails::fromJson(
                     R"({"serverUrl":"a","roomName":"b","participantName":"c","participantToken":5})"),
                 JSONReadError);
    EXPECT_THROW((void)ConnectionDetails::fromJson("[]"), JSONReadError);
}

TEST(TokenError, Descriptions) {
    EXPECT_EQ(TokenError::httpError(503).errorDescription(), QStringLiteral("HTTP error: 503"));
    EXPECT_EQ(TokenError::invalidURL().errorDescription(), QStringLiteral("Invalid URL for token request"));
    EXPECT_EQ(TokenError::invalidResponse().errorDescription(),
              QStringLiteral("Invalid response from server"));
    EXPECT_EQ(TokenError::authenticationFailed().errorDescription(), kPrivateAgent);
    EXPECT_EQ(TokenError::invalidTokenResponse().errorDescription(),
              QStringLiteral("Invalid token in response"));
    EXPECT_STREQ(TokenError::httpError(503).what(), "HTTP error: 503");
    EXPECT_NE(TokenError::httpError(500), TokenError::httpError(501));
}

} // namespace
} // namespace Vossamar
