#pragma once
// Value types of the real-time media room client that callers configure before a room exists: the
// microphone mute mode of the audio manager, the speech-activity notice for a muted microphone, the
// input devices the audio manager lists, and the ICE settings of a connection. The room itself (connect,
// participants, data packets, tracks, the audio manager) builds on these.
//
// Plain values: any thread may copy and compare them.

#include <QString>
#include <QStringList>
#include <optional>

namespace Platform {

// How the audio manager silences a muted microphone.
enum class MicrophoneMuteMode {
    voiceProcessing, // the platform's voice-processing unit mutes the input
    restart,         // the input is stopped and started again on unmute
    inputMixer,      // the input keeps running; the mixer silences it (fast unmute, speech detection works)
    unknown,
};

// Told while the microphone is muted: the user started or stopped speaking.
enum class SpeechActivityEvent { started, ended };

// WebRTC's ICE transport policy (RTCIceTransportPolicy, W3C WebRTC 1.0 §4.2.5, plus "none").
enum class IceTransportPolicy { none, relay, noHost, all };

// One audio input device of the platform, as the audio manager lists it. The identifier and name are
// the platform's own; nothing here interprets them.
struct AudioDevice {
    QString deviceId;
    QString name;
    bool isDefault = false;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// One ICE server (STUN or TURN). The credential is a secret: never log it.
struct IceServer {
    QStringList urls; // "stun:…", "turn:…", "turns:…"
    std::optional<QString> username;
    std::optional<QString> credential;
    friend bool operator==(const IceServer&, const IceServer&) = default;
};

} // namespace Platform
