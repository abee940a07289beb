#pragma once
// The transport interface of a conversation. A Conversation runs over exactly one transport at a time:
// the media-room transport for voice (WebRTCConnectionManaging) or the web-socket transport for text
// only (WebSocketConnectionManaging). Both carry the same JSON events (Vossamar/IncomingEvent.h in,
// Vossamar/OutgoingEvent.h out) and report to their owner through the three callbacks below.
//
// Ownership: the conversation's dependency provider (Vossamar/ConversationDependencyProvider.h) owns
// one transport of each kind for the life of its Conversation; every start of that Conversation reuses
// them. The Conversation sets the callbacks; the transport never owns its owner.
//
// Calling order for one start: disconnect() (which clears every callback), then the owner sets the
// callbacks, then the transport's start (text: startConversation; voice: the dependency provider's
// startup sequence), then send() and (voice) setMuted() any number of times, and finally disconnect().
//
// Threads:
// - The owner calls every operation and sets every callback on the main thread, and sets the callbacks
//   only after disconnect() has returned and before the next start, while the transport reports
//   nothing. A transport reads the callbacks on its own threads only while it is connected, so the
//   owner's writes and the transport's reads never overlap.
// - The transport may call onEventReceived, onDisconnected, errorHandler and (voice)
//   onRemoteSpeakingChanged from any thread, one call at a time per transport, in the order the reports
//   arrived. The receiver moves the work to the main thread itself and returns at once.
// - The asynchronous operations are awaited on the main thread; they resume their awaiter there.

#include "Vossamar/ConversationConfig.h"
#include "Vossamar/IncomingEvent.h"
#include "Vossamar/OutgoingEvent.h"
#include "Vossamar/StartupTypes.h"
#include "Vossamar/VossamarConfiguration.h"

#include <QByteArray>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Platform {
class LocalAudioTrack;
class RemoteAudioTrack;
} // namespace Platform

namespace Vossamar {

class ConnectionManaging {
public:
    virtual ~ConnectionManaging() = default;

    // Every parsed incoming event (malformed and unknown messages never get here).
    std::function<void(const IncomingEvent&)> onEventReceived;
    // The agent left, the room dropped or the socket failed. May be reported more than once for one
    // departure; the receiver ignores the repeats.
    std::function<void()> onDisconnected;
    // Told of the transport's own failures (connect, send, mute, receive); null when there is no error
    // object. Nothing in the package sets it.
    std::function<void(std::exception_ptr)> errorHandler;

    // Sends the bytes of one serialized outgoing event: one reliable data packet (voice) or one text
    // frame (text). Throws ConnectionManagerError::notConnected when there is no room or socket, or the
    // transport's own send error unchanged.
    virtual QCoro::Task<void> send(QByteArray bytes) = 0;

    // The one way every outgoing event leaves: serializes it (JSONWriteError passes unchanged) and
    // hands the bytes to send(). A ConnectionManagerError of the transport becomes
    // ConversationError::notConnected; any other error passes unchanged.
    QCoro::Task<void> sendEvent(OutgoingEvent event);

    // Clears the callbacks first (nothing is reported to the owner from then on), then closes the room
    // or socket. Never throws; safe when nothing is open and when called repeatedly.
    virtual QCoro::Task<void> disconnect() = 0;
};

// The voice transport's error when a mute change finds no room. Compares by case.
class WebRTCConnectionManagerError : public std::exception {
public:
    enum class Kind { roomUnavailable };

    static WebRTCConnectionManagerError roomUnavailable() { return WebRTCConnectionManagerError(); }

    [[nodiscard]] Kind kind() const { return Kind::roomUnavailable; }
    [[nodiscard]] const char* what() const noexcept override { return "roomUnavailable"; }

    friend bool operator==(const WebRTCConnectionManagerError&, const WebRTCConnectionManagerError&) {
        return true;
    }
};

// The media-room transport. Its connect and agent wait are driven by the dependency provider's voice
// startup sequence; the Conversation uses only what is declared here.
class WebRTCConnectionManaging : public ConnectionManaging {
public:
    // True while at least one remote participant speaks.
    std::function<void(bool speaking)> onRemoteSpeakingChanged;

    // Enables the microphone track when `muted` is false and disables it when true. Throws
    // WebRTCConnectionManagerError::roomUnavailable without a room, or the media room's own error.
    virtual QCoro::Task<void> setMuted(bool muted) = 0;

    // Whether the room's local participant has its microphone enabled; false without a room.
    [[nodiscard]] virtual bool isMicrophoneEnabled() const = 0;

    // The local participant's first audio track, or null (no room, no microphone track).
    [[nodiscard]] virtual std::shared_ptr<Platform::LocalAudioTrack> localAudioTrack() const = 0;
    // The first audio track of the room's first remote participant (the agent, when it is the only
    // one), or null. The room is dropped by disconnect(), so this is null after an end.
    [[nodiscard]] virtual std::shared_ptr<Platform::RemoteAudioTrack> remoteAudioTrack() const = 0;
};

// The web-socket transport of a text-only conversation.
class WebSocketConnectionManaging : public ConnectionManaging {
public:
    // Opens the socket for the configuration, sends the conversation initiation made from the options
    // and starts receiving. Returns the agent id and metrics; throws StartupFailure (step and
    // ConversationError) or CancellationError.
    virtual QCoro::Task<StartupResult> startConversation(VossamarConfiguration configuration,
                                                         ConversationOptions options) = 0;
};

void PrintTo(const WebRTCConnectionManagerError& error, std::ostream* os);

} // namespace Vossamar
