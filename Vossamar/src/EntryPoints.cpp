#include "Dependencies.h"
#include "MainThread.h"
#include "Vossamar/Vossamar.h"

#include <QThread>

namespace Vossamar {

namespace {

// Steps shared by every start: build the options and a fresh set of dependencies (the package settings
// are read here), make the conversation, begin its start, hand it to onConversationCreated and wait for
// the start. A failed or ended start drops the conversation.
QCoro::Task<std::unique_ptr<Conversation>> start(VossamarConfiguration configuration,
                                                 ConversationConfig config) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        co_await resumeOnMainThread();
    ConversationOptions options = config.toOptions();
    auto conversation = std::make_unique<Conversation>(std::make_unique<Dependencies>(), options);
    // The start runs up to its first wait here, so the conversation is connecting when the caller gets
    // it and an end from the caller overtakes the start.
    auto starting = conversation->startConversation(std::move(configuration), std::move(options));
    if (config.onConversationCreated)
        config.onConversationCreated(*conversation);
    co_await starting;
    co_return conversation;
}

// The first four operations: their callback arguments always replace the config's.
ConversationConfig withCallbacks(ConversationConfig config, OnAgentReady onAgentReady,
                                 OnDisconnect onDisconnect) {
    config.onAgentReady = std::move(onAgentReady);
    config.onDisconnect = std::move(onDisconnect);
    return config;
}

const QString kUser = QStringLiteral("user");

} // namespace

QCoro::Task<std::unique_ptr<Conversation>> startConversationWithAgentId(QString agentId,
                                                                        ConversationConfig config,
                                                                        OnAgentReady onAgentReady,
                                                                        OnDisconnect onDisconnect) {
    auto configuration =
        VossamarConfiguration::fromPublicAgentId(std::move(agentId), kUser, config.environment);
    co_return co_await start(
        std::move(configuration),
        withCallbacks(std::move(config), std::move(onAgentReady), std::move(onDisconnect)));
}

QCoro::Task<std::unique_ptr<Conversation>> startConversationWithToken(QString conversationToken,
                                                                      ConversationConfig config,
                                                                      OnAgentReady onAgentReady,
                                                                      OnDisconnect onDisconnect) {
    auto configuration =
        VossamarConfiguration::fromConversationToken(std::move(conversationToken), kUser, config.environment);
    co_return co_await start(
        std::move(configuration),
        withCallbacks(std::move(config), std::move(onAgentReady), std::move(onDisconnect)));
}

QCoro::Task<std::unique_ptr<Conversation>>
startConversationWithTokenProvider(std::function<QCoro::Task<QString>()> tokenProvider,
                                   ConversationConfig config, OnAgentReady onAgentReady,
                                   OnDisconnect onDisconnect) {
    auto configuration =
        VossamarConfiguration::fromTokenProvider(std::move(tokenProvider), kUser, config.environment);
    co_return co_await start(
        std::move(configuration),
        withCallbacks(std::move(config), std::move(onAgentReady), std::move(onDisconnect)));
}

QCoro::Task<std::unique_ptr<Conversation>> startConversationWithSignedURL(QString signedUrl,
                                                                          ConversationConfig config,
                                                                          OnAgentReady onAgentReady,
                                                                          OnDisconnect onDisconnect) {
    auto configuration = VossamarConfiguration::fromSignedURL(signedUrl, kUser);
    ConversationConfig textOnly =
        withCallbacks(std::move(config), std::move(onAgentReady), std::move(onDisconnect));
    textOnly.conversationOverrides = ConversationOverrides{
        .textOnly = true,
        .clientEvents =
            textOnly.conversationOverrides ? textOnly.conversationOverrides->clientEvents : std::nullopt,
    };
    co_return co_await start(std::move(configuration), std::move(textOnly));
}

QCoro::Task<std::unique_ptr<Conversation>>
startConversationWithConfiguration(VossamarConfiguration configuration, ConversationConfig config) {
    co_return co_await start(std::move(configuration), std::move(config));
}

} // namespace Vossamar
