// The Conversation's operations besides start and end: sends, tool results, mute and audio tracks.

#include "ConversationSupport.h"
#include "Vossamar/Conversation.h"

namespace Vossamar {

QCoro::Task<void> Conversation::answerPing(qint64) {
    co_return;
}

void Conversation::removePendingToolCall(const QString& toolCallId) {
    QList<ClientToolCallEvent> calls = m_pendingToolCalls.value();
    calls.removeIf([&](const ClientToolCallEvent& call) { return call.toolCallId == toolCallId; });
    publish(m_pendingToolCalls, std::move(calls));
}

WebRTCConnectionManaging* Conversation::activeVoiceTransport() const {
    WebRTCConnectionManaging& voice = m_dependencies->webRTCConnectionManager();
    return m_activeConnectionManager == &voice ? &voice : nullptr;
}

QCoro::Task<void> Conversation::setMicrophoneMuted(bool muted) {
    switch (m_state->kind) {
    case ConversationState::Kind::connecting:
        m_pendingMuteState = muted;
        publish(m_isMuted, muted);
        co_return;
    case ConversationState::Kind::active:
        break;
    default:
        throw ConversationError::notConnected();
    }
    WebRTCConnectionManaging* voice = activeVoiceTransport();
    if (!voice)
        throw ConversationError::notConnected();

    QPointer<Conversation> self(this);
    const Serial serial = m_lifecycleSerial;
    try {
        co_await voice->setMuted(muted);
    } catch (const WebRTCConnectionManagerError&) {
        throw ConversationError::notConnected();
    } catch (const std::exception& e) {
        throw ConversationError::microphoneToggleFailed(e);
    } catch (...) {
        throw ConversationError::microphoneToggleFailed(QStringLiteral("unknown error"));
    }
    // An end while the room switched the track has already set isMuted for good.
    if (!self || serial != m_lifecycleSerial)
        throw ConversationError::notConnected();
    publish(m_isMuted, muted);
    m_pendingMuteState.reset();
}

QCoro::Task<void> Conversation::setMuted(bool muted) {
    if (m_audioManager && m_audioManager->hasSoftwareMute()) {
        m_audioManager->setSoftwareMuted(muted);
        publish(m_isMuted, muted);
        co_return;
    }
    co_await setMicrophoneMuted(muted);
}

QCoro::Task<void> Conversation::toggleMute() {
    co_await setMuted(!m_isMuted.value());
}

std::shared_ptr<Platform::LocalAudioTrack> Conversation::localAudioTrack() const {
    const WebRTCConnectionManaging* voice = activeVoiceTransport();
    return voice ? voice->localAudioTrack() : nullptr;
}

std::shared_ptr<Platform::RemoteAudioTrack> Conversation::remoteAudioTrack() const {
    const WebRTCConnectionManaging* voice = activeVoiceTransport();
    return voice ? voice->remoteAudioTrack() : nullptr;
}

} // namespace Vossamar
