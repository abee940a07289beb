#pragma once
// Scripted stand-ins for the conversation's two transports. They behave as the real ones do towards
// their owner (disconnect clears the callbacks first; send and mute need an open room or socket; the
// callbacks are told only while set) and let a test play the agent's side: deliver events, speaking
// changes and departures, hold or fail sends, mutes, starts and disconnects, and read what was sent.
//
// Ownership: owned by a ScriptedDependencies (or the test). Threads: main thread only; reports are
// made synchronously from the calling test, and the Conversation moves them on as it would from a
// transport thread.

#include "Vossamar/ConnectionManaging.h"
#include "testing/vossamar/Gate.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <exception>

namespace tavrin::testing {

template <class Interface> class ScriptedTransportBase : public Interface {
public:
    // Whether a room or socket is open: set by the scripted start, cleared by disconnect().
    bool connected = false;
    // Every message handed to send() while connected, in order (also one whose send then fails).
    QList<QByteArray> sentBytes;
    int disconnectCount = 0;

    // Sends wait here after the bytes were taken (the part that is "on the wire").
    Gate sendGate;
    // Thrown by the next send after its gate, once.
    std::exception_ptr nextSendError;
    // disconnect() waits here after it cleared the callbacks and closed the connection.
    Gate disconnectGate;

    // The sent messages as JSON objects.
    [[nodiscard]] QList<QJsonObject> sentEvents() const;

    // The agent's side. Each does nothing while the matching callback is clear, as a real transport
    // reports nothing after its disconnect.
    void deliver(const Vossamar::IncomingEvent& event) {
        if (this->onEventReceived)
            this->onEventReceived(event);
    }
    void reportDisconnected() {
        if (this->onDisconnected)
            this->onDisconnected();
    }

    QCoro::Task<void> send(QByteArray bytes) override;
    QCoro::Task<void> disconnect() override;

protected:
    virtual void closeConnection() { connected = false; }
};

class ScriptedVoiceTransport final : public ScriptedTransportBase<Vossamar::WebRTCConnectionManaging> {
public:
    // The local microphone track's enabled state while connected.
    bool microphoneEnabled = false;
    // Every mute wish handed to setMuted() while connected.
    QList<bool> muteRequests;
    Gate muteGate;
    // Thrown by the next setMuted after its gate, once; the microphone then stays as it was.
    std::exception_ptr nextMuteError;
    // How many times the Conversation asked for each audio track.
    mutable int localTrackRequests = 0;
    mutable int remoteTrackRequests = 0;

    // Joins the room, as the voice startup sequence does.
    void join(bool withMicrophone) {
        connected = true;
        microphoneEnabled = withMicrophone;
    }
    void reportSpeaking(bool speaking) {
        if (onRemoteSpeakingChanged)
            onRemoteSpeakingChanged(speaking);
    }

    QCoro::Task<void> setMuted(bool muted) override;
    [[nodiscard]] bool isMicrophoneEnabled() const override { return connected && microphoneEnabled; }
    // The scripted room has no media: both tracks are always absent.
    [[nodiscard]] std::shared_ptr<Platform::LocalAudioTrack> localAudioTrack() const override;
    [[nodiscard]] std::shared_ptr<Platform::RemoteAudioTrack> remoteAudioTrack() const override;

protected:
    void closeConnection() override;
};

class ScriptedTextTransport final : public ScriptedTransportBase<Vossamar::WebSocketConnectionManaging> {
public:
    int startCount = 0;
    std::optional<Vossamar::VossamarConfiguration> lastConfiguration;
    // Starts wait here before they open the socket.
    Gate startGate;
    // Thrown by the next start after its gate, once (a StartupFailure, a CancellationError, anything).
    std::exception_ptr nextStartError;

    // Opens the socket and returns the configuration's agent id with a total of 0 s and one
    // initiation attempt.
    QCoro::Task<Vossamar::StartupResult> startConversation(Vossamar::VossamarConfiguration configuration,
                                                           Vossamar::ConversationOptions options) override;
};

extern template class ScriptedTransportBase<Vossamar::WebRTCConnectionManaging>;
extern template class ScriptedTransportBase<Vossamar::WebSocketConnectionManaging>;

} // namespace tavrin::testing
