#pragma once
// Dependencies: what one Conversation is built on. Made by the package's start operations, which read
// the package settings (Vossamar::Global) once here: apiEndpoint and websocketUrl go to the token
// service, logLevel to every logger of the conversation. A later Vossamar::configure changes only
// conversations made after it.
//
// It holds the package logger, the voice transport (with its token service) and the text transport,
// makes the audio adapter over the media room client's shared audio manager, and runs the voice startup
// sequence. The platform pieces default to the process's own (Platform::MediaRoomClient::shared(),
// Platform::Clock::shared(), the shared network access manager); tests hand in loopback ones.
//
// Microphone permission: on this platform the microphone may be used when the audio manager lists an
// input device.
//
// Ownership: the Conversation owns its Dependencies; the transports live as long as they do (a running
// startup sequence keeps the voice transport until it ends). The platform pieces are not owned and must
// outlive the Dependencies.
//
// Threads: main thread only; nothing changes after creation.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/MediaRoomClient.h"
#include "VoiceStartup.h"
#include "Vossamar/Configuration.h"
#include "Vossamar/ConversationDependencyProvider.h"
#include "WebRTCConnectionManager.h"
#include "WebSocketConnectionManager.h"

#include <memory>

class QNetworkAccessManager;

namespace Vossamar {

class TokenService;

class Dependencies final : public ConversationDependencyProvider {
public:
    struct PlatformServices {
        Platform::MediaRoomClient* mediaRoomClient = nullptr;    // null: Platform::MediaRoomClient::shared()
        Platform::Clock* clock = nullptr;                        // null: Platform::Clock::shared()
        QNetworkAccessManager* network = nullptr;                // null: the package's shared one
        VoiceStartup::MicrophonePermission microphonePermission; // empty: an input device exists
    };

    // Reads the package settings now.
    Dependencies();
    explicit Dependencies(PlatformServices services);
    // With the given settings instead of the package's.
    Dependencies(const Configuration& configuration, PlatformServices services);

    [[nodiscard]] std::shared_ptr<const Logging> logger() const override { return m_logger; }
    [[nodiscard]] Platform::Clock& clock() const override { return m_clock; }
    [[nodiscard]] WebRTCConnectionManaging& webRTCConnectionManager() override { return *m_webRTC; }
    [[nodiscard]] WebSocketConnectionManaging& webSocketConnectionManager() override { return *m_webSocket; }
    [[nodiscard]] std::unique_ptr<ConversationAudioManaging>
    makeAudioManager(std::shared_ptr<const Logging> logger) override;
    QCoro::Task<StartupResult> runStartupSequence(VossamarConfiguration configuration,
                                                  ConversationOptions options,
                                                  StartupStatePublisher publish) override;

    [[nodiscard]] WebRTCConnectionManager& voiceTransport() { return *m_webRTC; }
    [[nodiscard]] WebSocketConnectionManager& textTransport() { return *m_webSocket; }
    [[nodiscard]] const TokenService& tokenService() const { return *m_tokenService; }
    [[nodiscard]] LogLevel logLevel() const { return m_logLevel; }

private:
    Platform::MediaRoomClient& m_client;
    Platform::Clock& m_clock;
    LogLevel m_logLevel;
    std::shared_ptr<const Logging> m_logger;
    std::shared_ptr<TokenService> m_tokenService;
    std::shared_ptr<WebRTCConnectionManager> m_webRTC;
    std::unique_ptr<WebSocketConnectionManager> m_webSocket;
    VoiceStartup::MicrophonePermission m_microphonePermission;
};

} // namespace Vossamar
