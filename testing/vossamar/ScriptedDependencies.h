#pragma once
// ScriptedDependencies: a dependency provider for a Vossamar::Conversation that needs no network, no
// audio device and no real time. It owns a scripted voice and text transport, makes a scripted audio
// adapter, and runs a scripted voice startup that publishes the startup states of a real one, waits at
// a gate the test controls, and then joins the scripted room or fails as told.
//
//   Platform::ManualClock clock;
//   auto dependencies = std::make_unique<ScriptedDependencies>(clock);
//   ScriptedDependencies& agent = *dependencies;       // the Conversation takes ownership
//   Vossamar::Conversation conversation(std::move(dependencies), options);
//
// Threads: main thread only.

#include "Vossamar/ConversationAudioManaging.h"
#include "Vossamar/ConversationDependencyProvider.h"
#include "testing/vossamar/Gate.h"
#include "testing/vossamar/ScriptedTransport.h"

#include <QList>
#include <QString>

namespace Platform {
class Clock;
}

namespace tavrin::testing {

class ScriptedAudioManager final : public Vossamar::ConversationAudioManaging {
public:
    QList<Platform::AudioDevice> devices;
    QString selectedDevice;
    int applyCount = 0;
    int uninstallCount = 0;
    int removeSoftwareMuteCount = 0;
    bool softwareMuteInstalled = false; // as the options' audio configuration asked at the last apply
    bool softwareMuted = false;
    Gate applyGate;

    // The platform's device list changed: the adapter rereads it and reports.
    void changeDevices(QList<Platform::AudioDevice> newDevices, QString newSelected);

    [[nodiscard]] QList<Platform::AudioDevice> audioDevices() const override { return devices; }
    [[nodiscard]] QString selectedAudioDeviceID() const override { return selectedDevice; }
    QCoro::Task<void> apply(Vossamar::ConversationOptions options) override;
    void uninstallSpeechActivityHandler() override { ++uninstallCount; }
    [[nodiscard]] bool hasSoftwareMute() const override { return softwareMuteInstalled; }
    void setSoftwareMuted(bool muted) override { softwareMuted = muted; }
    void removeSoftwareMute() override;
};

class ScriptedDependencies final : public Vossamar::ConversationDependencyProvider {
public:
    explicit ScriptedDependencies(Platform::Clock& clock,
                                  Vossamar::LogLevel logLevel = Vossamar::LogLevel::trace);

    ScriptedVoiceTransport voice;
    ScriptedTextTransport text;

    // Audio adapter: made only when `withAudio`; it starts with these devices.
    bool withAudio = true;
    QList<Platform::AudioDevice> initialDevices{{QStringLiteral("mic-1"), QStringLiteral("Built-in"), true}};
    QString initialSelectedDevice = QStringLiteral("mic-1");
    ScriptedAudioManager* audioManager = nullptr; // the adapter made (owned by the Conversation)
    int audioManagersMade = 0;

    // Voice startup: publishes resolvingToken, connectingRoom and waitingForAgent, waits at
    // `startupGate`, then throws `nextStartupError` (once) or joins the room (microphone as
    // `microphoneOnJoin`), publishes agentReady and sendingConversationInit(1) and succeeds.
    Gate startupGate;
    std::exception_ptr nextStartupError;
    bool microphoneOnJoin = true;
    int startupRuns = 0;
    std::optional<Vossamar::VossamarConfiguration> lastStartupConfiguration;

    [[nodiscard]] std::shared_ptr<const Vossamar::Logging> logger() const override { return m_logger; }
    [[nodiscard]] Platform::Clock& clock() const override { return m_clock; }
    [[nodiscard]] Vossamar::WebRTCConnectionManaging& webRTCConnectionManager() override { return voice; }
    [[nodiscard]] Vossamar::WebSocketConnectionManaging& webSocketConnectionManager() override {
        return text;
    }
    [[nodiscard]] std::unique_ptr<Vossamar::ConversationAudioManaging>
    makeAudioManager(std::shared_ptr<const Vossamar::Logging> logger) override;
    QCoro::Task<Vossamar::StartupResult> runStartupSequence(Vossamar::VossamarConfiguration configuration,
                                                            Vossamar::ConversationOptions options,
                                                            Vossamar::StartupStatePublisher publish) override;

private:
    Platform::Clock& m_clock;
    std::shared_ptr<const Vossamar::Logging> m_logger;
};

} // namespace tavrin::testing
