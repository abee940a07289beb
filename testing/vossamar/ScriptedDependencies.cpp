/*
 * Plays the audio adapter and the voice startup of a conversation from values and gates a test has
 * set. Calls are counted before their gate, so a test can see that one is pending, and take effect
 * only after it. A startup that gets past its gate either throws the error set for it or joins the
 * scripted voice room, which is what lets that transport send and mute.
 */
#include "testing/vossamar/ScriptedDependencies.h"

#include "Platform/Clock/Clock.h"
#include "Vossamar/Logger.h"

namespace tavrin::testing {

// Both fields are stored before either callback runs, so a callback that asks the adapter for its
// devices or selection gets the new ones.
void ScriptedAudioManager::changeDevices(QList<Platform::AudioDevice> newDevices, QString newSelected) {
    devices = std::move(newDevices);
    selectedDevice = std::move(newSelected);
    if (onDevicesChanged)
        onDevicesChanged(devices);
    if (onSelectedDeviceChanged)
        onSelectedDeviceChanged(selectedDevice);
}

QCoro::Task<void> ScriptedAudioManager::apply(Vossamar::ConversationOptions options) {
    ++applyCount;
    co_await applyGate.wait();
    // Missing audio configuration and an unset useSoftwareMute both count as false.
    softwareMuteInstalled =
        options.audioConfiguration && options.audioConfiguration->useSoftwareMute.value_or(false);
}

void ScriptedAudioManager::removeSoftwareMute() {
    ++removeSoftwareMuteCount;
    softwareMuteInstalled = false;
    softwareMuted = false;
}

ScriptedDependencies::ScriptedDependencies(Platform::Clock& clock, Vossamar::LogLevel logLevel)
    : m_clock(clock)
    , m_logger(std::make_shared<Vossamar::SDKLogger>(logLevel)) {}

std::unique_ptr<Vossamar::ConversationAudioManaging>
ScriptedDependencies::makeAudioManager(std::shared_ptr<const Vossamar::Logging>) {
    if (!withAudio)
        return nullptr;
    auto manager = std::make_unique<ScriptedAudioManager>();
    manager->devices = initialDevices;
    manager->selectedDevice = initialSelectedDevice;
    // Taken before ownership passes to the caller; the pointer is good only while the returned
    // adapter lives.
    audioManager = manager.get();
    ++audioManagersMade;
    return manager;
}

QCoro::Task<Vossamar::StartupResult>
ScriptedDependencies::runStartupSequence(Vossamar::VossamarConfiguration configuration,
                                         Vossamar::ConversationOptions options,
                                         Vossamar::StartupStatePublisher publish) {
    using Vossamar::ConversationStartupState;
    ++startupRuns;
    lastStartupConfiguration = configuration;
    publish(ConversationStartupState::resolvingToken());
    publish(ConversationStartupState::connectingRoom());
    publish(ConversationStartupState::waitingForAgent(options.startupConfiguration.agentReadyTimeout));
    co_await startupGate.wait();
    // The exchange clears the stored error, so a later run succeeds. A failing run leaves here
    // without joining the room.
    if (auto error = std::exchange(nextStartupError, nullptr))
        std::rethrow_exception(error);
    voice.join(microphoneOnJoin);
    publish(ConversationStartupState::agentReady({0.25, false, false}));
    publish(ConversationStartupState::sendingConversationInit(1));
    // Fixed figures that add up: 0.1 + 0.15 + 0.25 + 0.0 gives the total of 0.5, and agentReady
    // matches the 0.25 published above.
    Vossamar::ConversationStartupMetrics metrics;
    metrics.total = 0.5;
    metrics.tokenFetch = 0.1;
    metrics.roomConnect = 0.15;
    metrics.agentReady = 0.25;
    metrics.conversationInit = 0.0;
    metrics.conversationInitAttempts = 1;
    co_return Vossamar::StartupResult{configuration.agentId(), metrics};
}

} // namespace tavrin::testing
