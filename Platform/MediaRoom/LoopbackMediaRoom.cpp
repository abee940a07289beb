#include "Platform/MediaRoom/LoopbackMediaRoom.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <coroutine>

namespace Platform {

namespace {

// Resumes the awaiting coroutine on a later turn of the main thread's event loop, so that an operation
// never completes inside the call that started it (as with a real client).
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Suspends until `start`'s completion callback is called (on the main thread, never inside `start`).
template <class T> struct Completion {
    std::function<void(std::function<void(T)>)> start;
    std::optional<T> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        start([this, handle](T value) {
            result = std::move(value);
            handle.resume();
        });
    }
    T await_resume() { return std::move(*result); }
};

std::atomic<int> g_serverCount{0};

} // namespace

// ---- Participants and tracks ---------------------------------------------------------------------

class LoopbackLocalAudioTrack final : public LocalAudioTrack {
public:
    [[nodiscard]] QString sid() const override { return QStringLiteral("TR_local_microphone"); }
    [[nodiscard]] QString name() const override { return QStringLiteral("microphone"); }
};

class LoopbackRemoteAudioTrack final : public RemoteAudioTrack {
public:
    explicit LoopbackRemoteAudioTrack(QString identity)
        : m_identity(std::move(identity)) {}

    [[nodiscard]] QString sid() const override { return QStringLiteral("TR_") + m_identity; }
    [[nodiscard]] QString name() const override { return QStringLiteral("voice"); }

    void addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override {
        std::lock_guard lock(m_mutex);
        prune();
        for (const auto& known : m_renderers)
            if (known.lock() == renderer)
                return;
        m_renderers.push_back(renderer);
    }
    void removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override {
        std::lock_guard lock(m_mutex);
        m_renderers.removeIf([&](const std::weak_ptr<AudioRenderer>& known) {
            const auto strong = known.lock();
            return !strong || strong == renderer;
        });
    }
    void setVolume(double volume) override {
        std::lock_guard lock(m_mutex);
        m_volume = std::clamp(volume, 0.0, 1.0);
    }
    [[nodiscard]] double volume() const override {
        std::lock_guard lock(m_mutex);
        return m_volume;
    }

    void deliver(const AudioPcmBuffer& buffer) {
        QList<std::shared_ptr<AudioRenderer>> renderers;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& known : m_renderers)
                if (auto strong = known.lock())
                    renderers.push_back(std::move(strong));
        }
        for (const auto& renderer : renderers)
            renderer->render(buffer);
    }

private:
    void prune() {
        m_renderers.removeIf([](const std::weak_ptr<AudioRenderer>& known) { return known.expired(); });
    }

    QString m_identity;
    mutable std::mutex m_mutex;
    QList<std::weak_ptr<AudioRenderer>> m_renderers;
    double m_volume = 1.0;
};

class LoopbackRemoteParticipant final : public RemoteParticipant {
public:
    LoopbackRemoteParticipant(QString identity, bool publishesAudio)
        : m_identity(std::move(identity)) {
        if (publishesAudio)
            m_track = std::make_shared<LoopbackRemoteAudioTrack>(m_identity);
    }
    [[nodiscard]] QString identity() const override { return m_identity; }
    [[nodiscard]] QList<std::shared_ptr<Track>> audioTracks() const override {
        std::lock_guard lock(m_mutex);
        if (!m_track)
            return {};
        return {m_track};
    }
    void deliver(const AudioPcmBuffer& buffer) const {
        std::shared_ptr<LoopbackRemoteAudioTrack> track;
        {
            std::lock_guard lock(m_mutex);
            track = m_track;
        }
        if (track)
            track->deliver(buffer);
    }
    // The participant left: its tracks are gone.
    void unpublishAll() {
        std::lock_guard lock(m_mutex);
        m_track.reset();
    }

private:
    const QString m_identity;
    mutable std::mutex m_mutex;
    std::shared_ptr<LoopbackRemoteAudioTrack> m_track;
};

class LoopbackLocalParticipant final : public LocalParticipant {
public:
    explicit LoopbackLocalParticipant(std::weak_ptr<LoopbackRoom> room)
        : m_room(std::move(room)) {}

    [[nodiscard]] QString identity() const override {
        std::lock_guard lock(m_mutex);
        return m_identity;
    }
    [[nodiscard]] QList<std::shared_ptr<Track>> audioTracks() const override {
        std::lock_guard lock(m_mutex);
        if (!m_track)
            return {};
        return {m_track};
    }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override {
        // Read before the turn: the room owns this participant, so `this` is used afterwards only while
        // the room still lives.
        const std::weak_ptr<LoopbackRoom> weakRoom = m_room;
        co_await NextTurn{};
        const auto room = weakRoom.lock();
        if (!room || room->connectionState() != ConnectionState::connected)
            throw MediaRoomError("The room is not connected");
        if (const auto* client = room->client(); client && client->failMicrophone)
            throw MediaRoomError(client->failMicrophone->toStdString());
        std::lock_guard lock(m_mutex);
        if (enabled && !m_track)
            m_track = std::make_shared<LoopbackLocalAudioTrack>();
        m_enabled = enabled;
    }
    [[nodiscard]] bool isMicrophoneEnabled() const override {
        std::lock_guard lock(m_mutex);
        return m_enabled;
    }
    QCoro::Task<void> publishData(QByteArray data, DataPublishOptions options) override {
        const auto room = m_room.lock();
        if (!room)
            throw MediaRoomError("The room is gone");
        co_await room->publish(std::move(data), std::move(options));
    }

    void setIdentity(QString identity) {
        std::lock_guard lock(m_mutex);
        m_identity = std::move(identity);
    }
    // Leaving the room unpublishes the microphone.
    void reset() {
        std::lock_guard lock(m_mutex);
        m_track.reset();
        m_enabled = false;
    }

private:
    std::weak_ptr<LoopbackRoom> m_room;
    mutable std::mutex m_mutex;
    QString m_identity;
    std::shared_ptr<LoopbackLocalAudioTrack> m_track;
    bool m_enabled = false;
};

// ---- Audio manager -------------------------------------------------------------------------------

void LoopbackAudioManager::setMicrophoneMuteMode(MicrophoneMuteMode mode) {
    std::lock_guard lock(m_mutex);
    if (failMuteMode)
        throw MediaRoomError(failMuteMode->toStdString());
    m_muteMode = mode;
}

MicrophoneMuteMode LoopbackAudioManager::microphoneMuteMode() const {
    std::lock_guard lock(m_mutex);
    return m_muteMode;
}

QCoro::Task<void> LoopbackAudioManager::setRecordingAlwaysPrepared(bool enabled) {
    const std::weak_ptr<bool> alive = m_alive;
    co_await NextTurn{};
    if (alive.expired())
        throw MediaRoomError("The audio manager is gone");
    std::lock_guard lock(m_mutex);
    if (failRecordingPrepared)
        throw MediaRoomError(failRecordingPrepared->toStdString());
    m_recordingAlwaysPrepared = enabled;
}

bool LoopbackAudioManager::isRecordingAlwaysPrepared() const {
    std::lock_guard lock(m_mutex);
    return m_recordingAlwaysPrepared;
}

void LoopbackAudioManager::setVoiceProcessingBypassed(bool bypassed) {
    std::lock_guard lock(m_mutex);
    m_voiceProcessingBypassed = bypassed;
}

bool LoopbackAudioManager::isVoiceProcessingBypassed() const {
    std::lock_guard lock(m_mutex);
    return m_voiceProcessingBypassed;
}

void LoopbackAudioManager::setVoiceProcessingAGCEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_voiceProcessingAGCEnabled = enabled;
}

bool LoopbackAudioManager::isVoiceProcessingAGCEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_voiceProcessingAGCEnabled;
}

QList<AudioDevice> LoopbackAudioManager::inputDevices() const {
    std::lock_guard lock(m_mutex);
    return m_devices;
}

namespace {
AudioDevice findDevice(const QList<AudioDevice>& devices, const QString& id) {
    for (const auto& device : devices)
        if (device.deviceId == id)
            return device;
    return {};
}
} // namespace

AudioDevice LoopbackAudioManager::inputDevice() const {
    std::lock_guard lock(m_mutex);
    return findDevice(m_devices, m_currentId);
}

AudioDevice LoopbackAudioManager::defaultInputDevice() const {
    std::lock_guard lock(m_mutex);
    return findDevice(m_devices, m_defaultId);
}

void LoopbackAudioManager::setDeviceUpdateHandler(std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    m_deviceUpdateHandler = std::move(handler);
}

bool LoopbackAudioManager::hasDeviceUpdateHandler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_deviceUpdateHandler);
}

AudioManager::SpeechActivityHandler LoopbackAudioManager::mutedSpeechActivityHandler() const {
    std::lock_guard lock(m_mutex);
    return m_speechActivityHandler;
}

void LoopbackAudioManager::setMutedSpeechActivityHandler(SpeechActivityHandler handler) {
    std::lock_guard lock(m_mutex);
    m_speechActivityHandler = std::move(handler);
}

void LoopbackAudioManager::setCapturePostProcessor(std::shared_ptr<CapturePostProcessor> processor) {
    std::shared_ptr<CapturePostProcessor> previous;
    {
        std::lock_guard capture(m_captureMutex);
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_processor, std::move(processor));
    }
    // The old hook is released outside the locks: its release() may take its own.
    if (previous)
        previous->release();
}

std::shared_ptr<CapturePostProcessor> LoopbackAudioManager::capturePostProcessor() const {
    std::lock_guard lock(m_mutex);
    return m_processor;
}

void LoopbackAudioManager::setDevices(QList<AudioDevice> devices, const QString& currentId,
                                      const QString& defaultId) {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        m_devices = std::move(devices);
        m_currentId = currentId;
        m_defaultId = defaultId;
        handler = m_deviceUpdateHandler;
    }
    if (handler)
        handler();
}

void LoopbackAudioManager::capture(CapturedAudioBuffer& buffer) {
    std::lock_guard capture(m_captureMutex);
    std::shared_ptr<CapturePostProcessor> processor;
    {
        std::lock_guard lock(m_mutex);
        processor = m_processor;
    }
    if (processor)
        processor->process(buffer);
}

void LoopbackAudioManager::reportSpeechActivity(SpeechActivityEvent event) {
    SpeechActivityHandler handler = mutedSpeechActivityHandler();
    if (handler)
        handler(*this, event);
}

// ---- Peer ----------------------------------------------------------------------------------------

LoopbackPeer::LoopbackPeer(LoopbackMediaServer& server, QString roomName, QString identity,
                           bool publishesAudio)
    : m_server(&server)
    , m_roomName(std::move(roomName))
    , m_identity(std::move(identity))
    , m_publishesAudio(publishesAudio) {}

LoopbackPeer::~LoopbackPeer() {
    leave();
}

void LoopbackPeer::publishData(const QByteArray& data, const std::optional<QString>& topic,
                               const QStringList& destinations) {
    if (m_present && m_server)
        m_server->routeFromPeer(*this, data, topic, destinations);
}

void LoopbackPeer::setSpeaking(bool speaking) {
    if (m_present && m_server)
        m_server->setSpeaking(m_roomName, m_identity, speaking);
}

void LoopbackPeer::playAudio(const AudioPcmBuffer& buffer) {
    if (m_present && m_server && m_publishesAudio)
        m_server->playFromPeer(*this, buffer);
}

void LoopbackPeer::leave() {
    if (!std::exchange(m_present, false))
        return;
    if (m_server)
        m_server->removePeer(*this);
}

// ---- Server --------------------------------------------------------------------------------------

LoopbackMediaServer::LoopbackMediaServer(QObject* parent)
    : QObject(parent)
    , m_url(QStringLiteral("ws://127.0.0.1/loopback-media/%1").arg(++g_serverCount)) {}

LoopbackMediaServer::~LoopbackMediaServer() {
    // Pending connects end with an error rather than never.
    m_grants.clear();
    refuseConnects = QStringLiteral("The media server has shut down");
    releaseConnects();
}

QString LoopbackMediaServer::issueToken(const QString& roomName, const QString& identity) {
    const QString token =
        QStringLiteral("loopback.%1.%2").arg(m_url.section(QLatin1Char('/'), -1)).arg(m_nextToken++);
    m_grants[token] = Grant{roomName, identity};
    return token;
}

std::shared_ptr<LoopbackPeer> LoopbackMediaServer::join(const QString& roomName, const QString& identity,
                                                        bool publishesAudio) {
    std::shared_ptr<LoopbackPeer> peer(new LoopbackPeer(*this, roomName, identity, publishesAudio));
    ServerRoom& room = m_rooms[roomName];
    room.members.push_back(Member{identity, {}, peer.get(), publishesAudio});
    for (const auto& client : clientsIn(roomName))
        client->memberJoined(identity, publishesAudio);
    return peer;
}

QStringList LoopbackMediaServer::identities(const QString& roomName) const {
    QStringList out;
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return out;
    for (const auto& member : it->second.members)
        out.push_back(member.identity);
    return out;
}

void LoopbackMediaServer::setSpeaking(const QString& roomName, const QString& identity, bool speaking) {
    ServerRoom& room = m_rooms[roomName];
    const bool was = room.speaking.contains(identity);
    if (was == speaking)
        return;
    if (speaking)
        room.speaking.push_back(identity);
    else
        room.speaking.removeAll(identity);
    announceSpeakers(roomName);
}

void LoopbackMediaServer::announceSpeakers(const QString& roomName) {
    const QStringList speakers = m_rooms[roomName].speaking;
    for (const auto& client : clientsIn(roomName))
        client->speakersChanged(speakers);
}

void LoopbackMediaServer::dropClients(const QString& roomName) {
    for (const auto& client : clientsIn(roomName)) {
        forgetClients(roomName, client.get());
        client->dropped();
    }
}

void LoopbackMediaServer::releaseConnects() {
    const auto held = std::exchange(m_heldConnects, {});
    for (const auto& resume : held)
        resume();
}

void LoopbackMediaServer::admit(const std::shared_ptr<LoopbackRoom>& room, const QString& url,
                                const QString& token, std::function<void(std::optional<QString>)> done) {
    std::weak_ptr<LoopbackRoom> weak = room;
    auto finish = [this, guard = QPointer<LoopbackMediaServer>(this), weak, url, token,
                   done = std::move(done)]() mutable {
        if (!guard) {
            done(QStringLiteral("The media server has shut down"));
            return;
        }
        finishAdmission(weak, url, token, std::move(done));
    };
    if (holdConnects) {
        m_heldConnects.push_back(std::move(finish));
        return;
    }
    QMetaObject::invokeMethod(this, std::move(finish), Qt::QueuedConnection);
}

void LoopbackMediaServer::finishAdmission(const std::weak_ptr<LoopbackRoom>& weak, QString url, QString token,
                                          std::function<void(std::optional<QString>)> done) {
    const auto room = weak.lock();
    if (!room || room->connectionState() != ConnectionState::connecting) {
        done(QStringLiteral("The connect was cancelled"));
        return;
    }
    if (refuseConnects) {
        done(*refuseConnects);
        return;
    }
    if (url != m_url) {
        done(QStringLiteral("Could not reach the media server"));
        return;
    }
    const auto grant = m_grants.find(token);
    if (grant == m_grants.end()) {
        done(QStringLiteral("The access token was not accepted"));
        return;
    }
    const QString roomName = grant->second.roomName;
    const QString identity = grant->second.identity;
    ServerRoom& serverRoom = m_rooms[roomName];
    QList<std::pair<QString, bool>> present;
    for (const auto& member : serverRoom.members)
        present.push_back({member.identity, member.publishesAudio});
    serverRoom.members.push_back(Member{identity, room, nullptr, false});
    room->admitted(roomName, identity, present);
    for (const auto& member : serverRoom.members) {
        if (member.peer)
            Q_EMIT member.peer->clientJoined(identity);
        else if (const auto other = member.client.lock(); other && other != room)
            other->memberJoined(identity, false);
    }
    Q_EMIT clientConnected(roomName, identity);
    done(std::nullopt);
}

void LoopbackMediaServer::forgetClients(const QString& roomName, const LoopbackRoom* room) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    QStringList gone;
    it->second.members.removeIf([&](const Member& member) {
        if (member.peer)
            return false;
        const auto client = member.client.lock();
        if (client && client.get() != room)
            return false;
        gone.push_back(member.identity);
        return true;
    });
    bool speakersChanged = false;
    for (const QString& identity : gone) {
        speakersChanged = it->second.speaking.removeAll(identity) > 0 || speakersChanged;
        for (const auto& member : it->second.members) {
            if (member.peer)
                Q_EMIT member.peer->clientLeft(identity);
            else if (const auto other = member.client.lock())
                other->memberLeft(identity);
        }
        Q_EMIT clientDisconnected(roomName, identity);
    }
    if (speakersChanged)
        announceSpeakers(roomName);
}

void LoopbackMediaServer::routeFromClient(LoopbackRoom& room, const QByteArray& data,
                                          const DataPublishOptions& options) {
    const QString roomName = room.roomName();
    const QString from = room.identity();
    m_packets.push_back(Packet{roomName, from, data, options});
    const auto it = m_rooms.find(roomName);
    if (it != m_rooms.end()) {
        const auto wanted = [&](const QString& identity) {
            return options.destinationIdentities.isEmpty() ||
                   options.destinationIdentities.contains(identity);
        };
        for (const auto& member : it->second.members) {
            if (member.identity == from || !wanted(member.identity))
                continue;
            if (const QPointer<LoopbackPeer> peer = member.peer) {
                peer->m_received.push_back(data);
                if (peer->onData)
                    peer->onData(data, from);
                if (peer)
                    Q_EMIT peer->dataReceived(data, from);
            } else if (const auto other = member.client.lock(); other && other.get() != &room) {
                other->dataFrom(from, data, options.topic);
            }
        }
    }
    Q_EMIT packetPublished(roomName, from, data);
}

void LoopbackMediaServer::routeFromPeer(LoopbackPeer& peer, const QByteArray& data,
                                        const std::optional<QString>& topic,
                                        const QStringList& destinations) {
    for (const auto& client : clientsIn(peer.roomName()))
        if (destinations.isEmpty() || destinations.contains(client->identity()))
            client->dataFrom(peer.identity(), data, topic);
}

void LoopbackMediaServer::removePeer(LoopbackPeer& peer) {
    const auto it = m_rooms.find(peer.roomName());
    if (it == m_rooms.end())
        return;
    it->second.members.removeIf([&](const Member& member) { return member.peer == &peer; });
    // Another participant with the same identity may still be present; it keeps speaking then.
    const bool sameIdentityRemains =
        std::any_of(it->second.members.begin(), it->second.members.end(),
                    [&](const Member& m) { return m.identity == peer.identity(); });
    if (sameIdentityRemains)
        return;
    const bool wasSpeaking = it->second.speaking.removeAll(peer.identity()) > 0;
    for (const auto& client : clientsIn(peer.roomName()))
        client->memberLeft(peer.identity());
    if (wasSpeaking)
        announceSpeakers(peer.roomName());
}

void LoopbackMediaServer::playFromPeer(LoopbackPeer& peer, const AudioPcmBuffer& buffer) {
    for (const auto& client : clientsIn(peer.roomName()))
        client->playFrom(peer.identity(), buffer);
}

QList<std::shared_ptr<LoopbackRoom>> LoopbackMediaServer::clientsIn(const QString& roomName) const {
    QList<std::shared_ptr<LoopbackRoom>> out;
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return out;
    for (const auto& member : it->second.members)
        if (auto client = member.client.lock())
            out.push_back(std::move(client));
    return out;
}

// ---- Client --------------------------------------------------------------------------------------

LoopbackMediaClient::LoopbackMediaClient(LoopbackMediaServer& server, Delivery delivery)
    : m_server(server)
    , m_delivery(std::make_unique<QObject>()) {
    m_link->client = this;
    m_link->server = &server;
    m_link->delivery = m_delivery.get();
    if (delivery == Delivery::clientThread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("loopback media client"));
        m_delivery->moveToThread(m_thread.get());
        m_thread->start();
    }
}

LoopbackMediaClient::~LoopbackMediaClient() {
    {
        std::lock_guard lock(m_link->mutex);
        m_link->client = nullptr;
        m_link->server = nullptr;
        m_link->delivery = nullptr;
    }
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

std::shared_ptr<Room> LoopbackMediaClient::makeRoom(const RoomOptions& options) {
    auto room = std::make_shared<LoopbackRoom>(m_link, options);
    room->m_local = std::make_shared<LoopbackLocalParticipant>(room);
    m_lastRoom = room;
    ++m_roomsMade;
    return room;
}

// ---- Room ----------------------------------------------------------------------------------------

LoopbackRoom::LoopbackRoom(std::shared_ptr<LoopbackClientLink> link, RoomOptions options)
    : m_link(std::move(link))
    , m_options(std::move(options)) {}

LoopbackRoom::~LoopbackRoom() {
    if (m_roomName.isEmpty())
        return;
    // The last owner may let go on the delivery thread: the server forgets this room on the main thread.
    std::lock_guard lock(m_link->mutex);
    if (m_link->server)
        QMetaObject::invokeMethod(
            m_link->server.data(),
            [server = m_link->server, roomName = m_roomName] {
                if (server)
                    server->forgetClients(roomName, nullptr);
            },
            Qt::QueuedConnection);
}

LoopbackMediaClient* LoopbackRoom::client() const {
    std::lock_guard lock(m_link->mutex);
    return m_link->client;
}

LoopbackMediaServer* LoopbackRoom::server() const {
    std::lock_guard lock(m_link->mutex);
    return m_link->server.data();
}

void LoopbackRoom::addObserver(const std::shared_ptr<RoomObserver>& observer) {
    std::lock_guard lock(m_mutex);
    for (const auto& known : m_observers)
        if (known.lock() == observer)
            return;
    m_observers.push_back(observer);
}

void LoopbackRoom::removeObserver(const std::shared_ptr<RoomObserver>& observer) {
    std::lock_guard lock(m_mutex);
    m_observers.removeIf([&](const std::weak_ptr<RoomObserver>& known) {
        const auto strong = known.lock();
        return !strong || strong == observer;
    });
}

int LoopbackRoom::observerCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(
        std::count_if(m_observers.begin(), m_observers.end(), [](const auto& o) { return !o.expired(); }));
}

QCoro::Task<void> LoopbackRoom::connect(QString url, QString token, std::optional<ConnectOptions> options) {
    const auto self = shared_from_this(); // a pending connect keeps its room alive
    {
        std::lock_guard lock(m_mutex);
        if (m_state != ConnectionState::disconnected)
            throw MediaRoomError("The room is already connected");
        m_lastConnect = ConnectRequest{url, token, options};
    }
    setState(ConnectionState::connecting);
    // A named awaiter: GCC 12 destroys a braced temporary in a co_await expression twice.
    Completion<std::optional<QString>> admission{
        [this, self, url, token](std::function<void(std::optional<QString>)> done) {
            if (auto* s = server())
                s->admit(self, url, token, std::move(done));
            else
                done(QStringLiteral("The media server has shut down"));
        }};
    const std::optional<QString> error = co_await admission;
    if (error) {
        if (connectionState() == ConnectionState::connecting)
            setState(ConnectionState::disconnected);
        throw MediaRoomError(error->toStdString());
    }
}

QCoro::Task<void> LoopbackRoom::disconnect() {
    const auto self = shared_from_this();
    if (connectionState() == ConnectionState::disconnected)
        co_return;
    if (auto* s = server())
        s->forgetClients(roomName(), this);
    {
        std::lock_guard lock(m_mutex);
        ++m_connectSerial;
        for (const auto& [identity, remote] : m_remotes)
            remote->unpublishAll();
        m_remotes.clear();
        if (m_local)
            m_local->reset();
    }
    setState(ConnectionState::disconnected);
    co_await NextTurn{};
}

ConnectionState LoopbackRoom::connectionState() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::shared_ptr<LocalParticipant> LoopbackRoom::localParticipant() const {
    std::lock_guard lock(m_mutex);
    return m_local;
}

QList<std::shared_ptr<RemoteParticipant>> LoopbackRoom::remoteParticipants() const {
    std::lock_guard lock(m_mutex);
    QList<std::shared_ptr<RemoteParticipant>> out;
    for (const auto& [identity, remote] : m_remotes)
        out.push_back(remote);
    return out;
}

std::optional<LoopbackRoom::ConnectRequest> LoopbackRoom::lastConnect() const {
    std::lock_guard lock(m_mutex);
    return m_lastConnect;
}

QString LoopbackRoom::roomName() const {
    std::lock_guard lock(m_mutex);
    return m_roomName;
}

QString LoopbackRoom::identity() const {
    std::lock_guard lock(m_mutex);
    return m_local ? m_local->identity() : QString();
}

void LoopbackRoom::admitted(const QString& roomName, const QString& identity,
                            const QList<std::pair<QString, bool>>& present) {
    {
        std::lock_guard lock(m_mutex);
        m_roomName = roomName;
        m_local->setIdentity(identity);
        m_remotes.clear();
        for (const auto& [other, publishesAudio] : present)
            m_remotes[other] = std::make_shared<LoopbackRemoteParticipant>(other, publishesAudio);
    }
    setState(ConnectionState::connected);
    post([](RoomObserver& observer, Room& room) { observer.roomDidConnect(room); });
}

void LoopbackRoom::memberJoined(const QString& identity, bool publishesAudio) {
    auto participant = std::make_shared<LoopbackRemoteParticipant>(identity, publishesAudio);
    {
        std::lock_guard lock(m_mutex);
        m_remotes[identity] = participant;
    }
    post([participant](RoomObserver& observer, Room& room) {
        observer.participantDidConnect(room, participant);
    });
}

void LoopbackRoom::memberLeft(const QString& identity) {
    std::shared_ptr<LoopbackRemoteParticipant> participant;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_remotes.find(identity);
        if (it == m_remotes.end())
            return;
        participant = it->second;
        m_remotes.erase(it);
    }
    participant->unpublishAll();
    post([participant](RoomObserver& observer, Room& room) {
        observer.participantDidDisconnect(room, participant);
    });
}

void LoopbackRoom::dataFrom(const QString& identity, const QByteArray& data,
                            const std::optional<QString>& topic) {
    std::shared_ptr<RemoteParticipant> from;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_remotes.find(identity); it != m_remotes.end())
            from = it->second;
    }
    post([from, data, topic](RoomObserver& observer, Room& room) {
        observer.dataReceived(room, data, from, topic);
    });
}

void LoopbackRoom::speakersChanged(const QStringList& identities) {
    QList<std::shared_ptr<Participant>> speakers;
    {
        std::lock_guard lock(m_mutex);
        for (const QString& identity : identities) {
            if (m_local && identity == m_local->identity())
                speakers.push_back(m_local);
            else if (const auto it = m_remotes.find(identity); it != m_remotes.end())
                speakers.push_back(it->second);
        }
    }
    post([speakers](RoomObserver& observer, Room& room) {
        observer.speakingParticipantsChanged(room, speakers);
    });
}

void LoopbackRoom::dropped() {
    {
        std::lock_guard lock(m_mutex);
        ++m_connectSerial;
        for (const auto& [identity, remote] : m_remotes)
            remote->unpublishAll();
        m_remotes.clear();
        if (m_local)
            m_local->reset();
    }
    setState(ConnectionState::disconnected);
}

void LoopbackRoom::playFrom(const QString& identity, const AudioPcmBuffer& buffer) {
    std::shared_ptr<LoopbackRemoteParticipant> participant;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_remotes.find(identity); it != m_remotes.end())
            participant = it->second;
    }
    if (participant)
        participant->deliver(buffer);
}

void LoopbackRoom::setState(ConnectionState state) {
    ConnectionState previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_state, state);
    }
    if (previous != state)
        post([state, previous](RoomObserver& observer, Room& room) {
            observer.connectionStateChanged(room, state, previous);
        });
}

void LoopbackRoom::post(std::function<void(RoomObserver&, Room&)> event) {
    QObject* delivery = nullptr;
    {
        std::lock_guard lock(m_link->mutex);
        delivery = m_link->delivery;
    }
    if (!delivery)
        return;
    QMetaObject::invokeMethod(
        delivery,
        [weak = weak_from_this(), event = std::move(event)] {
            const auto self = weak.lock();
            if (!self)
                return;
            QList<std::shared_ptr<RoomObserver>> observers;
            {
                std::lock_guard lock(self->m_mutex);
                for (const auto& known : self->m_observers)
                    if (auto strong = known.lock())
                        observers.push_back(std::move(strong));
            }
            for (const auto& observer : observers)
                event(*observer, *self);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> LoopbackRoom::publish(QByteArray data, DataPublishOptions options) {
    const auto self = shared_from_this();
    co_await NextTurn{};
    if (connectionState() != ConnectionState::connected)
        throw MediaRoomError("The room is not connected");
    const auto* c = client();
    auto* s = server();
    if (!c || !s)
        throw MediaRoomError("The media room client is gone");
    if (c->failPublish)
        throw MediaRoomError(c->failPublish->toStdString());
    s->routeFromClient(*this, data, options);
}

} // namespace Platform
