#include "Dependencies.h"

#include "ConversationAudioManager.h"
#include "EventObserver.h"
#include "NetworkAccess.h"
#include "Vossamar/TokenService.h"

namespace Vossamar {

namespace {

TokenService::Configuration tokenSettings(const Configuration& configuration) {
    TokenService::Configuration settings;
    if (configuration.apiEndpoint)
        settings.apiEndpoint = configuration.apiEndpoint->toString(QUrl::FullyEncoded);
    settings.websocketURL = configuration.websocketUrl;
    return settings;
}

} // namespace

Dependencies::Dependencies()
    : Dependencies(PlatformServices{}) {}

Dependencies::Dependencies(PlatformServices services)
    : Dependencies(Global::shared().configuration(), std::move(services)) {}

Dependencies::Dependencies(const Configuration& configuration, PlatformServices services)
    : m_client(services.mediaRoomClient ? *services.mediaRoomClient : Platform::MediaRoomClient::shared())
    , m_clock(services.clock ? *services.clock : Platform::Clock::shared())
    , m_logLevel(configuration.logLevel)
    , m_logger(std::make_shared<SDKLogger>(configuration.logLevel))
    , m_tokenService(std::make_shared<TokenService>(
          tokenSettings(configuration), services.network ? *services.network : sharedNetworkAccessManager(),
          m_clock, std::make_shared<SDKLogger>(configuration.logLevel)))
    , m_webRTC(std::make_shared<WebRTCConnectionManager>(std::make_shared<SDKLogger>(configuration.logLevel),
                                                         m_tokenService, m_client, m_clock))
    , m_webSocket(std::make_unique<WebSocketConnectionManager>(
          std::make_shared<SDKLogger>(configuration.logLevel), m_clock))
    , m_microphonePermission(std::move(services.microphonePermission)) {
    const IncomingEventObserver observer = incomingEventObserver();
    m_webRTC->eventObserver = observer;
    m_webSocket->eventObserver = observer;
    if (!m_microphonePermission) {
        Platform::AudioManager& audio = m_client.audioManager();
        m_microphonePermission = [&audio]() -> QCoro::Task<bool> {
            co_return !audio.inputDevices().isEmpty();
        };
    }
}

std::unique_ptr<ConversationAudioManaging>
Dependencies::makeAudioManager(std::shared_ptr<const Logging> logger) {
    return std::make_unique<ConversationAudioManager>(std::move(logger), m_client.audioManager(), m_clock);
}

QCoro::Task<StartupResult> Dependencies::runStartupSequence(VossamarConfiguration configuration,
                                                            ConversationOptions options,
                                                            StartupStatePublisher publish) {
    return VoiceStartup::run(std::move(configuration), std::move(options), m_webRTC, m_microphonePermission,
                             m_clock, std::move(publish));
}

} // namespace Vossamar
