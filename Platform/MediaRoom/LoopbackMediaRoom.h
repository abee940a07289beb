#pragma once
// The loopback media room: a media server and client inside the process, for tests and stand-ins. The
// code under test joins rooms through a LoopbackMediaClient exactly as through a real client; the test
// (or a stand-in agent) plays the other participants with LoopbackPeer handles on the same server.
//
//     LoopbackMediaServer server;
//     LoopbackMediaClient client(server);
//     MediaRoomClient::setShared(&client);                 // or hand `client` in directly
//     const QString token = server.issueToken(u"room-1"_s, u"user"_s);
//     auto agent = server.join(u"room-1"_s, u"agent-1"_s); // may join before or after the client
//     agent->onData = [](const QByteArray& data, const QString& from) { … };
//     agent->publishData(R"({"type":"ping",…})");
//     agent->setSpeaking(true);
//     agent->leave();
//
// What the server checks on connect: the address must be url(), the token one that issueToken() made
// (it names the room and the identity); refuseConnects makes every connect fail with its text, and
// holdConnects keeps connects pending until releaseConnects(). Everyone in a room sees everyone else:
// clients see peers and other clients as remote participants; peers hear the clients' data packets.
//
// Threads: the server, the peers, the client and its rooms live on the main thread. Room observers are
// called on the main thread or, with Delivery::clientThread, on the client's own delivery thread (as a
// real client would), always queued: never inside the call that caused the event. Renderers and the
// capture hook run on whatever thread calls LoopbackPeer::playAudio / LoopbackAudioManager::capture.
// Ownership: the server owns its rooms' records; it must outlive its clients' rooms and peers. Peers are
// shared with the test; a peer that is dropped leaves its room.

#include "Platform/MediaRoom/MediaRoomClient.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

class LoopbackRoom;
class LoopbackMediaServer;
class LoopbackMediaClient;

// An in-memory audio manager: it keeps the settings it is given, lists the devices a test sets, and runs
// the capture hook over the buffers a test captures.
class LoopbackAudioManager final : public AudioManager {
public:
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

    // --- The test's side ---
    // Replaces the device lists (the current and default devices are looked up by id in `devices`) and
    // calls the device-update handler, on the calling thread.
    void setDevices(QList<AudioDevice> devices, const QString& currentId, const QString& defaultId);
    // The next setMicrophoneMuteMode / setRecordingAlwaysPrepared calls fail with these texts while set.
    std::optional<QString> failMuteMode;
    std::optional<QString> failRecordingPrepared;
    // Runs the capture hook over `buffer` as the capture thread would; call from any thread.
    void capture(CapturedAudioBuffer& buffer);
    // Calls the muted speech-activity handler as the audio thread would; call from any thread.
    void reportSpeechActivity(SpeechActivityEvent event);
    [[nodiscard]] bool hasDeviceUpdateHandler() const;

private:
    mutable std::mutex m_mutex; // guards everything below: the test may capture from another thread
    MicrophoneMuteMode m_muteMode = MicrophoneMuteMode::voiceProcessing;
    bool m_recordingAlwaysPrepared = false;
    bool m_voiceProcessingBypassed = false;
    bool m_voiceProcessingAGCEnabled = true;
    QList<AudioDevice> m_devices;
    QString m_currentId;
    QString m_defaultId;
    std::function<void()> m_deviceUpdateHandler;
    SpeechActivityHandler m_speechActivityHandler;
    std::shared_ptr<CapturePostProcessor> m_processor;
    std::mutex m_captureMutex; // held while a buffer is in the hook, so a replaced hook sees no more
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // seen by a request still pending
};

// One participant played by a test or a stand-in. Main thread.
class LoopbackPeer : public QObject {
    Q_OBJECT
public:
    ~LoopbackPeer() override;

    [[nodiscard]] QString identity() const { return m_identity; }
    [[nodiscard]] QString roomName() const { return m_roomName; }
    [[nodiscard]] bool isPresent() const { return m_present; }

    // One data packet to every client in the room, or to those named in `destinations`.
    void publishData(const QByteArray& data, const std::optional<QString>& topic = std::nullopt,
                     const QStringList& destinations = {});
    // Starts or stops speaking; every client hears the room's new speaker set.
    void setSpeaking(bool speaking);
    // Hands one decoded buffer to the renderers that clients attached to this peer's audio track, on the
    // calling thread (as the client's audio thread would). Does nothing without an audio track.
    void playAudio(const AudioPcmBuffer& buffer);
    // Leaves the room; clients see the participant go. Idempotent.
    void leave();

    // Data packets that clients sent to this peer, in arrival order, with the sender's identity.
    std::function<void(const QByteArray& data, const QString& from)> onData;
    [[nodiscard]] const QList<QByteArray>& received() const { return m_received; }

Q_SIGNALS:
    void dataReceived(const QByteArray& data, const QString& from);
    // A client joined or left this peer's room.
    void clientJoined(const QString& identity);
    void clientLeft(const QString& identity);

private:
    friend class LoopbackMediaServer;
    LoopbackPeer(LoopbackMediaServer& server, QString roomName, QString identity, bool publishesAudio);

    QPointer<LoopbackMediaServer> m_server;
    QString m_roomName;
    QString m_identity;
    bool m_publishesAudio;
    bool m_present = true;
    QList<QByteArray> m_received;
};

class LoopbackMediaServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackMediaServer(QObject* parent = nullptr);
    ~LoopbackMediaServer() override;

    // The address clients connect to: "ws://127.0.0.1/loopback-media/<n>", different for each server.
    [[nodiscard]] QString url() const { return m_url; }

    // A token that admits `identity` to `roomName`. Opaque to clients.
    [[nodiscard]] QString issueToken(const QString& roomName, const QString& identity);

    // Plays a remote participant in `roomName` (created on demand). With `publishesAudio` its audio
    // track is published when it joins. An identity already present joins again as a new participant.
    [[nodiscard]] std::shared_ptr<LoopbackPeer> join(const QString& roomName, const QString& identity,
                                                     bool publishesAudio = true);

    // Everyone present in `roomName` (clients and peers), by identity.
    [[nodiscard]] QStringList identities(const QString& roomName) const;
    // Marks `identity` (a client's or a peer's) as speaking or not; every client hears the new set.
    void setSpeaking(const QString& roomName, const QString& identity, bool speaking);
    // The server ends every client connection in `roomName`: their rooms go to disconnected.
    void dropClients(const QString& roomName);

    // Every connect fails with this text while set.
    std::optional<QString> refuseConnects;
    // While true, connects stay pending until releaseConnects().
    bool holdConnects = false;
    void releaseConnects();

    // What clients published, in order.
    struct Packet {
        QString roomName;
        QString from;
        QByteArray data;
        DataPublishOptions options;
    };
    [[nodiscard]] const QList<Packet>& packets() const { return m_packets; }

Q_SIGNALS:
    void clientConnected(const QString& roomName, const QString& identity);
    void clientDisconnected(const QString& roomName, const QString& identity);
    void packetPublished(const QString& roomName, const QString& from, const QByteArray& data);

private:
    friend class LoopbackRoom;
    friend class LoopbackPeer;

    struct Member {
        QString identity;
        std::weak_ptr<LoopbackRoom> client; // set for a client
        QPointer<LoopbackPeer> peer;        // set for a peer
        bool publishesAudio = false;
    };
    struct ServerRoom {
        QList<Member> members; // in joining order
        QStringList speaking;  // identities, in the order they started
    };
    struct Grant {
        QString roomName;
        QString identity;
    };

    // Called by LoopbackRoom. admit() resolves `done` (on the main thread, never inside the call) with an
    // error text, or with nothing once the client is in the room.
    void admit(const std::shared_ptr<LoopbackRoom>& room, const QString& url, const QString& token,
               std::function<void(std::optional<QString> error)> done);
    // Removes `room` (null: none) and every client room that no longer exists from `roomName`, telling
    // the others.
    void forgetClients(const QString& roomName, const LoopbackRoom* room);
    void routeFromClient(LoopbackRoom& room, const QByteArray& data, const DataPublishOptions& options);
    // Called by LoopbackPeer.
    void routeFromPeer(LoopbackPeer& peer, const QByteArray& data, const std::optional<QString>& topic,
                       const QStringList& destinations);
    void removePeer(LoopbackPeer& peer);
    void playFromPeer(LoopbackPeer& peer, const AudioPcmBuffer& buffer);

    void finishAdmission(const std::weak_ptr<LoopbackRoom>& room, QString url, QString token,
                         std::function<void(std::optional<QString>)> done);
    void announceSpeakers(const QString& roomName);
    [[nodiscard]] QList<std::shared_ptr<LoopbackRoom>> clientsIn(const QString& roomName) const;

    QString m_url;
    std::map<QString, Grant> m_grants; // by token
    std::map<QString, ServerRoom> m_rooms;
    QList<std::function<void()>> m_heldConnects;
    QList<Packet> m_packets;
    int m_nextToken = 1;
};

// What a client's rooms reach of it. A room may outlive its client (a manager may let go of a room that
// is still leaving); the client cuts the link when it goes, and the room then reports nothing more.
struct LoopbackClientLink {
    std::mutex mutex;
    LoopbackMediaClient* client = nullptr;
    QPointer<LoopbackMediaServer> server;
    QObject* delivery = nullptr;
};

class LoopbackMediaClient final : public MediaRoomClient {
public:
    enum class Delivery {
        mainThread,   // observers run on the main thread
        clientThread, // observers run on the client's own delivery thread
    };

    explicit LoopbackMediaClient(LoopbackMediaServer& server, Delivery delivery = Delivery::mainThread);
    ~LoopbackMediaClient() override;

    [[nodiscard]] std::shared_ptr<Room> makeRoom(const RoomOptions& options) override;
    [[nodiscard]] AudioManager& audioManager() override { return m_audio; }
    [[nodiscard]] LoopbackAudioManager& loopbackAudioManager() { return m_audio; }

    // The newest room this client made, while it lives; and how many it made.
    [[nodiscard]] std::shared_ptr<LoopbackRoom> lastRoom() const { return m_lastRoom.lock(); }
    [[nodiscard]] int roomsMade() const { return m_roomsMade; }

    // setMicrophoneEnabled / publishData of this client's rooms fail with these texts while set.
    std::optional<QString> failMicrophone;
    std::optional<QString> failPublish;

private:
    friend class LoopbackRoom;

    LoopbackMediaServer& m_server;
    LoopbackAudioManager m_audio;
    std::unique_ptr<QThread> m_thread;   // the delivery thread, with Delivery::clientThread
    std::unique_ptr<QObject> m_delivery; // the context observers are called in
    std::shared_ptr<LoopbackClientLink> m_link = std::make_shared<LoopbackClientLink>();
    std::weak_ptr<LoopbackRoom> m_lastRoom;
    int m_roomsMade = 0;
};

class LoopbackLocalParticipant;
class LoopbackRemoteParticipant;

// A room of a LoopbackMediaClient. Tests reach it through LoopbackMediaClient::lastRoom() to see what it
// was asked for.
class LoopbackRoom final : public Room, public std::enable_shared_from_this<LoopbackRoom> {
public:
    LoopbackRoom(std::shared_ptr<LoopbackClientLink> link, RoomOptions options);
    ~LoopbackRoom() override;

    [[nodiscard]] const RoomOptions& options() const override { return m_options; }
    void addObserver(const std::shared_ptr<RoomObserver>& observer) override;
    void removeObserver(const std::shared_ptr<RoomObserver>& observer) override;
    QCoro::Task<void> connect(QString url, QString token, std::optional<ConnectOptions> options) override;
    QCoro::Task<void> disconnect() override;
    [[nodiscard]] ConnectionState connectionState() const override;
    [[nodiscard]] std::shared_ptr<LocalParticipant> localParticipant() const override;
    [[nodiscard]] QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override;

    // What the last connect was given.
    struct ConnectRequest {
        QString url;
        QString token;
        std::optional<ConnectOptions> options;
    };
    [[nodiscard]] std::optional<ConnectRequest> lastConnect() const;
    [[nodiscard]] int observerCount() const;
    [[nodiscard]] QString roomName() const;
    [[nodiscard]] QString identity() const;

private:
    friend class LoopbackMediaServer;
    friend class LoopbackMediaClient;
    friend class LoopbackLocalParticipant;

    // Server side (main thread). Each changes the room's state at once and tells observers queued.
    void admitted(const QString& roomName, const QString& identity,
                  const QList<std::pair<QString, bool>>& present); // identity, publishes audio
    void memberJoined(const QString& identity, bool publishesAudio);
    void memberLeft(const QString& identity);
    void dataFrom(const QString& identity, const QByteArray& data, const std::optional<QString>& topic);
    void speakersChanged(const QStringList& identities);
    void dropped();
    void playFrom(const QString& identity, const AudioPcmBuffer& buffer);

    void setState(ConnectionState state);
    // Calls `event` with each live observer, in the delivery context, if this room still lives then.
    void post(std::function<void(RoomObserver&, Room&)> event);
    [[nodiscard]] QCoro::Task<void> publish(QByteArray data, DataPublishOptions options);

    // The client's fault injections, on the main thread; null once the client is gone.
    [[nodiscard]] LoopbackMediaClient* client() const;
    [[nodiscard]] LoopbackMediaServer* server() const;

    std::shared_ptr<LoopbackClientLink> m_link;
    const RoomOptions m_options;
    mutable std::mutex m_mutex; // guards the state below: observers may read it from their thread
    QList<std::weak_ptr<RoomObserver>> m_observers;
    ConnectionState m_state = ConnectionState::disconnected;
    std::shared_ptr<LoopbackLocalParticipant> m_local;
    std::map<QString, std::shared_ptr<LoopbackRemoteParticipant>> m_remotes;
    std::optional<ConnectRequest> m_lastConnect;
    QString m_roomName;
    int m_connectSerial = 0; // a disconnect during a pending connect makes that connect fail
};

} // namespace Platform
