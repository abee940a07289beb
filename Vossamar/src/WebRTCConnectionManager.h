#pragma once
// WebRTCConnectionManager: the voice transport. It owns the conversation's one media room: makes it with
// fixed audio settings, joins it with the server address and token from the token service, turns the
// microphone on, tells when the agent has joined, hands every data packet of the agent to the event
// parser, reports remote speech and the agent's departure, sends events as reliable data packets, mutes
// the microphone track and leaves the room.
//
// The agent is the participant whose identity begins with "agent" (case-sensitive prefix: "agent",
// "agent-7f3", "agentX" pass; "Agent-1", "my-agent" and an empty identity do not). Only the agent is
// heard: a data packet from any other participant, or from the server itself, is dropped (with a
// warning) before it reaches the parser, so nobody else in the room can speak for the agent or call the
// client's tools.
//
// Refused before anything is sent: a server address that is neither wss nor plain ws to a loopback host,
// since the room is joined with the participant token.
//
// Calling order for one start: disconnect() (clears every callback), the owner sets its callbacks,
// connect(), waitForAgentReady(), then send() / setMuted() any number of times, finally disconnect().
//
// Ownership: one per conversation, held by its Dependencies (and by a running startup sequence). It owns
// the room and both room observers; the room holds the observers weakly. Observers reach the manager
// through a link that disconnect() and the next connect() cut, so a late report of an old room does
// nothing. Destroying the manager leaves its room.
//
// Threads: operations and callback assignments on the main thread; asynchronous ones resume there. The
// room reports on the client's threads: data packets and speaking changes are forwarded on that thread
// (onEventReceived, onRemoteSpeakingChanged); departures and the agent's arrival are moved to the main
// thread first.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/MediaRoomClient.h"
#include "Vossamar/ConnectionManaging.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/Logger.h"
#include "Vossamar/TokenService.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>

namespace Vossamar {

// How an agent wait ended.
struct AgentReadyWaitResult {
    enum class Kind {
        success,   // the agent is in the room
        timedOut,  // the time-out passed first, or the room dropped before the agent came
        cancelled, // the manager was disconnected or connected again while waiting
    };
    Kind kind = Kind::timedOut;
    double elapsed = 0; // seconds from the start of the wait to its end

    friend bool operator==(const AgentReadyWaitResult&, const AgentReadyWaitResult&) = default;
};

void PrintTo(const AgentReadyWaitResult& result, std::ostream* os);

class LiveKitReadinessDelegate;
class LiveKitRoomEventDelegate;

class WebRTCConnectionManager final : public WebRTCConnectionManaging {
public:
    WebRTCConnectionManager(std::shared_ptr<const Logging> logger,
                            std::shared_ptr<TokenServicing> tokenService, Platform::MediaRoomClient& client,
                            Platform::Clock& clock);
    ~WebRTCConnectionManager() override;
    WebRTCConnectionManager(const WebRTCConnectionManager&) = delete;
    WebRTCConnectionManager& operator=(const WebRTCConnectionManager&) = delete;

    // Used by the voice startup sequence, not by this class.
    [[nodiscard]] TokenServicing& tokenService() const { return *m_tokenService; }
    [[nodiscard]] const std::shared_ptr<const Logging>& logger() const { return m_logger; }
    // The room of the current or last connect; null before the first and after disconnect().
    [[nodiscard]] const std::shared_ptr<Platform::Room>& room() const { return m_room; }

    // Joins the room. `microphoneAllowed`: turn the microphone on after joining; `failOnMicrophoneError`:
    // a microphone that cannot be enabled fails the connect with microphoneToggleFailed (else it is
    // logged and the conversation goes on without it). Throws the media room's error unchanged,
    // ConversationError::microphoneToggleFailed, or CancellationError when a disconnect or another
    // connect overtook this one.
    QCoro::Task<void> connect(ConnectionDetails details, bool microphoneAllowed, bool failOnMicrophoneError,
                              LiveKitNetworkConfiguration network);
    // Waits up to `timeoutSeconds` (on the clock) for the agent. Never throws.
    QCoro::Task<AgentReadyWaitResult> waitForAgentReady(double timeoutSeconds);

    QCoro::Task<void> send(QByteArray bytes) override;
    QCoro::Task<void> setMuted(bool muted) override;
    // Also ends the token service's requests under way, so a start fetching its token stops.
    QCoro::Task<void> disconnect() override;

    [[nodiscard]] bool isMicrophoneEnabled() const override;
    [[nodiscard]] std::shared_ptr<Platform::LocalAudioTrack> localAudioTrack() const override;
    // The agent's first audio track; when no participant passes the agent rule, the first remote
    // participant's.
    [[nodiscard]] std::shared_ptr<Platform::RemoteAudioTrack> remoteAudioTrack() const override;

    // The fixed settings every room is made with.
    [[nodiscard]] static Platform::RoomOptions roomOptions();
    // The connect options for a network configuration; none for automatic without custom ICE servers.
    [[nodiscard]] static std::optional<Platform::ConnectOptions>
    connectOptions(const LiveKitNetworkConfiguration& n);
    // The options of every data packet this transport sends: reliable, no topic, no destinations, no name.
    [[nodiscard]] static const Platform::DataPublishOptions& sendOptions();
    [[nodiscard]] static bool isAgentIdentity(const QString& identity);

    // Hears the JSON text of every incoming message that parsed to an event, on the main thread, before
    // onEventReceived's receiver handles it (see Vossamar::setIncomingEventObserver). Set before connecting.
    std::function<void(const QByteArray& json)> eventObserver;

    // Shared with the room observers; cut when they must stop reporting. Guards the callbacks they read.
    struct Link {
        std::mutex mutex;
        WebRTCConnectionManager* manager = nullptr;
    };

private:
    void cutLink();
    void reportError(std::exception_ptr error) const;
    // Awaits `operation`; a failure goes to errorHandler (while this manager lives) and is rethrown.
    QCoro::Task<void> reportingFailure(QCoro::Task<void> operation);

    std::shared_ptr<const Logging> m_logger;
    std::shared_ptr<TokenServicing> m_tokenService;
    Platform::MediaRoomClient& m_client;
    Platform::Clock& m_clock;
    std::shared_ptr<Platform::Room> m_room;
    std::shared_ptr<LiveKitRoomEventDelegate> m_eventDelegate;
    std::shared_ptr<LiveKitReadinessDelegate> m_readinessDelegate;
    std::shared_ptr<Link> m_link;
    // Lets a suspended operation see that the manager is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Vossamar
