#pragma once
// The media room client's one shared audio manager: the audio engine behind every room of the process.
// It owns the input devices, the microphone mute mode, voice processing, the speech-activity detector of
// a muted microphone, and the capture post-processing hook through which every captured buffer passes
// before it is encoded and sent.
//
// Ownership: the client owns its audio manager for the life of the process (MediaRoomClient). The hook
// is held strongly until it is replaced or cleared; handlers are plain function objects.
//
// Threads:
// - Settings, device lists and handler assignments: main thread.
// - The device-list handler is called on a thread of the client's choosing; the speech-activity handler
//   on the audio thread. Both must hand main-thread work to the main thread.
// - The capture hook runs on the capture thread (CapturePostProcessor). Replacing or clearing the hook
//   from the main thread waits for a buffer in flight, so a hook that was replaced sees no further
//   buffers once the setter has returned.

#include "Platform/MediaRoom/AudioBuffers.h"
#include "Platform/MediaRoom/MediaRoomTypes.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Platform {

// Sees, and may overwrite in place, every captured microphone buffer. Called on the capture thread,
// one call at a time, in this order: initialize once the format is known, process for each buffer,
// release when capture stops. process() runs in real time: no locks held for long, no allocation, no I/O.
class CapturePostProcessor {
public:
    virtual ~CapturePostProcessor() = default;
    virtual void initialize(double sampleRate, int channelCount) { (void)sampleRate, (void)channelCount; }
    virtual void process(CapturedAudioBuffer& buffer) = 0;
    virtual void release() {}
};

class AudioManager {
public:
    // Takes the audio manager and the event; called on the audio thread while the microphone is muted.
    using SpeechActivityHandler = std::function<void(AudioManager& manager, SpeechActivityEvent event)>;

    virtual ~AudioManager() = default;

    // Throws MediaRoomError when the engine refuses the mode (the previous mode stays).
    virtual void setMicrophoneMuteMode(MicrophoneMuteMode mode) = 0;
    [[nodiscard]] virtual MicrophoneMuteMode microphoneMuteMode() const = 0;

    // Keeps the recording path prepared even while nothing records, so the microphone starts without
    // delay. Throws MediaRoomError when the engine refuses.
    virtual QCoro::Task<void> setRecordingAlwaysPrepared(bool enabled) = 0;
    [[nodiscard]] virtual bool isRecordingAlwaysPrepared() const = 0;

    virtual void setVoiceProcessingBypassed(bool bypassed) = 0;
    [[nodiscard]] virtual bool isVoiceProcessingBypassed() const = 0;
    virtual void setVoiceProcessingAGCEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool isVoiceProcessingAGCEnabled() const = 0;

    [[nodiscard]] virtual QList<AudioDevice> inputDevices() const = 0;
    // The device capture uses now, and the system's default; an empty record when there is none.
    [[nodiscard]] virtual AudioDevice inputDevice() const = 0;
    [[nodiscard]] virtual AudioDevice defaultInputDevice() const = 0;

    // Called whenever the device lists change. An empty function removes the handler.
    virtual void setDeviceUpdateHandler(std::function<void()> handler) = 0;

    [[nodiscard]] virtual SpeechActivityHandler mutedSpeechActivityHandler() const = 0;
    virtual void setMutedSpeechActivityHandler(SpeechActivityHandler handler) = 0;

    // Null clears the hook.
    virtual void setCapturePostProcessor(std::shared_ptr<CapturePostProcessor> processor) = 0;
    [[nodiscard]] virtual std::shared_ptr<CapturePostProcessor> capturePostProcessor() const = 0;
};

} // namespace Platform
