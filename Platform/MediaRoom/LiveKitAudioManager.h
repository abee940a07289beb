#pragma once
// LiveKitAudioManager: the real client's audio manager. It keeps the settings rooms read when they build
// their capture and playback (mute mode, voice processing, recording always prepared), lists the
// PulseAudio input devices through GStreamer's device monitor and reports changes, and holds the capture
// hook and the muted speech-activity handler that the rooms' capture paths call. The monitors of outputs
// are not listed: they record what the computer plays, not the user.
//
// Threads: settings and handler assignments on the main thread; the getters may be read from any thread
// (a mutex guards them). The device-update handler runs on the main thread. processCapture() and
// reportSpeechActivity() run on a capture streaming thread.
// Ownership: the LiveKitClient owns it; rooms hold it by shared_ptr while they capture.

#include "Platform/MediaRoom/AudioManager.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>

typedef struct _GstDeviceMonitor GstDeviceMonitor;

namespace Platform {

class LiveKitAudioManager final : public AudioManager {
public:
    LiveKitAudioManager();
    ~LiveKitAudioManager() override;

    void setMicrophoneMuteMode(MicrophoneMuteMode mode) override;
    [[nodiscard]] MicrophoneMuteMode microphoneMuteMode() const override;
    QCoro::Task<void> setRecordingAlwaysPrepared(bool enabled) override;
    [[nodiscard]] bool isRecordingAlwaysPrepared() const override;
    void setVoiceProcessingBypassed(bool bypassed) override;
    [[nodiscard]] bool isVoiceProcessingBypassed() const override;
    void setVoiceProcessingAGCEnabled(bool enabled) override;
    [[nodiscard]] bool isVoiceProcessingAGCEnabled() const override;
    [[nodiscard]] QList<AudioDevice> inputDevices() const override;
    [[nodiscard]] AudioDevice inputDevice() const override;
    [[nodiscard]] AudioDevice defaultInputDevice() const override;
    void setDeviceUpdateHandler(std::function<void()> handler) override;
    [[nodiscard]] SpeechActivityHandler mutedSpeechActivityHandler() const override;
    void setMutedSpeechActivityHandler(SpeechActivityHandler handler) override;
    void setCapturePostProcessor(std::shared_ptr<CapturePostProcessor> processor) override;
    [[nodiscard]] std::shared_ptr<CapturePostProcessor> capturePostProcessor() const override;

    // --- For the rooms' capture paths (capture thread) ---
    // Runs the hook over one buffer. `initialize` with the format first when the hook or the format is
    // new to this path; allocates nothing. Returns without calling when there is no hook.
    void processCapture(CapturedAudioBuffer& buffer, double sampleRate);
    // Capture stopped: the hook's release().
    void captureStopped();
    void reportSpeechActivity(SpeechActivityEvent event);

private:
    void refreshDevices();

    mutable std::mutex m_mutex; // guards the settings, devices and handlers
    MicrophoneMuteMode m_muteMode = MicrophoneMuteMode::voiceProcessing;
    bool m_recordingAlwaysPrepared = false;
    bool m_voiceProcessingBypassed = false;
    bool m_voiceProcessingAGCEnabled = true;
    QList<AudioDevice> m_devices;
    std::function<void()> m_deviceUpdateHandler;
    SpeechActivityHandler m_speechActivityHandler;

    // The hook: replaced under m_captureMutex, which the capture thread holds while a buffer is in it.
    std::mutex m_captureMutex;
    std::shared_ptr<CapturePostProcessor> m_processor;
    CapturePostProcessor* m_initialized = nullptr; // the hook that saw initialize() for this format
    double m_initializedRate = 0;
    int m_initializedChannels = 0;

    GstDeviceMonitor* m_monitor = nullptr;
    std::unique_ptr<QObject> m_life = std::make_unique<QObject>();
};

} // namespace Platform
