#pragma once
// LiveKitRoom: one room of the LiveKitClient (see LiveKitClient.h for what it does and checks). The
// machinery of one join (signalling socket, pipeline, the two peer connections and their data channels)
// is a Connection; a reconnect replaces it and keeps the room's participants, tracks and settings.
//
// Threads: main thread, except the audio callbacks of the tracks (streaming threads). Ownership: callers
// hold rooms by shared_ptr; a pending connect keeps its room alive.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/LiveKitSignal.h"
#include "Platform/MediaRoom/Room.h"

#include <QList>
#include <QUrl>
#include <array>
#include <coroutine>
#include <map>
#include <memory>
#include <mutex>

namespace Platform {

class LiveKitAudioManager;

class LiveKitRemoteAudioTrack final : public RemoteAudioTrack {
public:
    static constexpr int kMaxRenderers = 8; // renderers past this many are ignored

    LiveKitRemoteAudioTrack(QString sid, QString name);

    [[nodiscard]] QString sid() const override { return m_sid; }
    [[nodiscard]] QString name() const override { return m_name; }
    void addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override;
    void removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override;
    void setVolume(double volume) override;
    [[nodiscard]] double volume() const override;

    // Streaming thread: hands one decoded buffer to every renderer. Allocates nothing.
    void render(const AudioPcmBuffer& buffer);
    // Told when the volume changes (main thread), so the playback path can follow.
    std::function<void(double volume)> onVolume;

private:
    const QString m_sid;
    const QString m_name;
    mutable std::mutex m_mutex;
    std::array<std::weak_ptr<AudioRenderer>, kMaxRenderers> m_renderers;
    double m_volume = 1.0;
};

class LiveKitRemoteParticipant final : public RemoteParticipant {
public:
    explicit LiveKitRemoteParticipant(QString identity)
        : m_identity(std::move(identity)) {}
    [[nodiscard]] QString identity() const override { return m_identity; }
    [[nodiscard]] QList<std::shared_ptr<Track>> audioTracks() const override;

    [[nodiscard]] QString sid() const;
    // Takes the server's record: new audio tracks get objects, withdrawn ones are dropped, known ones kept.
    void update(const LiveKit::ParticipantInfo& info);
    [[nodiscard]] std::shared_ptr<LiveKitRemoteAudioTrack> track(const QString& sid) const;
    void unpublishAll();

private:
    const QString m_identity;
    mutable std::mutex m_mutex;
    QString m_sid;
    QList<std::shared_ptr<LiveKitRemoteAudioTrack>> m_tracks;
};

class LiveKitLocalParticipant;
class LiveKitLocalAudioTrack;

class LiveKitRoom final : public Room, public std::enable_shared_from_this<LiveKitRoom> {
public:
    LiveKitRoom(RoomOptions options, Clock& clock, std::shared_ptr<LiveKitAudioManager> audio);
    ~LiveKitRoom() override;

    [[nodiscard]] const RoomOptions& options() const override { return m_options; }
    void addObserver(const std::shared_ptr<RoomObserver>& observer) override;
    void removeObserver(const std::shared_ptr<RoomObserver>& observer) override;
    QCoro::Task<void> connect(QString url, QString token, std::optional<ConnectOptions> options) override;
    QCoro::Task<void> disconnect() override;
    [[nodiscard]] ConnectionState connectionState() const override { return m_state; }
    [[nodiscard]] std::shared_ptr<LocalParticipant> localParticipant() const override;
    [[nodiscard]] QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override;

    // For the local participant.
    QCoro::Task<void> publish(QByteArray data, DataPublishOptions options);
    QCoro::Task<void> switchMicrophone(bool enabled);

    struct Connection;

private:
    struct Waiter;

    void startConnection();
    void handle(const LiveKit::SignalResponse& response);
    // Audio.
    void ensurePlayback(Connection& connection);
    void matchIncoming();
    QCoro::Task<void> publishMicrophone();
    QCoro::Task<void> republishMicrophone();
    void applyMicrophoneMute();
    void joined(const LiveKit::JoinResponse& join);
    void updateParticipants(const QList<LiveKit::ParticipantInfo>& participants, bool fromJoin);
    void updateRemotes(const QList<LiveKit::ParticipantInfo>& participants, bool fromJoin);
    void updateSpeakers(const QList<LiveKit::SpeakerInfo>& speakers);
    void dataArrived(const QByteArray& bytes);
    void negotiatePublisher();
    void answerSubscriber(const QString& offer);
    void checkReady();
    void lost(const QString& reason);
    void scheduleReconnect();
    void finish(const QString& reason);
    void resolveConnect(std::optional<QString> error);
    void setState(ConnectionState state);
    void post(std::function<void(RoomObserver&, Room&)> event);
    [[nodiscard]] bool sendPacket(const QByteArray& data, const DataPublishOptions& options);

    const RoomOptions m_options;
    Clock& m_clock;
    std::shared_ptr<LiveKitAudioManager> m_audio;
    QList<std::weak_ptr<RoomObserver>> m_observers;
    ConnectionState m_state = ConnectionState::disconnected;
    std::shared_ptr<LiveKitLocalParticipant> m_local;
    std::map<QString, std::shared_ptr<LiveKitRemoteParticipant>> m_remotes; // by identity
    std::map<QString, float> m_speaking;                                    // participant sid -> level

    QUrl m_url;
    QString m_token; // a secret: never logged
    ConnectOptions m_connectOptions;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QObject> m_timers; // guard of the room's scheduled calls
    ScheduledCall m_readyTimer;
    ScheduledCall m_reconnectTimer;
    int m_reconnectAttempt = 0;
    std::shared_ptr<Waiter> m_connectWaiter;
    // The microphone track while published (kept through reconnects), and whether it is muted.
    std::shared_ptr<LiveKitLocalAudioTrack> m_microphone;
    bool m_microphoneMuted = false;
    QList<std::pair<QByteArray, DataPublishOptions>> m_waitingPackets; // reliable packets while reconnecting
};

} // namespace Platform
