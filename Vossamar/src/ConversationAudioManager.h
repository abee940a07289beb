#pragma once
// ConversationAudioManager: one voice conversation's adapter to the media room client's shared audio
// manager. At creation it reads the input devices, sets the input-mixer mute mode and asks for
// recording to stay prepared; each voice start applies the conversation's audio settings, installs the
// speech-activity handler (remembering the one it replaced) and, when asked, the software mute gate as
// the capture hook; the conversation's teardown puts the earlier handler back and removes the gate.
//
// Failures of the audio manager are logged as warnings and never thrown: the conversation goes on with
// the platform's previous setting.
//
// Ownership: the Conversation owns it (through its dependency provider) for the Conversation's life; it
// holds the shared audio manager by reference (the media room client outlives every conversation). When
// it is destroyed it clears the device-list handler and puts back the earlier speech-activity handler.
//
// Threads: main thread only. Device-list changes reported on other threads are moved to the main
// thread; delayed work that finds the adapter gone does nothing. The speech-activity callbacks and the
// gate's onMutedSpeech reach the caller on the main thread.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/AudioManager.h"
#include "Vossamar/ConversationAudioManaging.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/Logger.h"
#include "Vossamar/SoftwareMuteProcessor.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Vossamar {

class ConversationAudioManager final : public ConversationAudioManaging {
public:
    static constexpr double kMutedSpeechThrottleSeconds = 3.0;

    ConversationAudioManager(std::shared_ptr<const Logging> logger, Platform::AudioManager& audioManager,
                             Platform::Clock& clock);
    ~ConversationAudioManager() override;
    ConversationAudioManager(const ConversationAudioManager&) = delete;
    ConversationAudioManager& operator=(const ConversationAudioManager&) = delete;

    [[nodiscard]] QList<Platform::AudioDevice> audioDevices() const override { return m_audioDevices; }
    [[nodiscard]] QString selectedAudioDeviceID() const override { return m_selectedAudioDeviceID; }

    QCoro::Task<void> apply(ConversationOptions options) override;
    void uninstallSpeechActivityHandler() override;

    [[nodiscard]] bool hasSoftwareMute() const override { return m_softwareMuteProcessor != nullptr; }
    void setSoftwareMuted(bool muted) override;
    void removeSoftwareMute() override;

    // The steps of apply().
    void installSpeechActivityHandler(const ConversationOptions& options);
    void installSoftwareMute(const ConversationOptions& options);
    // Rereads the devices (the selected one is the system default) and reports both.
    void refreshDevices();

    [[nodiscard]] const std::shared_ptr<SoftwareMuteProcessor>& softwareMuteProcessor() const {
        return m_softwareMuteProcessor;
    }

private:
    static QCoro::Task<void> prepareRecording(QPointer<QObject> guard, Platform::AudioManager& audioManager,
                                              std::shared_ptr<const Logging> logger);

    std::shared_ptr<const Logging> m_logger;
    Platform::AudioManager& m_audioManager;
    Platform::Clock& m_clock;
    QList<Platform::AudioDevice> m_audioDevices;
    QString m_selectedAudioDeviceID;
    std::shared_ptr<SoftwareMuteProcessor> m_softwareMuteProcessor;
    Platform::AudioManager::SpeechActivityHandler m_previousSpeechActivityHandler;
    bool m_audioSpeechHandlerInstalled = false;
    // Queued work and the detached recording request run only while this lives.
    std::unique_ptr<QObject> m_life = std::make_unique<QObject>();
};

} // namespace Vossamar
