/*
 * Joins a media room and keeps it joined. connect() checks the address and starts a Connection,
 * whose signalling responses arrive in handle(); the join response makes joined() build the
 * pipeline and both peers, and checkReady() declares the room connected. lost() drops a failed
 * Connection and either fails the connect or schedules another attempt, while finish() ends the
 * session. Participants, the microphone track and waiting packets belong to the room and outlive a
 * Connection, so peer and channel callbacks compare the Connection they were made for with the
 * current one before they act on the room.
 */
#include "Platform/MediaRoom/LiveKitRoom.h"

#include "Platform/Info/Info.h"
#include "Platform/MediaRoom/LiveKitAudioManager.h"
#include "Platform/MediaRoom/LiveKitMedia.h"
#include "Platform/MediaRoom/LiveKitSignalClient.h"
#include "Platform/MediaRoom/WebRtcPeer.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QUuid>
#include <algorithm>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

namespace Platform {

namespace {

const QString kCategory = QStringLiteral("MediaRoom");
constexpr qsizetype kMaxWaitingPackets = 256;

bool isLoopbackHost(const QUrl& url) {
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

// Audio m-lines in an SDP text.
int audioMediaCount(const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message)
        return 0;
    int count = 0;
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i)
        if (g_strcmp0(gst_sdp_media_get_media(gst_sdp_message_get_media(message, i)), "audio") == 0)
            ++count;
    gst_sdp_message_free(message);
    return count;
}

} // namespace

// ---- Tracks and participants -----------------------------------------------------------------------

LiveKitRemoteAudioTrack::LiveKitRemoteAudioTrack(QString sid, QString name)
    : m_sid(std::move(sid))
    , m_name(std::move(name)) {}

// Renderers are held weakly in kMaxRenderers slots. One that is already known is not added twice,
// and a slot whose renderer has gone is used again; when living renderers fill the slots, the new
// one is refused with a warning.
void LiveKitRemoteAudioTrack::addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) {
    std::lock_guard lock(m_mutex);
    for (const auto& known : m_renderers)
        if (known.lock() == renderer)
            return;
    for (auto& slot : m_renderers) {
        if (slot.expired()) {
            slot = renderer;
            return;
        }
    }
    SystemLog::warning(kCategory,
                       QStringLiteral("A remote track takes at most %1 audio renderers").arg(kMaxRenderers));
}

void LiveKitRemoteAudioTrack::removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) {
    std::lock_guard lock(m_mutex);
    for (auto& slot : m_renderers)
        if (slot.lock() == renderer)
            slot.reset();
}

void LiveKitRemoteAudioTrack::setVolume(double volume) {
    // Values outside the range are pulled in: 1.7 becomes 1.0 and -0.2 becomes 0.0. The callback
    // runs after the lock is released, so it may call volume() without a deadlock.
    const double clamped = std::clamp(volume, 0.0, 1.0);
    {
        std::lock_guard lock(m_mutex);
        m_volume = clamped;
    }
    if (const auto callback = onVolume)
        callback(clamped);
}

double LiveKitRemoteAudioTrack::volume() const {
    std::lock_guard lock(m_mutex);
    return m_volume;
}

// Strong references are collected under the mutex and called after its release, so a renderer may
// remove itself from within render(). One removed meanwhile by another thread can still get this
// buffer. The fixed array avoids an allocation on the streaming thread.
void LiveKitRemoteAudioTrack::render(const AudioPcmBuffer& buffer) {
    std::array<std::shared_ptr<AudioRenderer>, kMaxRenderers> renderers;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_renderers.size(); ++i)
            renderers[i] = m_renderers[i].lock();
    }
    for (const auto& renderer : renderers)
        if (renderer)
            renderer->render(buffer);
}

QList<std::shared_ptr<Track>> LiveKitRemoteParticipant::audioTracks() const {
    std::lock_guard lock(m_mutex);
    QList<std::shared_ptr<Track>> out;
    for (const auto& track : m_tracks)
        out.push_back(track);
    return out;
}

QString LiveKitRemoteParticipant::sid() const {
    std::lock_guard lock(m_mutex);
    return m_sid;
}

// Rebuilds the track list from the server's description. A track whose sid is already known keeps
// its object, and with it its renderers and volume; an audio track that is no longer listed drops
// out. The participant's sid is replaced too, since the same identity can return under a new one.
void LiveKitRemoteParticipant::update(const LiveKit::ParticipantInfo& info) {
    std::lock_guard lock(m_mutex);
    m_sid = info.sid;
    QList<std::shared_ptr<LiveKitRemoteAudioTrack>> tracks;
    for (const auto& published : info.tracks) {
        if (published.type != LiveKit::TrackType::audio)
            continue;
        const auto known = std::find_if(m_tracks.begin(), m_tracks.end(),
                                        [&](const auto& track) { return track->sid() == published.sid; });
        tracks.push_back(known != m_tracks.end()
                             ? *known
                             : std::make_shared<LiveKitRemoteAudioTrack>(published.sid, published.name));
    }
    m_tracks = tracks;
}

std::shared_ptr<LiveKitRemoteAudioTrack> LiveKitRemoteParticipant::track(const QString& sid) const {
    std::lock_guard lock(m_mutex);
    for (const auto& track : m_tracks)
        if (track->sid() == sid)
            return track;
    return nullptr;
}

void LiveKitRemoteParticipant::unpublishAll() {
    std::lock_guard lock(m_mutex);
    m_tracks.clear();
}

// The published microphone as callers see it. The cid is made by this side and stays for the life
// of the track, across reconnects; the sid is the server's, stays empty until a publication has
// been confirmed and is set again by each later one.
class LiveKitLocalAudioTrack final : public LocalAudioTrack {
public:
    explicit LiveKitLocalAudioTrack(QString cid)
        : m_cid(std::move(cid)) {}
    [[nodiscard]] QString sid() const override {
        std::lock_guard lock(m_mutex);
        return m_sid;
    }
    [[nodiscard]] QString name() const override { return QStringLiteral("microphone"); }
    [[nodiscard]] QString cid() const { return m_cid; }
    void setSid(QString sid) {
        std::lock_guard lock(m_mutex);
        m_sid = std::move(sid);
    }

private:
    const QString m_cid;
    mutable std::mutex m_mutex;
    QString m_sid;
};

// This side's entry in the room. It holds the room weakly because the room holds it strongly, and
// a second strong reference would keep both alive forever; operations lock the room and throw once
// it is gone. The mutex lets the getters run while the room updates identity, sid or microphone.
class LiveKitLocalParticipant final : public LocalParticipant {
public:
    explicit LiveKitLocalParticipant(std::weak_ptr<LiveKitRoom> room)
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
        const auto room = m_room.lock();
        if (!room)
            throw MediaRoomError("The room is gone");
        auto switching = room->switchMicrophone(enabled);
        co_await switching;
    }
    [[nodiscard]] bool isMicrophoneEnabled() const override {
        std::lock_guard lock(m_mutex);
        return m_enabled;
    }
    QCoro::Task<void> publishData(QByteArray data, DataPublishOptions options) override {
        const auto room = m_room.lock();
        if (!room)
            throw MediaRoomError("The room is gone");
        auto publishing = room->publish(std::move(data), std::move(options));
        co_await publishing;
    }

    void setIdentity(QString identity, QString sid) {
        std::lock_guard lock(m_mutex);
        m_identity = std::move(identity);
        m_sid = std::move(sid);
    }
    [[nodiscard]] QString sid() const {
        std::lock_guard lock(m_mutex);
        return m_sid;
    }
    void setMicrophone(std::shared_ptr<LiveKitLocalAudioTrack> track, bool enabled) {
        std::lock_guard lock(m_mutex);
        m_track = std::move(track);
        m_enabled = enabled;
    }
    [[nodiscard]] std::shared_ptr<LiveKitLocalAudioTrack> microphone() const {
        std::lock_guard lock(m_mutex);
        return m_track;
    }

private:
    std::weak_ptr<LiveKitRoom> m_room;
    mutable std::mutex m_mutex;
    QString m_identity;
    QString m_sid;
    std::shared_ptr<LiveKitLocalAudioTrack> m_track;
    bool m_enabled = false;
};

// ---- One join: the signalling socket, the pipeline and the two peer connections ---------------------

struct LiveKitRoom::Connection {
    explicit Connection(Clock& clock)
        : signal(std::make_unique<LiveKitSignalClient>(clock)) {}
    ~Connection();

    std::unique_ptr<LiveKitSignalClient> signal;
    GstElement* pipeline = nullptr;
    std::unique_ptr<WebRtcPeer> publisher;
    std::unique_ptr<WebRtcPeer> subscriber;
    std::shared_ptr<WebRtcDataChannel> reliable; // publisher side: what this side sends
    std::shared_ptr<WebRtcDataChannel> lossy;
    QList<std::shared_ptr<WebRtcDataChannel>> channels; // every channel, for receiving
    std::shared_ptr<LiveKitBusReport> bus;
    std::unique_ptr<LiveKitMicrophone> microphone;
    // The playback output and the received streams: streams are added on streaming threads.
    std::mutex audioMutex;
    std::unique_ptr<LiveKitPlayback> playback;
    std::vector<std::unique_ptr<LiveKitIncomingAudio>> incoming;
    std::map<QString, std::shared_ptr<Waiter>> publications; // AddTrackRequest cid -> its publication
    bool joined = false;
    bool subscriberConnected = false;
    // True from the making of a publisher offer until its answer has been applied.
    bool publisherNegotiating = false;
    // Another offer was asked for in the meantime; the answer's callback starts it.
    bool publisherNeedsNegotiation = false;
    // True from taking up a subscriber offer until its answer is sent; offers that come in between
    // wait in waitingOffers.
    bool subscriberAnswering = false;
    QStringList waitingOffers;
};

// Suspends an operation (a connect, a track publication) until the room resolves it with a value or an
// error, on the main thread and never inside the call that resolves it.
struct LiveKitRoom::Waiter {
    std::coroutine_handle<> handle;
    bool done = false;
    QString value;
    std::optional<QString> error;

    void succeed(QString result) { finish(std::move(result), std::nullopt); }
    void fail(QString reason) { finish({}, std::move(reason)); }
    void finish(QString result, std::optional<QString> failure) {
        // The first outcome counts. The server's response, the timeout and the teardown of the
        // connection may each try to resolve the same publication.
        if (std::exchange(done, true))
            return;
        value = std::move(result);
        error = std::move(failure);
        // The handle is taken out, so the coroutine is resumed once. Without a handle nobody is
        // suspended yet, and await_ready() will find `done` set. Because the resumption is queued,
        // a caller such as ~Connection finishes its own work first.
        if (auto h = std::exchange(handle, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

    // co_await: the value, or MediaRoomError with the error.
    struct Awaiter {
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return waiter->done; }
        void await_suspend(std::coroutine_handle<> h) { waiter->handle = h; }
        QString await_resume() {
            if (waiter->error)
                throw MediaRoomError(waiter->error->toStdString());
            return waiter->value;
        }
    };
};

// The order matters. The signalling client goes first, so that no response arrives during the
// teardown. The pipeline is stopped next, which ends the streaming threads, because the probes of
// the microphone and the streams run there and point into those objects. Publications still
// waiting are failed, which resumes their coroutines only later. The peers go after the channels,
// and the pipeline reference is dropped last.
LiveKitRoom::Connection::~Connection() {
    signal.reset();
    if (pipeline) {
        stopPeerPipeline(pipeline);
        LiveKitBusReport::removeFrom(pipeline);
    }
    microphone.reset();
    incoming.clear();
    playback.reset();
    for (const auto& [cid, waiter] : publications)
        waiter->fail(QStringLiteral("The connection to the media server was lost"));
    channels.clear();
    publisher.reset();
    subscriber.reset();
    if (pipeline)
        gst_object_unref(pipeline);
}

// ---- Room ------------------------------------------------------------------------------------------

LiveKitRoom::LiveKitRoom(RoomOptions options, Clock& clock, std::shared_ptr<LiveKitAudioManager> audio)
    : m_options(std::move(options))
    , m_clock(clock)
    , m_audio(std::move(audio))
    , m_timers(std::make_unique<QObject>()) {}

// The connection is torn down first, while the audio manager and the other members it may still
// reach exist.
LiveKitRoom::~LiveKitRoom() {
    m_connection.reset();
}

// Observers are held weakly, and one added twice is kept once, so it gets an event a single time.
void LiveKitRoom::addObserver(const std::shared_ptr<RoomObserver>& observer) {
    for (const auto& known : m_observers)
        if (known.lock() == observer)
            return;
    m_observers.push_back(observer);
}

void LiveKitRoom::removeObserver(const std::shared_ptr<RoomObserver>& observer) {
    m_observers.removeIf([&](const std::weak_ptr<RoomObserver>& known) {
        const auto strong = known.lock();
        return !strong || strong == observer;
    });
}

std::shared_ptr<LocalParticipant> LiveKitRoom::localParticipant() const {
    // Made on first use, because weak_from_this() is still empty while the room's constructor
    // runs.
    if (!m_local)
        const_cast<LiveKitRoom*>(this)->m_local =
            std::make_shared<LiveKitLocalParticipant>(const_cast<LiveKitRoom*>(this)->weak_from_this());
    return m_local;
}

QList<std::shared_ptr<RemoteParticipant>> LiveKitRoom::remoteParticipants() const {
    QList<std::shared_ptr<RemoteParticipant>> out;
    for (const auto& [identity, participant] : m_remotes)
        out.push_back(participant);
    return out;
}

// Queues the event, so that an observer does not run in the middle of a state change. The observer
// list is read when the event runs, not when it is posted, and copied, so an observer may add or
// remove observers from its callback. If the room has gone by then, the event is dropped.
void LiveKitRoom::post(std::function<void(RoomObserver&, Room&)> event) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this(), event = std::move(event)] {
            const auto self = weak.lock();
            if (!self)
                return;
            const auto observers = self->m_observers;
            for (const auto& observer : observers)
                if (const auto strong = observer.lock())
                    event(*strong, *self);
        },
        Qt::QueuedConnection);
}

// Only a real change is announced: an attempt that fails while reconnecting sets the same state
// again and posts nothing.
void LiveKitRoom::setState(ConnectionState state) {
    const ConnectionState previous = std::exchange(m_state, state);
    if (previous != state)
        post([state, previous](RoomObserver& observer, Room& room) {
            observer.connectionStateChanged(room, state, previous);
        });
}

// Stores the address, token and options for later attempts too, starts the first Connection and
// suspends until resolveConnect() runs. checkReady() resolves it with success, lost() or finish()
// with an error that is thrown here as MediaRoomError. A refused address or a GStreamer that
// cannot start throws before the state leaves disconnected.
QCoro::Task<void> LiveKitRoom::connect(QString url, QString token, std::optional<ConnectOptions> options) {
    // Keeps the room alive while the coroutine is suspended, even if the caller lets go of it.
    const auto self = shared_from_this();
    (void)localParticipant();
    if (m_state != ConnectionState::disconnected)
        throw MediaRoomError("The room is already connected");
    const QUrl server(url);
    if (!Info::mayCarryCredentials(server) ||
        (server.scheme() != QLatin1String("wss") && server.scheme() != QLatin1String("ws") &&
         server.scheme() != QLatin1String("https") && server.scheme() != QLatin1String("http")))
        throw MediaRoomError("Refusing a media server address that is neither wss nor loopback");
    QString gstError;
    if (!ensureGStreamer(&gstError))
        throw MediaRoomError(gstError.toStdString());
    m_url = server;
    m_token = token;
    m_connectOptions = options.value_or(ConnectOptions{});
    m_reconnectAttempt = 0;
    setState(ConnectionState::connecting);
    auto waiter = std::make_shared<Waiter>();
    // Stored before startConnection(), so that a failure reported inside that call already finds
    // the waiter.
    m_connectWaiter = waiter;
    startConnection();

    Waiter::Awaiter joined{waiter}; // named: GCC 12 destroys a temporary awaiter twice
    co_await joined;
    post([](RoomObserver& observer, Room& room) { observer.roomDidConnect(room); });
}

// Tells the server, then ends the session through finish(), which also fails a connect() that is
// still waiting. On a disconnected room it does nothing.
QCoro::Task<void> LiveKitRoom::disconnect() {
    const auto self = shared_from_this();
    if (m_state == ConnectionState::disconnected)
        co_return;
    if (m_connection && m_connection->signal) {
        LiveKit::SignalRequest leave;
        leave.kind = LiveKit::SignalRequest::Kind::leave;
        leave.leave = {false, LiveKit::DisconnectReason::clientInitiated,
                       LiveKit::LeaveRequest::Action::disconnect};
        m_connection->signal->send(leave);
    }
    // In this state lost() does nothing, so a socket that closes during the teardown does not
    // start a reconnect.
    setState(ConnectionState::disconnecting);
    finish(QStringLiteral("The connect was cancelled"));
    co_await m_clock.sleep(Duration::zero());
}

// The waiter is taken out of the room first, so a later call, such as the one from finish() after
// a session that had connected, does nothing.
void LiveKitRoom::resolveConnect(std::optional<QString> error) {
    if (const auto waiter = std::exchange(m_connectWaiter, nullptr))
        waiter->finish({}, std::move(error));
}

// Used for the first join and for each attempt after a loss, with the address and token the room
// has stored. The callbacks hold the room weakly, because the room owns the client that holds
// them.
void LiveKitRoom::startConnection() {
    m_connection = std::make_unique<Connection>(m_clock);
    const std::weak_ptr<LiveKitRoom> weak = weak_from_this();
    LiveKitSignalClient& signal = *m_connection->signal;
    signal.onResponse = [weak](const LiveKit::SignalResponse& response) {
        if (const auto self = weak.lock())
            self->handle(response);
    };
    signal.onClosed = [weak](const QString& reason) {
        if (const auto self = weak.lock())
            self->lost(reason);
    };
    signal.open(m_url, m_token, {.autoSubscribe = m_connectOptions.autoSubscribe},
                m_connectOptions.socketConnectTimeout);
}

void LiveKitRoom::handle(const LiveKit::SignalResponse& response) {
    using Kind = LiveKit::SignalResponse::Kind;
    Connection* connection = m_connection.get();
    if (!connection)
        return;
    // The peers exist only once joined() has made them, so an answer, offer or candidate before
    // the join response would meet null pointers below.
    if (!connection->joined && response.kind != Kind::join) {
        SystemLog::warning(kCategory, QStringLiteral("Ignoring %1 before the join response")
                                          .arg(QLatin1String(LiveKit::kindName(response.kind))));
        return;
    }
    switch (response.kind) {
    case Kind::join:
        joined(response.join);
        break;
    case Kind::answer:
        connection->publisher->setRemoteDescription(
            false, response.description.sdp, [weak = weak_from_this(), connection](bool ok) {
                const auto self = weak.lock();
                if (!self || self->m_connection.get() != connection)
                    return;
                connection->publisherNegotiating = false;
                if (!ok) {
                    self->lost(QStringLiteral("The media server's answer was not accepted"));
                    return;
                }
                // A negotiation asked for while this one was open starts now, for example the
                // microphone's when it was published before the first answer came.
                if (std::exchange(connection->publisherNeedsNegotiation, false))
                    self->negotiatePublisher();
            });
        break;
    case Kind::offer:
        connection->waitingOffers.push_back(response.description.sdp);
        if (!connection->subscriberAnswering)
            answerSubscriber(connection->waitingOffers.takeFirst());
        break;
    case Kind::trickle:
        (response.trickle.target == LiveKit::SignalTarget::publisher ? connection->publisher
                                                                     : connection->subscriber)
            ->addIceCandidate(response.trickle.candidateInit);
        break;
    case Kind::update:
        updateParticipants(response.participants, false);
        break;
    case Kind::speakersChanged:
        updateSpeakers(response.speakers);
        break;
    case Kind::leave:
        // Only a disconnect without canReconnect ends the session. Another leave, such as a
        // disconnect with canReconnect set, goes through lost(), which rejoins if the room had
        // been connected. Either call can destroy the Connection, so `connection` must not be used
        // after it.
        if (response.leave.action == LiveKit::LeaveRequest::Action::disconnect &&
            !response.leave.canReconnect) {
            SystemLog::info(kCategory, QStringLiteral("The media server ended the session"));
            finish(QStringLiteral("The media server ended the session"));
        } else {
            lost(QStringLiteral("The media server asked the client to reconnect"));
        }
        break;
    case Kind::refreshToken:
        // The next attempt joins with the newer token.
        m_token = response.refreshToken;
        break;
    case Kind::trackPublished:
        // Found by the cid sent in the request; a cid nobody waits for is ignored. The entry is
        // erased before the waiter succeeds, so that neither a repeated response nor ~Connection
        // finds it again.
        if (const auto it = connection->publications.find(response.trackPublished.cid);
            it != connection->publications.end()) {
            const auto waiter = it->second;
            connection->publications.erase(it);
            waiter->succeed(response.trackPublished.track.sid);
        }
        break;
    case Kind::trackUnpublished:
    case Kind::mute:
    case Kind::pong:
    case Kind::pongResp:
    case Kind::reconnect:
    case Kind::none:
        break;
    }
}

// Turns the join response into running media. The peer callbacks are set before the pipeline
// plays, so that no early candidate, pad or state is missed; the first publisher offer follows the
// data channels, so that it covers them. The room is not connected yet when this returns:
// checkReady() decides that later.
void LiveKitRoom::joined(const LiveKit::JoinResponse& join) {
    Connection& connection = *m_connection;
    connection.joined = true;
    static_cast<LiveKitLocalParticipant&>(*localParticipant())
        .setIdentity(join.participant.identity, join.participant.sid);

    WebRtcPeer::Settings settings;
    if (isLoopbackHost(m_url))
        settings.localAddresses = {QStringLiteral("127.0.0.1")};
    settings.relayOnly = m_connectOptions.iceTransportPolicy == IceTransportPolicy::relay;
    QList<IceServer> servers = m_connectOptions.iceServers;
    for (const auto& server : join.iceServers)
        servers.push_back({server.urls, server.username, server.credential});
    for (const auto& server : servers) {
        for (const QString& address : server.urls) {
            if (address.startsWith(QLatin1String("stun:"))) {
                settings.stunServers.push_back(QStringLiteral("stun://") + address.mid(5));
            } else if (address.startsWith(QLatin1String("turn:")) ||
                       address.startsWith(QLatin1String("turns:"))) {
                const int colon = address.indexOf(QLatin1Char(':'));
                QUrl turn;
                turn.setScheme(address.left(colon));
                const QString rest = address.mid(colon + 1).section(QLatin1Char('?'), 0, 0);
                turn.setHost(rest.section(QLatin1Char(':'), 0, 0));
                turn.setPort(rest.section(QLatin1Char(':'), 1, 1).toInt());
                turn.setUserName(server.username.value_or(QString()));
                turn.setPassword(server.credential.value_or(QString()));
                settings.turnServers.push_back(turn.toString(QUrl::FullyEncoded));
            }
        }
    }

    connection.pipeline = gst_pipeline_new("livekit-room");
    connection.bus = std::make_shared<LiveKitBusReport>();
    connection.bus->audio = m_audio;
    LiveKitBusReport::installOn(connection.pipeline, connection.bus);
    connection.publisher = std::make_unique<WebRtcPeer>(connection.pipeline, settings);
    connection.subscriber = std::make_unique<WebRtcPeer>(connection.pipeline, settings);
    const std::weak_ptr<LiveKitRoom> weak = weak_from_this();
    // A raw pointer, since the room is the only owner. The callbacks that run for the room use it
    // only after comparing it with the current Connection; onIncomingPad uses it directly and
    // relies on ~Connection stopping the streaming threads before the members go.
    Connection* current = &connection;
    // Received audio: linked on the streaming thread, matched to its track on the main thread.
    connection.subscriber->onIncomingPad = [weak, current](GstPad* pad, const QString& msid) {
        {
            std::lock_guard lock(current->audioMutex);
            if (!current->playback)
                return;
            current->incoming.push_back(
                std::make_unique<LiveKitIncomingAudio>(current->pipeline, pad, *current->playback, msid));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, current] {
                const auto self = weak.lock();
                if (self && self->m_connection.get() == current)
                    self->matchIncoming();
            },
            Qt::QueuedConnection);
    };
    const auto trickle = [weak, current](LiveKit::SignalTarget target) {
        return [weak, current, target](const QString& candidate) {
            const auto self = weak.lock();
            if (!self || self->m_connection.get() != current)
                return;
            LiveKit::SignalRequest request;
            request.kind = LiveKit::SignalRequest::Kind::trickle;
            request.trickle = {candidate, target, false};
            current->signal->send(request);
        };
    };
    connection.publisher->onIceCandidate = trickle(LiveKit::SignalTarget::publisher);
    connection.subscriber->onIceCandidate = trickle(LiveKit::SignalTarget::subscriber);
    const auto watch = [weak, current](bool subscriber) {
        return [weak, current, subscriber](WebRtcPeer::State state) {
            const auto self = weak.lock();
            if (!self || self->m_connection.get() != current)
                return;
            // A failure of either peer loses the connection, but only the subscriber's success is
            // noted here. The publisher counts as up when its reliable channel opens, which
            // checkReady() tests.
            if (state == WebRtcPeer::State::failed) {
                self->lost(subscriber ? QStringLiteral("The subscriber connection failed")
                                      : QStringLiteral("The publisher connection failed"));
                return;
            }
            if (subscriber && state == WebRtcPeer::State::connected) {
                current->subscriberConnected = true;
                self->checkReady();
            }
        };
    };
    connection.publisher->onStateChanged = watch(false);
    connection.subscriber->onStateChanged = watch(true);
    // Keeps a channel and takes in its messages. It serves both this side's own channels and those
    // the server opens, so a packet is handled the same whichever channel brings it.
    const auto receive = [weak, current](const std::shared_ptr<WebRtcDataChannel>& channel) {
        current->channels.push_back(channel);
        channel->onMessage = [weak, current](const QByteArray& bytes) {
            const auto self = weak.lock();
            if (self && self->m_connection.get() == current)
                self->dataArrived(bytes);
        };
    };
    connection.subscriber->onDataChannel = [receive](std::shared_ptr<WebRtcDataChannel> channel) {
        receive(channel);
    };
    // webrtcbin makes data channels only once it runs.
    gst_element_set_state(connection.pipeline, GST_STATE_PLAYING);
    connection.reliable = connection.publisher->createDataChannel(QStringLiteral("_reliable"), true);
    connection.lossy = connection.publisher->createDataChannel(QStringLiteral("_lossy"), false);
    if (!connection.reliable || !connection.lossy) {
        lost(QStringLiteral("The data channels could not be made"));
        return;
    }
    receive(connection.reliable);
    receive(connection.lossy);
    connection.reliable->onOpen = [weak, current] {
        const auto self = weak.lock();
        if (self && self->m_connection.get() == current)
            self->checkReady();
    };

    connection.signal->startPinging(seconds(join.pingInterval), seconds(join.pingTimeout));
    updateParticipants(join.otherParticipants, true);
    negotiatePublisher();
    // The limit covers the time until checkReady() succeeds. A subscriber or reliable channel that
    // is not up by then counts as a lost connection; a timer from an earlier attempt is cancelled
    // first.
    m_readyTimer.cancel();
    m_readyTimer =
        m_clock.callAfter(m_connectOptions.primaryTransportConnectTimeout, m_timers.get(), [this, current] {
            if (m_connection.get() == current)
                lost(QStringLiteral("The media connection could not be established in time"));
        });
}

// Keeps one publisher negotiation open at a time. A call during an open one only sets a flag, and
// several such calls lead to one further offer, which then describes what the publisher has at
// that moment. handle() clears publisherNegotiating once the answer has been applied.
void LiveKitRoom::negotiatePublisher() {
    Connection* connection = m_connection.get();
    if (!connection || !connection->publisher)
        return;
    if (connection->publisherNegotiating) {
        connection->publisherNeedsNegotiation = true;
        return;
    }
    connection->publisherNegotiating = true;
    connection->publisher->createOffer([weak = weak_from_this(), connection](std::optional<QString> sdp) {
        const auto self = weak.lock();
        if (!self || self->m_connection.get() != connection)
            return;
        if (!sdp) {
            self->lost(QStringLiteral("The publisher offer could not be made"));
            return;
        }
        LiveKit::SignalRequest offer;
        offer.kind = LiveKit::SignalRequest::Kind::offer;
        offer.description = {QStringLiteral("offer"), *sdp};
        connection->signal->send(offer);
    });
}

// Applies the offer, then creates and sends the answer, each step in the callback of the one
// before, and at the end takes up the next waiting offer. Offers are thus answered in the order
// they came. Needs a joined connection, since the subscriber is used unchecked.
void LiveKitRoom::answerSubscriber(const QString& offer) {
    Connection* connection = m_connection.get();
    connection->subscriberAnswering = true;
    // One receiving transceiver per audio m-line of the offer, and somewhere to play what they receive.
    const int audioLines = audioMediaCount(offer);
    // The playback has to exist before the offer is applied, because onIncomingPad leaves a pad
    // unlinked when there is none.
    if (audioLines > 0)
        ensurePlayback(*connection);
    // Transceivers from earlier offers count: with 3 audio lines and 1 transceiver, `missing`
    // starts at 2 and two are added. With enough of them already, the loop does not run.
    for (int missing = audioLines - connection->subscriber->transceiverCount(); missing > 0; --missing)
        connection->subscriber->addReceiveOnlyAudio();
    const std::weak_ptr<LiveKitRoom> weak = weak_from_this();
    connection->subscriber->setRemoteDescription(true, offer, [weak, connection](bool ok) {
        const auto self = weak.lock();
        if (!self || self->m_connection.get() != connection)
            return;
        if (!ok) {
            self->lost(QStringLiteral("The media server's offer was not accepted"));
            return;
        }
        connection->subscriber->createAnswer([weak, connection](std::optional<QString> sdp) {
            const auto self = weak.lock();
            if (!self || self->m_connection.get() != connection)
                return;
            if (!sdp) {
                self->lost(QStringLiteral("The subscriber answer could not be made"));
                return;
            }
            LiveKit::SignalRequest answer;
            answer.kind = LiveKit::SignalRequest::Kind::answer;
            answer.description = {QStringLiteral("answer"), *sdp};
            connection->signal->send(answer);
            connection->subscriberAnswering = false;
            if (!connection->waitingOffers.isEmpty())
                self->answerSubscriber(connection->waitingOffers.takeFirst());
        });
    });
}

// Called when the subscriber connects and when the reliable channel opens, in either order; the
// later of the two gets past the test. Once the room is connected a further call changes no state,
// since neither branch applies.
void LiveKitRoom::checkReady() {
    Connection* connection = m_connection.get();
    if (!connection || !connection->subscriberConnected || !connection->reliable ||
        !connection->reliable->isOpen())
        return;
    m_readyTimer.cancel();
    if (m_state == ConnectionState::connecting) {
        setState(ConnectionState::connected);
        resolveConnect(std::nullopt);
    } else if (m_state == ConnectionState::reconnecting) {
        SystemLog::info(kCategory, QStringLiteral("Reconnected to the media server"));
        // The next loss starts again with the first, shortest delay.
        m_reconnectAttempt = 0;
        setState(ConnectionState::connected);
        // The packets are taken out of the room and sent in the order they were published. One
        // that fails is logged and not kept for another attempt.
        const auto waiting = std::exchange(m_waitingPackets, {});
        for (const auto& [data, options] : waiting)
            if (!sendPacket(data, options))
                SystemLog::warning(kCategory,
                                   QStringLiteral("A data packet kept through the reconnect was lost"));
        // The track object outlived the old Connection but its capture branch did not, so a new
        // one is built and published. Nothing awaits the task; it handles its own errors.
        if (m_microphone)
            republishMicrophone();
    }
}

void LiveKitRoom::updateParticipants(const QList<LiveKit::ParticipantInfo>& participants, bool fromJoin) {
    updateRemotes(participants, fromJoin);
    matchIncoming();
}

// Brings m_remotes in line with the server. An update names only some participants, so absence
// means nothing there; a join lists everyone, so those missing are removed. The map is keyed by
// identity, so someone who returns with a new sid keeps the same object.
void LiveKitRoom::updateRemotes(const QList<LiveKit::ParticipantInfo>& participants, bool fromJoin) {
    const QString localSid = static_cast<LiveKitLocalParticipant&>(*localParticipant()).sid();
    QStringList present;
    for (const auto& info : participants) {
        if (info.sid == localSid || info.identity.isEmpty())
            continue;
        const auto it = m_remotes.find(info.identity);
        if (info.state == LiveKit::ParticipantInfo::State::disconnected) {
            // A newer session of the same identity may have replaced this one already.
            if (it == m_remotes.end() || it->second->sid() != info.sid)
                continue;
            const auto participant = it->second;
            m_remotes.erase(it);
            m_speaking.erase(info.sid);
            participant->unpublishAll();
            post([participant](RoomObserver& observer, Room& room) {
                observer.participantDidDisconnect(room, participant);
            });
            continue;
        }
        present.push_back(info.identity);
        if (it != m_remotes.end()) {
            it->second->update(info);
            continue;
        }
        auto participant = std::make_shared<LiveKitRemoteParticipant>(info.identity);
        participant->update(info);
        m_remotes[info.identity] = participant;
        // During the first join, those already present are not announced; observers find them in
        // remoteParticipants(). On a rejoin the state is reconnecting, so newcomers from the time
        // away are announced.
        if (!fromJoin || m_state != ConnectionState::connecting)
            post([participant](RoomObserver& observer, Room& room) {
                observer.participantDidConnect(room, participant);
            });
    }
    if (!fromJoin)
        return;
    // A join lists everyone present: those that are missing left while this side was away.
    for (auto it = m_remotes.begin(); it != m_remotes.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        const auto participant = it->second;
        it = m_remotes.erase(it);
        participant->unpublishAll();
        post([participant](RoomObserver& observer, Room& room) {
            observer.participantDidDisconnect(room, participant);
        });
    }
}

// The list is treated as changes: m_speaking keeps the level of a sid that is not named. The
// result goes out loudest first. With A stored at 0.2 and B arriving at 0.6, observers get B, A;
// when B then arrives as inactive, they get A alone.
void LiveKitRoom::updateSpeakers(const QList<LiveKit::SpeakerInfo>& speakers) {
    for (const auto& speaker : speakers) {
        if (speaker.active)
            m_speaking[speaker.sid] = speaker.level;
        else
            m_speaking.erase(speaker.sid);
    }
    std::vector<std::pair<float, std::shared_ptr<Participant>>> ordered;
    const auto local = std::static_pointer_cast<LiveKitLocalParticipant>(localParticipant());
    // A sid that matches no participant is left out of the list but stays stored, so it can appear
    // once the participant is known.
    for (const auto& [sid, level] : m_speaking) {
        if (sid == local->sid()) {
            ordered.push_back({level, local});
            continue;
        }
        for (const auto& [identity, remote] : m_remotes)
            if (remote->sid() == sid)
                ordered.push_back({level, remote});
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<std::shared_ptr<Participant>> list;
    for (const auto& [level, participant] : ordered)
        list.push_back(participant);
    post([list](RoomObserver& observer, Room& room) { observer.speakingParticipantsChanged(room, list); });
}

void LiveKitRoom::dataArrived(const QByteArray& bytes) {
    const std::optional<LiveKit::DataPacket> packet = LiveKit::decodeDataPacket(bytes);
    if (!packet) {
        SystemLog::warning(
            kCategory,
            QStringLiteral("Dropping a data packet that does not decode (%1 bytes)").arg(bytes.size()));
        return;
    }
    if (!packet->hasUserPacket)
        return;
    // Stays null for a sender that is not in m_remotes; such a packet is still delivered unless it
    // carries this side's own identity.
    std::shared_ptr<RemoteParticipant> from;
    if (const auto it = m_remotes.find(packet->participantIdentity); it != m_remotes.end())
        from = it->second;
    else if (!packet->participantIdentity.isEmpty() &&
             packet->participantIdentity == localParticipant()->identity())
        return; // our own packet, sent back
    const QByteArray payload = packet->payload;
    const std::optional<QString> topic = packet->topic;
    post([payload, from, topic](RoomObserver& observer, Room& room) {
        observer.dataReceived(room, payload, from, topic);
    });
}

// Wraps the data with this side's identity and sends it on the channel the options choose. It
// returns false without a connection or channel, or when the channel refuses, and keeps nothing:
// publish() turns that into an error, checkReady() into a log line.
bool LiveKitRoom::sendPacket(const QByteArray& data, const DataPublishOptions& options) {
    Connection* connection = m_connection.get();
    if (!connection)
        return false;
    const auto& channel = options.reliable ? connection->reliable : connection->lossy;
    if (!channel)
        return false;
    LiveKit::DataPacket packet;
    packet.kind = options.reliable ? LiveKit::DataPacket::Kind::reliable : LiveKit::DataPacket::Kind::lossy;
    const auto local = std::static_pointer_cast<LiveKitLocalParticipant>(localParticipant());
    packet.participantIdentity = local->identity();
    packet.participantSid = local->sid();
    packet.destinationIdentities = options.destinationIdentities;
    packet.payload = data;
    packet.topic = options.topic;
    packet.hasUserPacket = true;
    return channel->send(LiveKit::encode(packet));
}

// The state decides. While reconnecting, a reliable packet is kept and a lossy one dropped without
// an error; when connected, the packet is sent at once; in other states this throws. For a kept
// packet, completion therefore means stored, not sent.
QCoro::Task<void> LiveKitRoom::publish(QByteArray data, DataPublishOptions options) {
    const auto self = shared_from_this();
    if (m_state == ConnectionState::reconnecting) {
        if (!options.reliable)
            co_return; // lossy packets are not kept
        // With 255 packets waiting, one more is kept as the 256th; the one after that throws.
        if (m_waitingPackets.size() >= kMaxWaitingPackets)
            throw MediaRoomError("Too many data packets are waiting for the reconnect");
        m_waitingPackets.push_back({std::move(data), std::move(options)});
        co_return;
    }
    if (m_state != ConnectionState::connected)
        throw MediaRoomError("The room is not connected");
    if (!sendPacket(data, options))
        throw MediaRoomError("The data packet could not be sent");
    co_await m_clock.sleep(Duration::zero());
}

// The first enabling publishes a track. Later calls only mute or unmute that track, so it keeps
// its sid and needs no new negotiation. Disabling before a track exists does nothing.
QCoro::Task<void> LiveKitRoom::switchMicrophone(bool enabled) {
    const auto self = shared_from_this();
    if (m_state != ConnectionState::connected && m_state != ConnectionState::reconnecting)
        throw MediaRoomError("The room is not connected");
    const auto local = std::static_pointer_cast<LiveKitLocalParticipant>(localParticipant());
    if (m_microphone) {
        // The flag is the opposite of `enabled`, so when the two differ the wanted state is
        // already in place: not muted (false) and enabled (true) means nothing to do.
        if (m_microphoneMuted != enabled)
            co_return;
        m_microphoneMuted = !enabled;
        applyMicrophoneMute();
        local->setMicrophone(m_microphone, enabled);
        co_return;
    }
    if (!enabled)
        co_return;
    if (m_state != ConnectionState::connected)
        throw MediaRoomError("The room is reconnecting");
    const auto track =
        std::make_shared<LiveKitLocalAudioTrack>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Set before the await, so that a second call made while the publication is under way takes
    // the mute path above instead of publishing another track.
    m_microphone = track;
    m_microphoneMuted = false;
    try {
        auto publishing = publishMicrophone();
        co_await publishing;
    } catch (const MediaRoomError&) {
        // While this call waited, finish() may have cleared the member and a later call set a new
        // track; only the track of this call is removed.
        if (m_microphone == track)
            m_microphone.reset();
        throw;
    }
    local->setMicrophone(track, true);
}

// Called for received audio and for the microphone, whichever comes first: the echo canceller
// needs the playback's probe even when nobody else is heard. The lock is needed because
// onIncomingPad reads the member on a streaming thread.
void LiveKitRoom::ensurePlayback(Connection& connection) {
    std::lock_guard lock(connection.audioMutex);
    if (!connection.playback)
        connection.playback = std::make_unique<LiveKitPlayback>(connection.pipeline);
}

void LiveKitRoom::matchIncoming() {
    Connection* connection = m_connection.get();
    if (!connection)
        return;
    // The lock keeps streaming threads from adding to the list during the loop. Streams and
    // participant lists may come in either order, so this runs after both; a stream whose sid is
    // not known yet simply stays for the next call.
    std::lock_guard lock(connection->audioMutex);
    for (const auto& stream : connection->incoming) {
        if (stream->hasTrack())
            continue;
        const QString sid = stream->trackSid();
        for (const auto& [identity, remote] : m_remotes)
            if (const auto track = remote->track(sid)) {
                stream->setTrack(track);
                break;
            }
    }
}

// Publishes m_microphone on the current connection: the capture branch, the AddTrackRequest and its
// TrackPublishedResponse, then the track in a new publisher offer.
QCoro::Task<void> LiveKitRoom::publishMicrophone() {
    const auto self = shared_from_this();
    Connection* connection = m_connection.get();
    const auto track = m_microphone;
    if (!connection || !connection->joined || !track)
        throw MediaRoomError("The room is not connected");
    ensurePlayback(*connection);
    auto microphone = std::make_unique<LiveKitMicrophone>(connection->pipeline, connection->bus, m_options,
                                                          connection->playback->echoProbeName());
    QString error;
    // The device is tried before the server is told, so a missing microphone leaves no publication
    // behind.
    if (!microphone->open(&error))
        throw MediaRoomError(error.toStdString());

    const AudioCaptureOptions& capture = m_options.defaultAudioCaptureOptions;
    // The features announced follow the same conditions as the settings in LiveKitMicrophone's
    // constructor; the two have to change together.
    const bool processing = !m_audio->isVoiceProcessingBypassed();
    LiveKit::SignalRequest request;
    request.kind = LiveKit::SignalRequest::Kind::addTrack;
    request.addTrack.cid = track->cid();
    request.addTrack.name = m_options.defaultAudioPublishOptions.name.value_or(track->name());
    request.addTrack.type = LiveKit::TrackType::audio;
    request.addTrack.muted = m_microphoneMuted;
    request.addTrack.disableDtx = !m_options.defaultAudioPublishOptions.dtx;
    request.addTrack.source = LiveKit::TrackSource::microphone;
    request.addTrack.disableRed = true; // this client sends plain Opus
    request.addTrack.stream = m_options.defaultAudioPublishOptions.streamName.value_or(QString());
    if (processing && capture.echoCancellation)
        request.addTrack.audioFeatures.push_back(LiveKit::AudioTrackFeature::echoCancellation);
    if (processing && capture.autoGainControl && m_audio->isVoiceProcessingAGCEnabled())
        request.addTrack.audioFeatures.push_back(LiveKit::AudioTrackFeature::autoGainControl);
    if (processing && capture.noiseSuppression)
        request.addTrack.audioFeatures.push_back(LiveKit::AudioTrackFeature::noiseSuppression);
    auto waiter = std::make_shared<Waiter>();
    // Registered before the request goes out, so that the response finds it. If the connection is
    // lost meanwhile, ~Connection fails the waiter and the await below throws.
    connection->publications[track->cid()] = waiter;
    connection->signal->send(request);
    ScheduledCall timeout =
        m_clock.callAfter(m_connectOptions.publisherTransportConnectTimeout, m_timers.get(), [waiter] {
            waiter->fail(QStringLiteral("The media server did not take the microphone track in time"));
        });
    Waiter::Awaiter published{waiter};
    const QString sid = co_await published;
    timeout.cancel();
    // During the await the connection may have been replaced or the track dropped. `connection`
    // may then dangle, so it is only compared here and used after this test.
    if (m_connection.get() != connection || m_microphone != track)
        throw MediaRoomError("The connection to the media server was lost");
    track->setSid(sid);
    GstPad* pad = connection->publisher->requestAudioSendPad(QStringLiteral("tavrin-microphone"),
                                                             track->cid(), microphone->ssrc());
    if (!microphone->start(pad))
        throw MediaRoomError("The microphone could not be started");
    // The mute may have changed during the await, when connection->microphone was still null and
    // applyMicrophoneMute() could not reach the capture.
    microphone->setMuted(m_microphoneMuted);
    connection->microphone = std::move(microphone);
    negotiatePublisher();
}

// Started without an awaiter, so the error is logged here. m_microphone stays set after a failure,
// so the next reconnect tries again.
QCoro::Task<void> LiveKitRoom::republishMicrophone() {
    const auto self = shared_from_this();
    try {
        auto publishing = publishMicrophone();
        co_await publishing;
    } catch (const MediaRoomError& e) {
        SystemLog::warning(kCategory, QStringLiteral("The microphone could not be published again: ") +
                                          QString::fromUtf8(e.what()));
    }
}

// Mutes the capture and tells the server, as far as each exists. Without a connection nothing is
// sent, and the next publication carries m_microphoneMuted instead. Before the first confirmed
// publication the sid is empty, so no request could name the track.
void LiveKitRoom::applyMicrophoneMute() {
    Connection* connection = m_connection.get();
    if (!connection)
        return;
    if (connection->microphone)
        connection->microphone->setMuted(m_microphoneMuted);
    if (m_microphone && !m_microphone->sid().isEmpty() && connection->joined) {
        LiveKit::SignalRequest request;
        request.kind = LiveKit::SignalRequest::Kind::mute;
        request.mute = {m_microphone->sid(), m_microphoneMuted};
        connection->signal->send(request);
    }
}

// The state decides what a failure means. While connecting it fails connect() without another
// attempt; when connected or reconnecting only the Connection goes, and a new attempt is
// scheduled. In the other states it does nothing, so a late report cannot revive a room that has
// ended.
void LiveKitRoom::lost(const QString& reason) {
    if (m_state == ConnectionState::connecting) {
        SystemLog::warning(kCategory, QStringLiteral("Could not join the media room: ") + reason);
        m_connection.reset();
        m_readyTimer.cancel();
        setState(ConnectionState::disconnected);
        resolveConnect(reason);
        return;
    }
    if (m_state != ConnectionState::connected && m_state != ConnectionState::reconnecting)
        return;
    SystemLog::warning(kCategory, QStringLiteral("Lost the media server: ") + reason);
    m_connection.reset();
    m_readyTimer.cancel();
    setState(ConnectionState::reconnecting);
    scheduleReconnect();
}

void LiveKitRoom::scheduleReconnect() {
    // Reached at once when no attempts are allowed, otherwise after the last one has failed.
    if (m_reconnectAttempt >= m_connectOptions.reconnectAttempts) {
        finish(QStringLiteral("Could not reconnect to the media server"));
        return;
    }
    // The delay doubles once for each attempt already made and is then capped. With a first delay
    // of 1 s and a maximum of 5 s, the attempts wait 1, 2, 4, 5 and 5 s.
    Duration delay = m_connectOptions.reconnectAttemptDelay;
    for (int i = 0; i < m_reconnectAttempt; ++i)
        delay *= 2;
    delay = std::min<Duration>(delay, m_connectOptions.reconnectMaxDelay);
    ++m_reconnectAttempt;
    m_reconnectTimer.cancel();
    m_reconnectTimer = m_clock.callAfter(delay, m_timers.get(), [this] {
        if (m_state == ConnectionState::reconnecting)
            startConnection();
    });
}

// Ends the session for good and clears what lost() keeps: participants, the microphone track and
// waiting packets. The departures are posted before the change to disconnected, so observers hear
// of them in that order. The last call fails a connect() that is still waiting and otherwise does
// nothing.
void LiveKitRoom::finish(const QString& reason) {
    m_connection.reset();
    m_readyTimer.cancel();
    m_reconnectTimer.cancel();
    m_waitingPackets.clear();
    m_speaking.clear();
    const auto remotes = std::exchange(m_remotes, {});
    for (const auto& entry : remotes) {
        const auto participant = entry.second; // a copy: lambdas do not capture structured bindings (clang)
        participant->unpublishAll();
        post([participant](RoomObserver& observer, Room& room) {
            observer.participantDidDisconnect(room, participant);
        });
    }
    m_microphone.reset();
    m_microphoneMuted = false;
    if (m_local)
        m_local->setMicrophone(nullptr, false);
    setState(ConnectionState::disconnected);
    resolveConnect(reason);
}

} // namespace Platform
