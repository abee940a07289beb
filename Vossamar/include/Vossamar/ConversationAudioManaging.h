#pragma once
// The audio adapter of a voice conversation: the Conversation's view of the media room client's shared
// audio manager (input devices, speech-activity handler, software mute gate). The dependency provider
// makes one per Conversation, on demand; the Conversation owns it and keeps it for its whole life.
//
// Threads: main thread only, callbacks included.

#include "Platform/MediaRoom/MediaRoomTypes.h"
#include "Vossamar/ConversationConfig.h"

#include <QList>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace Vossamar {

class ConversationAudioManaging {
public:
    virtual ~ConversationAudioManaging() = default;

    // Set by the Conversation, which mirrors the values into its published audioDevices and
    // selectedAudioDeviceID.
    std::function<void(const QList<Platform::AudioDevice>&)> onDevicesChanged;
    std::function<void(const QString& deviceId)> onSelectedDeviceChanged;

    // The input devices and the selected device's identifier, as last read.
    [[nodiscard]] virtual QList<Platform::AudioDevice> audioDevices() const = 0;
    [[nodiscard]] virtual QString selectedAudioDeviceID() const = 0;

    // Applies the options' audio settings, installs the speech-activity handler and, when the options
    // ask for it, the software mute gate. Never throws: failures are logged.
    virtual QCoro::Task<void> apply(ConversationOptions options) = 0;

    // Puts back the speech-activity handler that was installed before this adapter's own.
    virtual void uninstallSpeechActivityHandler() = 0;

    // Whether a software mute gate is installed, and its switch (only while one is installed). Muting
    // through the gate keeps the microphone track enabled and replaces the captured audio by silence.
    [[nodiscard]] virtual bool hasSoftwareMute() const = 0;
    virtual void setSoftwareMuted(bool muted) = 0;

    // Clears the shared audio manager's capture hook and drops the gate, if any.
    virtual void removeSoftwareMute() = 0;
};

} // namespace Vossamar
