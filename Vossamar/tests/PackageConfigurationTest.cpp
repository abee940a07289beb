// Package-wide settings and the per-conversation authentication.

#include "QtPrinters.h"
#include "Vossamar/Configuration.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/VossamarConfiguration.h"

#include <gtest/gtest.h>

namespace Vossamar {
namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(PackageConfiguration, DefaultsAndVersion) {
    const Configuration& defaults = Configuration::defaults();
    EXPECT_EQ(defaults.apiEndpoint, std::nullopt);
    EXPECT_EQ(defaults.websocketUrl, std::nullopt);
    EXPECT_EQ(defaults.logLevel, LogLevel::warning);
    EXPECT_FALSE(defaults.debugMode);
    EXPECT_EQ(version(), s("3.4.0"));
}

TEST(PackageConfiguration, UpdatingReplacesOnlyTheGivenFields) {
    const Configuration base{QUrl(s("https://tokens.example.net/t")), s("wss://rooms.example.net"),
                             LogLevel::info, false};
    EXPECT_EQ(base.updating({}), base);

    const Configuration debug = base.updating({.debugMode = true});
    EXPECT_EQ(debug.apiEndpoint, base.apiEndpoint);
    EXPECT_EQ(debug.websocketUrl, base.websocketUrl);
    EXPECT_EQ(debug.logLevel, LogLevel::info);
    EXPECT_TRUE(debug.debugMode);

    const Configuration moved =
        base.updating({.websocketUrl = s("wss://other"), .logLevel = LogLevel::trace});
    EXPECT_EQ(moved.websocketUrl, s("wss://other"));
    EXPECT_EQ(moved.logLevel, LogLevel::trace);
    EXPECT_EQ(moved.apiEndpoint, base.apiEndpoint);
}

TEST(PackageConfiguration, ConfigureReplacesTheSharedSettingsWhole) {
    const Configuration before = Global::shared().configuration();
    configure(Configuration{.websocketUrl = s("wss://rooms"), .logLevel = LogLevel::debug});
    EXPECT_EQ(Global::shared().configuration(),
              (Configuration{.websocketUrl = s("wss://rooms"), .logLevel = LogLevel::debug}));
    configure(Configuration{});
    EXPECT_EQ(Global::shared().configuration(), Configuration::defaults());
    configure(before);
}

TEST(VossamarConfiguration, AgentIdOfEachSource) {
    EXPECT_EQ(VossamarConfiguration::fromPublicAgentId(s("agent_1"), s("user")).agentId(), s("agent_1"));
    EXPECT_EQ(VossamarConfiguration::fromConversationToken(s("tok"), s("user"), s("prod")).agentId(),
              s("unknown"));
    const auto provider = VossamarConfiguration::fromTokenProvider(
        []() -> QCoro::Task<QString> { co_return QString(); }, s("user"));
    EXPECT_EQ(provider.agentId(), s("unknown"));
    EXPECT_TRUE(std::holds_alternative<VossamarConfiguration::CustomTokenProvider>(provider.authSource));
    const auto token = VossamarConfiguration::fromConversationToken(s("tok"), s("user"), s("prod"));
    EXPECT_EQ(std::get<VossamarConfiguration::ConversationToken>(token.authSource).token, s("tok"));
    EXPECT_EQ(token.environment, s("prod"));
    EXPECT_EQ(token.participantName, s("user"));
}

TEST(VossamarConfiguration, SignedUrlGivesTheFirstAgentIdAndKeepsTheWholeAddress) {
    const QString url =
        s("wss://api.example.net/v1/agents/conversation?agent_id=abc&conversation_signature=sig");
    const auto config = VossamarConfiguration::fromSignedURL(url, s("user"));
    const auto& source = std::get<VossamarConfiguration::SignedWebSocketURL>(config.authSource);
    EXPECT_EQ(source.url, url);
    EXPECT_EQ(source.agentId, s("abc"));
    EXPECT_EQ(config.agentId(), s("abc"));
    EXPECT_EQ(config.environment, std::nullopt);
    EXPECT_EQ(
        VossamarConfiguration::fromSignedURL(s("wss://h/p?x=1&agent_id=a%20b&agent_id=z"), s("u")).agentId(),
        s("a b"));
}

TEST(VossamarConfiguration, SignedUrlWithoutAUsableAgentIdFails) {
    const ConversationError expected = ConversationError::authenticationFailed(
        s("Signed WebSocket URL is missing the agent_id query parameter."));
    for (const char* url :
         {"wss://h/p?agent_id=", "wss://h/p?Agent_ID=abc", "wss://h/p", "wss://h/p?", "wss://h/p?agent_id",
          "wss://h/p?agent_id=&agent_id=abc", "not a url at all", "wss://h/p?agentid=abc", ""}) {
        SCOPED_TRACE(url);
        try {
            (void)VossamarConfiguration::fromSignedURL(s(url), s("user"));
            ADD_FAILURE() << "accepted";
        } catch (const ConversationError& e) {
            EXPECT_EQ(e, expected);
        }
    }
}

} // namespace
} // namespace Vossamar
