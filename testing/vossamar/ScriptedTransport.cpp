/*
 * Implements the scripted voice and text transports on a shared base that records sends and closes
 * the connection. Each operation checks or records first, then waits at its gate, then throws its
 * one-time error or takes effect, so a test can look at the state in between.
 */
#include "testing/vossamar/ScriptedTransport.h"

#include "Vossamar/Errors.h"

#include <QJsonDocument>

namespace tavrin::testing {

template <class Interface> QList<QJsonObject> ScriptedTransportBase<Interface>::sentEvents() const {
    QList<QJsonObject> events;
    // Bytes that are not a JSON object become an empty object, so entry i here still belongs to
    // entry i of sentBytes.
    for (const QByteArray& bytes : sentBytes)
        events.append(QJsonDocument::fromJson(bytes).object());
    return events;
}

template <class Interface> QCoro::Task<void> ScriptedTransportBase<Interface>::send(QByteArray bytes) {
    // Thrown inside the coroutine, so the caller meets the error when it awaits the task.
    if (!connected)
        throw Vossamar::ConnectionManagerError::notConnected();
    sentBytes.append(bytes);
    co_await sendGate.wait();
    if (auto error = std::exchange(nextSendError, nullptr))
        std::rethrow_exception(error);
}

template <class Interface> QCoro::Task<void> ScriptedTransportBase<Interface>::disconnect() {
    this->onEventReceived = {};
    this->onDisconnected = {};
    this->errorHandler = {};
    // Only the voice interface has this callback; without if constexpr the text instantiation
    // would not compile.
    if constexpr (std::is_base_of_v<Vossamar::WebRTCConnectionManaging, Interface>)
        this->onRemoteSpeakingChanged = {};
    ++disconnectCount;
    // Virtual: the voice transport also switches its microphone off here.
    closeConnection();
    co_await disconnectGate.wait();
}

// The member templates are defined in this source file and the header declares these
// instantiations extern, so an interface not listed here would fail to link.
template class ScriptedTransportBase<Vossamar::WebRTCConnectionManaging>;
template class ScriptedTransportBase<Vossamar::WebSocketConnectionManaging>;

QCoro::Task<void> ScriptedVoiceTransport::setMuted(bool muted) {
    if (!connected)
        throw Vossamar::WebRTCConnectionManagerError::roomUnavailable();
    muteRequests.append(muted);
    co_await muteGate.wait();
    if (auto error = std::exchange(nextMuteError, nullptr))
        std::rethrow_exception(error);
    microphoneEnabled = !muted;
}

std::shared_ptr<Platform::LocalAudioTrack> ScriptedVoiceTransport::localAudioTrack() const {
    ++localTrackRequests;
    return nullptr;
}

std::shared_ptr<Platform::RemoteAudioTrack> ScriptedVoiceTransport::remoteAudioTrack() const {
    ++remoteTrackRequests;
    return nullptr;
}

void ScriptedVoiceTransport::closeConnection() {
    connected = false;
    microphoneEnabled = false;
}

QCoro::Task<Vossamar::StartupResult>
ScriptedTextTransport::startConversation(Vossamar::VossamarConfiguration configuration,
                                         Vossamar::ConversationOptions) {
    ++startCount;
    lastConfiguration = configuration;
    co_await startGate.wait();
    if (auto error = std::exchange(nextStartError, nullptr))
        std::rethrow_exception(error);
    // Set only after the gate and the error check, so send() is still refused while a start is
    // held or after one has failed.
    connected = true;
    Vossamar::ConversationStartupMetrics metrics;
    metrics.total = 0.0;
    metrics.conversationInitAttempts = 1;
    co_return Vossamar::StartupResult{configuration.agentId(), metrics};
}

} // namespace tavrin::testing
