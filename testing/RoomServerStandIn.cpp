/*
 * Acts as a small media room server inside the test process. inspect() sorts connections by path,
 * accept() turns a valid token into a Session with a GStreamer pipeline and two peer connections,
 * and receive() answers its signalling. Opus packets flow from an Inlet or a Player into a Route,
 * whose outlets feed the subscribers; data packets go through route(). Room state is used on the
 * main thread, while streaming threads reach routes and inlets under their mutexes and post
 * results back. Signalling callbacks that finish later carry room name and sid and look the
 * session up again, as it may be gone.
 */
#include "testing/RoomServerStandIn.h"

#include "Platform/MediaRoom/LiveKitSignal.h"
#include "Platform/MediaRoom/WebRtcPeer.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cmath>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <mutex>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <utility>
#include <vector>

namespace tavrin::testing {

namespace LK = Platform::LiveKit;
using Platform::WebRtcDataChannel;
using Platform::WebRtcPeer;

namespace {

// The most that is peeked of a request; a longer head is handled with what these bytes contain.
constexpr qsizetype kLongestHead = 16 * 1024;

// JWT uses the URL alphabet without padding. issueToken() and verify() both encode through here,
// so equal signatures compare equal as text.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Gives the raw digest. SHA-256 yields 32 bytes, which is exactly the size of `out`.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    unsigned char out[32];
    unsigned int length = sizeof out;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), static_cast<std::size_t>(data.size()), out,
         &length);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

// The grant a valid token carries, or nothing.
struct Grant {
    QString room;
    QString identity;
};

std::optional<Grant> verify(const QString& token, const QByteArray& secret) {
    const QList<QByteArray> parts = token.toUtf8().split('.');
    if (parts.size() != 3)
        return std::nullopt;
    // The HMAC is computed over the encoded text as it arrived, not over JSON written anew, so key
    // order and spacing cannot alter it. The claims are read only once this matches.
    const QByteArray expected = base64Url(hmacSha256(secret, parts[0] + '.' + parts[1]));
    if (expected != parts[2])
        return std::nullopt;
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A missing "exp", or claims that are not JSON, reads as 0 and counts as expired. A token
    // whose "exp" equals the current second still passes.
    if (claims.value(QStringLiteral("exp")).toInteger() < now)
        return std::nullopt;
    const QJsonObject video = claims.value(QStringLiteral("video")).toObject();
    const QString room = video.value(QStringLiteral("room")).toString();
    const QString identity = claims.value(QStringLiteral("sub")).toString();
    // An absent "roomJoin" reads as false, so the permission must be stated.
    if (room.isEmpty() || identity.isEmpty() || !video.value(QStringLiteral("roomJoin")).toBool())
        return std::nullopt;
    return Grant{room, identity};
}

// The token of a signalling request: the "access_token" query item, else an "Authorization: Bearer" header.
QString tokenOf(const QUrl& url, const QByteArray& authorization) {
    const QString query = QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    if (!query.isEmpty())
        return query;
    // "Bearer " is 7 characters long. Any other scheme gives an empty token, which verify() turns
    // down because it does not have three parts.
    const QByteArray bearer = authorization.trimmed();
    return bearer.startsWith("Bearer ") ? QString::fromLatin1(bearer.mid(7).trimmed()) : QString();
}

LK::SignalResponse response(LK::SignalResponse::Kind kind) {
    LK::SignalResponse out;
    out.kind = kind;
    return out;
}

GstElement* parseBin(const char* description) {
    GError* error = nullptr;
    // TRUE gives the bin ghost pads for its unlinked ends, named "sink" and "src", which plugIn()
    // and subscribe() look up. The parser can report an error and still return a bin, so the error
    // is only logged and callers test the result for null.
    GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (error) {
        qWarning("room stand-in: %s", error->message);
        g_clear_error(&error);
    }
    return bin;
}

// Adds `bin` to `pipeline`, links `from` (a pad of something already there) into its sink and starts it.
bool plugIn(GstElement* pipeline, GstElement* bin, GstPad* from) {
    // The bin joins the pipeline first, since pads link only within a common parent, and it takes
    // on the pipeline's state last, when it is already linked.
    gst_bin_add(GST_BIN(pipeline), bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    const bool linked = sink && gst_pad_link(from, sink) == GST_PAD_LINK_OK;
    if (sink)
        gst_object_unref(sink);
    gst_element_sync_state_with_parent(bin);
    return linked;
}

// Root mean square of a buffer of 16-bit samples, on the 0…1 scale.
double rmsOf(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    const std::size_t count = map.size / sizeof(std::int16_t);
    // Dividing by 32768 maps samples to −1…1. The samples 16384 and −16384 give sqrt((0.25 + 0.25)
    // / 2) = 0.5. An empty or unmappable buffer gives 0.
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
    gst_buffer_unmap(buffer, &map);
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

template <class T> gpointer heapCopy(const std::shared_ptr<T>& value) {
    return new std::shared_ptr<T>(value);
}
template <class T> void freeCopy(gpointer data) {
    delete static_cast<std::shared_ptr<T>*>(data);
}
template <class T> T& fromCopy(gpointer data) {
    return **static_cast<std::shared_ptr<T>*>(data);
}

// Calls `onSample` with every sample `sink` takes, on its streaming thread.
template <class T>
void onSamples(GstElement* sink, const std::shared_ptr<T>& target, void (*onSample)(T&, GstSample*)) {
    // Shares ownership of the target, so a Route or Inlet stays alive as long as its sink can
    // still call it, even after the room has dropped it.
    struct Callback {
        std::shared_ptr<T> target;
        void (*onSample)(T&, GstSample*);
    };
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = +[](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto* callback = static_cast<Callback*>(data);
        // Pulling hands over a reference, released right after the call; a target that wants to
        // keep the sample must take its own.
        if (GstSample* sample = gst_app_sink_pull_sample(appsink)) {
            callback->onSample(*callback->target, sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    // The sink copies the callback struct, so the local one may go out of scope. The Callback
    // object belongs to the sink from here on and is deleted by the notify function.
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new Callback{target, onSample},
        +[](gpointer data) { delete static_cast<Callback*>(data); });
}

} // namespace

// One published audio track: Opus packets from its source (a client's publisher connection or an
// in-process participant's player) handed to the outlets that feed the subscribers.
struct RoomServerStandIn::Route {
    QString room;
    QString identity;
    // The member that published the track. infoOf() lists tracks by it, and remove() drops them by
    // it.
    QString participantSid;
    QString sid;
    // The client's own id for the track, from its addTrack request; incomingAudio() matches the
    // media against it. Stays empty for in-process participants.
    QString cid;
    QString name;
    // Reported in the participant's info; push() forwards packets without looking at it.
    bool muted = false;     // main thread
    // Set once a source feeds the track: a matched incoming stream or playAudio().
    bool receiving = false; // main thread

    std::mutex mutex;
    std::vector<GstElement*> outlets; // appsrc elements, one reference each

    ~Route() {
        for (GstElement* outlet : outlets)
            gst_object_unref(outlet);
    }
    // Takes a reference of its own, so the element outlives its pipeline's hold on it until
    // detach() or the Route's end.
    void attach(GstElement* outlet) {
        std::lock_guard lock(mutex);
        outlets.push_back(GST_ELEMENT(gst_object_ref(outlet)));
    }
    // An outlet that is not listed is ignored. Because push() holds the same mutex, no push is
    // still using the outlet once this returns.
    void detach(GstElement* outlet) {
        std::lock_guard lock(mutex);
        const auto it = std::find(outlets.begin(), outlets.end(), outlet);
        if (it != outlets.end()) {
            gst_object_unref(*it);
            outlets.erase(it);
        }
    }
    // Streaming thread.
    void push(GstSample* sample) {
        // Held for the whole loop, so detach() waits for a running push. Pushing does not take
        // over the sample, so one sample serves all outlets and the caller still releases it.
        std::lock_guard lock(mutex);
        for (GstElement* outlet : outlets)
            gst_app_src_push_sample(GST_APP_SRC(outlet), sample);
    }
};

// One incoming audio stream of a client, linked on the streaming thread that announced it; the main
// thread tells it which route it feeds once it has matched the stream to a published track.
struct RoomServerStandIn::Inlet {
    QPointer<RoomServerStandIn> server;
    QString room;
    QString identity;
    std::mutex mutex;
    // Null until incomingAudio() finds the track; packets that arrive before then are dropped.
    std::shared_ptr<Route> route;

    static void packet(Inlet& inlet, GstSample* sample) {
        std::shared_ptr<Route> target;
        {
            // Only the pointer is copied under the lock. The push happens outside it, so the
            // inlet's mutex is not held while the route takes its own.
            std::lock_guard lock(inlet.mutex);
            target = inlet.route;
        }
        if (target)
            target->push(sample);
    }
    static void decoded(Inlet& inlet, GstSample* sample) {
        // The level is worked out on the streaming thread, and only the number crosses to the main
        // thread.
        const double rms = rmsOf(gst_sample_get_buffer(sample));
        // The application object as context makes the lambda run on its thread. `server` is tested
        // inside the lambda because the server may be destroyed while the call waits in the queue.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [server = inlet.server, room = inlet.room, identity = inlet.identity, rms] {
                if (server)
                    server->heard(room, identity, rms);
            },
            Qt::QueuedConnection);
    }
};

// A client's connection: its socket, its pipeline and the two peer connections.
struct RoomServerStandIn::Session {
    ~Session() {
        // Detaches first, so that other members' streams stop pushing into this pipeline before it
        // is stopped. A route that has already gone released its outlets itself, so a failed
        // lock() needs nothing more.
        for (const auto& [sid, outlet] : outlets)
            if (const auto route = outlet.first.lock())
                route->detach(outlet.second);
        // The pipeline stops before the channels and peers go, and the session's reference to it
        // is dropped last, as they were built on it.
        Platform::stopPeerPipeline(pipeline);
        channels.clear();
        sendReliable.reset();
        sendLossy.reset();
        publisher.reset();
        subscriber.reset();
        if (pipeline)
            gst_object_unref(pipeline);
    }

    QString room;
    QString identity;
    QString sid;
    // Null once remove() has let the socket go; sendTo() then sends nothing.
    QWebSocket* socket = nullptr; // owned by the session (deleteLater)
    GstElement* pipeline = nullptr;
    std::unique_ptr<WebRtcPeer> publisher;  // the client offers: what it sends to the server
    std::unique_ptr<WebRtcPeer> subscriber; // the server offers: what the server sends to the client
    // The two channels the server makes on the subscriber connection for packets to the client.
    // What the client sends comes in through `channels`.
    std::shared_ptr<WebRtcDataChannel> sendReliable;
    std::shared_ptr<WebRtcDataChannel> sendLossy;
    // Reliable packets routed to the client before its channel opened, sent when it opens.
    QList<QByteArray> heldReliable;
    // Channels the client opened, held here so that they last as long as the session.
    QList<std::shared_ptr<WebRtcDataChannel>> channels;
    QList<std::shared_ptr<Route>> published; // this client's tracks
    // Route sid -> the route and the appsrc that feeds it into the subscriber connection.
    std::map<QString, std::pair<std::weak_ptr<Route>, GstElement*>> outlets;
    bool offering = false;   // a subscriber offer waits for its answer
    bool offerAgain = false; // and the subscriber changed since it was made
    // Raised by addTrack and mute before the change is announced, so a client can tell newer
    // participant info from older.
    quint32 version = 1;
    qint64 joinedAt = 0;
};

struct RoomServerStandIn::ServerRoom {
    QString sid;
    // In joining order; an entry is either a client session or an in-process participant.
    struct Member {
        std::unique_ptr<Session> session;
        // A weak pointer: the test owns the participant, and the room only refers to it.
        QPointer<StandInParticipant> local;
        QString identity;
        QString sid;
    };
    // Joins and removals move the elements, so a Member pointer or reference is good only until
    // the next one. The Session behind it keeps its address.
    std::vector<Member> members;
    QStringList speaking;                 // sids
    QList<std::shared_ptr<Route>> routes; // every published track, in publishing order

    Member* find(const QString& sid) {
        for (auto& member : members)
            if (member.sid == sid)
                return &member;
        return nullptr;
    }
};

namespace {

LK::ParticipantInfo infoOf(const RoomServerStandIn::ServerRoom& room,
                           const RoomServerStandIn::ServerRoom::Member& member, bool present = true) {
    LK::ParticipantInfo info;
    info.sid = member.sid;
    info.identity = member.identity;
    info.state = present ? LK::ParticipantInfo::State::active : LK::ParticipantInfo::State::disconnected;
    info.permission = LK::ParticipantPermission{true, true, true};
    // Tracks come from the room's list of routes, so a new route must be listed before it is
    // announced, and remove() calls this while the leaving member's routes are still there.
    for (const auto& route : room.routes) {
        if (route->participantSid != member.sid)
            continue;
        LK::TrackInfo track;
        track.sid = route->sid;
        track.type = LK::TrackType::audio;
        track.name = route->name;
        track.muted = route->muted;
        track.source = LK::TrackSource::microphone;
        track.mimeType = QStringLiteral("audio/opus");
        info.tracks.push_back(track);
    }
    info.isPublisher = !info.tracks.isEmpty();
    // A member without a session is an in-process participant. It is shown as an agent, with a
    // version that does not change.
    if (member.session) {
        info.version = member.session->version;
        info.joinedAt = member.session->joinedAt;
    } else {
        info.kind = LK::ParticipantInfo::Kind::agent;
        info.version = 1;
    }
    return info;
}

} // namespace

// ---- In-process participants -----------------------------------------------------------------------

// A participant's file playback: its own pipeline, Opus packets into the participant's route.
struct StandInParticipant::Player {
    GstElement* pipeline = nullptr;
    ~Player() {
        if (!pipeline)
            return;
        // Going to NULL waits for the streaming threads to finish, so no packet reaches the route
        // afterwards. Only then is the bus handler cleared, which also frees the pointer it was
        // given.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }
};

StandInParticipant::StandInParticipant(RoomServerStandIn& server, QString room, QString identity, QString sid)
    : m_server(&server)
    , m_room(std::move(room))
    , m_identity(std::move(identity))
    , m_sid(std::move(sid)) {}

StandInParticipant::~StandInParticipant() {
    // Dropping the last shared_ptr therefore takes the participant out of the room.
    leave();
}

void StandInParticipant::publishData(const QByteArray& data, const std::optional<QString>& topic,
                                     const QStringList& destinations, bool reliable) {
    if (m_present && m_server)
        m_server->route(m_room, m_identity, m_sid, data, topic, destinations, reliable);
}

void StandInParticipant::setSpeaking(bool speaking) {
    if (!m_present || !m_server)
        return;
    auto it = m_server->m_rooms.find(m_room);
    if (it == m_server->m_rooms.end())
        return;
    QStringList& speakers = it->second->speaking;
    // Unchanged state returns here, so clients get a frame only for a real change and a sid is not
    // listed twice.
    if (speakers.contains(m_sid) == speaking)
        return;
    if (speaking)
        speakers.push_back(m_sid);
    else
        speakers.removeAll(m_sid);
    m_server->announceSpeakers(m_room);
}

bool StandInParticipant::playAudio(const QString& wavFile) {
    if (!m_present || !m_server || !QFile::exists(wavFile))
        return false;
    const auto room = m_server->m_rooms.find(m_room);
    if (room == m_server->m_rooms.end())
        return false;
    // A participant keeps one track: the first play publishes it and later plays reuse it, so
    // clients need no new offer for a second file.
    std::shared_ptr<RoomServerStandIn::Route> route;
    for (const auto& known : room->second->routes)
        if (known->participantSid == m_sid)
            route = known;
    // The old player ends before a new one is built, so the route has one source at a time.
    // finishedPlaying is not emitted for a player replaced this way.
    m_player.reset();
    const QByteArray location = QDir::toNativeSeparators(wavFile).toUtf8();
    // Escapes quotes and backslashes, so that the path remains one quoted value in the pipeline
    // text.
    gchar* escaped = g_strescape(location.constData(), nullptr);
    // Opus frames of 20 ms hold 960 samples each at 48 kHz. sync=true releases them at playing
    // speed; without it the file would rush through as fast as it can be encoded.
    const QByteArray description =
        QByteArray("filesrc location=\"") + escaped +
        "\" ! wavparse ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
        "opusenc frame-size=20 ! appsink name=packets sync=true";
    g_free(escaped);
    auto player = std::make_unique<Player>();
    player->pipeline = gst_parse_launch(description.constData(), nullptr);
    if (!player->pipeline)
        return false;
    if (!route) {
        route = std::make_shared<RoomServerStandIn::Route>();
        route->room = m_room;
        route->identity = m_identity;
        route->participantSid = m_sid;
        route->sid = m_server->newSid("TR");
        route->name = QStringLiteral("speech");
        // Published before the pipeline runs, so clients already in the room have their outlets
        // attached when the first packet comes.
        m_server->publishRoute(route);
    }
    route->receiving = true;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(player->pipeline), "packets");
    onSamples<RoomServerStandIn::Route>(
        sink, route, [](RoomServerStandIn::Route& r, GstSample* sample) { r.push(sample); });
    gst_object_unref(sink);
    // The end of the file (or a failure) is told on the main thread.
    GstBus* bus = gst_element_get_bus(player->pipeline);
    // The handler runs on whichever thread posts the message, so no GLib main loop is needed to
    // watch the bus.
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            const auto type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
                // Queued because stopAudio() destroys the player, which waits for the streaming
                // threads, and this code may be running on one of them.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self = *static_cast<QPointer<StandInParticipant>*>(data)] {
                        if (self)
                            self->stopAudio();
                    },
                    Qt::QueuedConnection);
            }
            // A handler that answers DROP has to release the message itself.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new QPointer<StandInParticipant>(this),
        +[](gpointer data) { delete static_cast<QPointer<StandInParticipant>*>(data); });
    gst_object_unref(bus);
    if (gst_element_set_state(player->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    m_player = std::move(player);
    // Speaking follows playback: switched on here and off again in stopAudio().
    setSpeaking(true);
    return true;
}

void StandInParticipant::stopAudio() {
    // The guard keeps finishedPlaying to one emission per player, whether the file ended or a
    // caller stopped it.
    if (!m_player)
        return;
    m_player.reset();
    setSpeaking(false);
    Q_EMIT finishedPlaying();
}

bool StandInParticipant::isPlaying() const {
    return m_player != nullptr;
}

void StandInParticipant::heard(const QString& from, double rms) {
    // Counts per speaker, with the entry made at the first buffer. `loud` only grows here, which
    // lets waitUntilQuiet() see new loud buffers by comparing counts.
    Hearing& hearing = m_hearing[from];
    ++hearing.buffers;
    hearing.loud += rms > kLoud ? 1 : 0;
    hearing.peak = std::max(hearing.peak, rms);
}

bool StandInParticipant::waitUntilQuiet(const QString& fromIdentity, std::chrono::milliseconds quiet,
                                        int limitMs) {
    // Each newly counted loud buffer restarts the clock. With `quiet` at 300 ms and the last loud
    // buffer 200 ms in, the wait ends after about 500 ms. A speaker who sends nothing at all
    // counts as quiet.
    QElapsedTimer sinceLoud;
    sinceLoud.start();
    int loud = hearing(fromIdentity).loud;
    return waitUntil(
        [&] {
            if (const int now = hearing(fromIdentity).loud; now != loud) {
                loud = now;
                sinceLoud.restart();
            }
            return sinceLoud.hasExpired(quiet.count());
        },
        limitMs);
}

void StandInParticipant::leave() {
    m_player.reset();
    // The exchange lets the first call through and turns later ones away, so an explicit leave()
    // followed by the destructor removes the member once.
    if (!std::exchange(m_present, false))
        return;
    if (m_server)
        m_server->remove(m_room, m_sid);
}

// ---- Server ----------------------------------------------------------------------------------------

RoomServerStandIn::RoomServerStandIn(QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QWebSocketServer>(QStringLiteral("room-server-stand-in"),
                                                  QWebSocketServer::NonSecureMode)) {
    // Each server draws its own random key, so a token from one instance fails in another.
    QByteArray secret(32, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(secret.size()));
    m_secret = secret;
    connect(&m_front, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_front.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
            // With the socket as its own receiver, this connection survives the disconnect(this)
            // in inspect()'s reply, and the socket is still deleted.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

RoomServerStandIn::~RoomServerStandIn() {
    for (auto& [name, room] : m_rooms)
        for (auto& member : room->members) {
            // Participants belong to the test and can outlive the server. Marking them absent
            // makes their later calls return early.
            if (member.local) {
                member.local->m_present = false;
                member.local->m_player.reset();
            }
            if (member.session && member.session->socket) {
                // Without this, abort() could run the disconnected handler, whose remove() would
                // erase from the list being walked.
                member.session->socket->disconnect(this);
                member.session->socket->abort();
                member.session->socket->deleteLater();
            }
        }
    // Cleared while the server is still whole, because the sessions' callbacks hold a pointer to
    // it until their pipelines have stopped.
    m_rooms.clear();
}

bool RoomServerStandIn::listen() {
    // accept() builds pipelines, so GStreamer must be up before a connection can arrive. Port 0
    // lets the system choose a free one, which url() then reads back.
    return Platform::ensureGStreamer() && m_front.listen(QHostAddress::LocalHost, 0);
}

QString RoomServerStandIn::url() const {
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_front.serverPort());
}

QString RoomServerStandIn::speechFile(const QString& name) {
    // The name "hello" gives testing/speech/hello.wav below the directory in TAVRIN_BINARY_DIR; a
    // file that does not exist gives an empty string.
    const QString path = qEnvironmentVariable("TAVRIN_BINARY_DIR") + QStringLiteral("/testing/speech/") +
                         name + QStringLiteral(".wav");
    return QFile::exists(path) ? path : QString();
}

QString RoomServerStandIn::issueToken(const QString& room, const QString& identity, int validSeconds) const {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject claims{
        {QStringLiteral("iss"), QStringLiteral("stand-in")},
        {QStringLiteral("sub"), identity},
        {QStringLiteral("nbf"), now - 60},
        {QStringLiteral("exp"), now + validSeconds},
        {QStringLiteral("video"), QJsonObject{{QStringLiteral("room"), room},
                                              {QStringLiteral("roomJoin"), true},
                                              {QStringLiteral("canPublish"), true},
                                              {QStringLiteral("canSubscribe"), true},
                                              {QStringLiteral("canPublishData"), true}}},
    };
    const QByteArray signedPart = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                  base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(signedPart + '.' + base64Url(hmacSha256(m_secret, signedPart)));
}

QString RoomServerStandIn::newSid(const char* prefix) {
    // One counter serves rooms, participants and tracks, so numbers do not repeat within a server:
    // after "PA_4" the next track is "TR_5".
    return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(m_nextSid++);
}

QStringList RoomServerStandIn::localAddresses() const {
    QStringList addresses{QStringLiteral("127.0.0.1")};
    if (!offerHostAddress)
        return addresses;
    // Adds at most one address to the loopback one: the first IPv4 address of an interface that is
    // up, running and not loopback.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                addresses.push_back(entry.ip().toString());
                return addresses;
            }
    }
    return addresses;
}

RoomServerStandIn::Session* RoomServerStandIn::findSession(const QString& roomName, const QString& sid) {
    // Null for an unknown room, for a member that has left and for an in-process participant.
    // Callbacks that come late rely on this to find out that their session is gone.
    const auto it = m_rooms.find(roomName);
    auto* member = it == m_rooms.end() ? nullptr : it->second->find(sid);
    return member ? member->session.get() : nullptr;
}

std::shared_ptr<StandInParticipant> RoomServerStandIn::join(const QString& roomName,
                                                            const QString& identity) {
    auto& room = m_rooms[roomName];
    if (!room) {
        room = std::make_unique<ServerRoom>();
        room->sid = newSid("RM");
    }
    std::shared_ptr<StandInParticipant> participant(
        new StandInParticipant(*this, roomName, identity, newSid("PA")));
    // The room keeps only a weak pointer, so the caller must hold the returned shared_ptr; letting
    // it go makes the participant leave.
    room->members.push_back({nullptr, participant.get(), identity, participant->sid()});
    announce(roomName, participant->sid());
    return participant;
}

QStringList RoomServerStandIn::identities(const QString& roomName) const {
    QStringList out;
    if (const auto it = m_rooms.find(roomName); it != m_rooms.end())
        for (const auto& member : it->second->members)
            out.push_back(member.identity);
    return out;
}

QList<RoomServerStandIn::Track> RoomServerStandIn::tracks(const QString& roomName) const {
    QList<Track> out;
    if (const auto it = m_rooms.find(roomName); it != m_rooms.end())
        for (const auto& route : it->second->routes)
            out.push_back({route->identity, route->sid, route->name, route->muted, route->receiving});
    return out;
}

void RoomServerStandIn::dropClients(const QString& roomName) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    // Collected first because remove() erases from the member list. In-process participants have
    // no session and stay in the room.
    QStringList sids;
    for (const auto& member : it->second->members)
        if (member.session)
            sids.push_back(member.sid);
    for (const QString& sid : sids)
        remove(roomName, sid);
}

// Every TCP connection starts here: the signalling path goes on as a WebSocket, the rest is plain HTTP.
void RoomServerStandIn::inspect(QTcpSocket* socket) {
    // Peeking leaves the request in the socket, so the WebSocket server can still read the
    // handshake from its first byte.
    const QByteArray head = socket->peek(kLongestHead);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 && head.size() < kLongestHead)
        return; // wait for the rest of the request
    const QList<QByteArray> lines = head.left(end < 0 ? head.size() : end).split('\n');
    // "GET /rtc?x=1 HTTP/1.1" gives "/rtc?x=1". A line without a second word gives an empty
    // target, which ends in the 404 branch.
    const QUrl target = QUrl::fromEncoded(lines.value(0).trimmed().split(' ').value(1));
    QByteArray authorization;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization")
            authorization = line.mid(colon + 1).trimmed();
    }
    const QString path = target.path();
    const auto reply = [this, socket](const char* status, const QByteArray& body) {
        // Stops inspect() from running again on further bytes and answering twice. The close below
        // still lets the written reply go out.
        socket->disconnect(this);
        socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    };
    if (path == QLatin1String("/rtc")) {
        socket->disconnect(); // from here on the WebSocket server owns the connection's signals
        // The token is not looked at here. accept() checks it after the upgrade, so a bad one is
        // refused with a close frame; the validate path gives the same verdict as an HTTP status.
        m_server->handleConnection(socket);
    } else if (path == QLatin1String("/rtc/validate")) {
        if (verify(tokenOf(target, authorization), m_secret))
            reply("200 OK", "success");
        else
            reply("401 Unauthorized", "invalid token");
    } else {
        reply("404 Not Found", "not found"); // "/rtc/v1" among others: single-connection signalling
    }
}

void RoomServerStandIn::accept(QWebSocket* socket) {
    // Refused connections count too.
    ++m_connections;
    const QUrl requestUrl = socket->requestUrl();
    const auto refuse = [socket](const QString& reason) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
        socket->deleteLater();
    };
    if (refuseJoins) {
        refuse(*refuseJoins);
        return;
    }
    const std::optional<Grant> grant =
        verify(tokenOf(requestUrl, socket->request().rawHeader("Authorization")), m_secret);
    if (!grant) {
        refuse(QStringLiteral("invalid token"));
        return;
    }
    auto& room = m_rooms[grant->room];
    if (!room) {
        room = std::make_unique<ServerRoom>();
        room->sid = newSid("RM");
    }
    // A second join of the same identity replaces the first.
    for (const auto& member : room->members)
        if (member.identity == grant->identity && member.session) {
            LK::SignalResponse leave = response(LK::SignalResponse::Kind::leave);
            leave.leave = {false, LK::DisconnectReason::duplicateIdentity,
                           LK::LeaveRequest::Action::disconnect};
            sendTo(*member.session, LK::encode(leave));
            remove(grant->room, member.sid);
            // remove() has erased from the list this loop walks, so the loop must not take another
            // step. In-process participants have no session and are not replaced.
            break;
        }

    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.room = grant->room;
    s.identity = grant->identity;
    s.sid = newSid("PA");
    s.socket = socket;
    s.joinedAt = QDateTime::currentSecsSinceEpoch();
    // Listed before the handlers and peers are set up, because they find the session through the
    // room. `s` stays valid, as only the owning pointer moves.
    room->members.push_back({std::move(session), nullptr, s.identity, s.sid});

    // Copies for the lambdas below, which can be called after the session has gone.
    const QString roomName = s.room;
    const QString sid = s.sid;
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, roomName, sid](const QByteArray& frame) {
        if (Session* member = findSession(roomName, sid))
            receive(*member, frame);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, roomName, sid] { remove(roomName, sid); });

    // The media: the publisher answers the client's offers; the subscriber offers what the server sends.
    s.pipeline = gst_pipeline_new("stand-in-session");
    const WebRtcPeer::Settings settings{.localAddresses = localAddresses()};
    s.publisher = std::make_unique<WebRtcPeer>(s.pipeline, settings);
    s.subscriber = std::make_unique<WebRtcPeer>(s.pipeline, settings);
    // Makes one callback for each peer. The target goes along with each candidate, since the
    // client has two connections and must know which one it belongs to.
    const auto trickle = [this, roomName, sid](LK::SignalTarget target) {
        return [this, roomName, sid, target](const QString& candidate) {
            Session* member = findSession(roomName, sid);
            if (!member)
                return;
            LK::SignalResponse out = response(LK::SignalResponse::Kind::trickle);
            out.trickle = {candidate, target, false};
            sendTo(*member, LK::encode(out));
        };
    };
    s.publisher->onIceCandidate = trickle(LK::SignalTarget::publisher);
    s.subscriber->onIceCandidate = trickle(LK::SignalTarget::subscriber);
    const auto listen = [this, roomName, sid](const std::shared_ptr<WebRtcDataChannel>& channel) {
        channel->onMessage = [this, roomName, sid](const QByteArray& bytes) {
            const auto it = m_rooms.find(roomName);
            auto* member = it == m_rooms.end() ? nullptr : it->second->find(sid);
            if (!member)
                return;
            const std::optional<LK::DataPacket> packet = LK::decodeDataPacket(bytes);
            if (!packet || !packet->hasUserPacket)
                return;
            // Recorded before it is passed on, so a receiver called from route() already finds it
            // in the list. Packets without a user payload were turned away above.
            m_packets.push_back(
                {roomName, member->identity, packet->payload, packet->topic, packet->destinationIdentities});
            route(roomName, member->identity, sid, packet->payload, packet->topic,
                  packet->destinationIdentities, packet->kind == LK::DataPacket::Kind::reliable);
            Q_EMIT packetPublished(roomName, member->identity, packet->payload);
        };
    };
    // The session owns this peer, which is why `s` can be captured by reference here.
    s.publisher->onDataChannel = [&s, listen](std::shared_ptr<WebRtcDataChannel> channel) {
        s.channels.push_back(channel);
        listen(channel);
    };
    // A client's audio: linked here, on the streaming thread, and matched to its track on the main thread.
    GstElement* pipeline = s.pipeline;
    const QString identity = s.identity;
    s.publisher->onIncomingPad = [this, pipeline, roomName, sid, identity](GstPad* pad, const QString& msid) {
        // The tee feeds two branches: untouched Opus packets for forwarding, and decoded 48 kHz
        // mono samples for measuring loudness. Each branch needs its own queue, or one could block
        // the other. sync=false hands samples on as they arrive.
        GstElement* bin =
            parseBin("rtpopusdepay ! tee name=t ! queue ! appsink name=packets sync=false "
                     "t. ! queue ! opusdec ! audioconvert ! audioresample ! "
                     "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=decoded sync=false");
        if (!bin)
            return;
        auto inlet = std::make_shared<Inlet>();
        inlet->server = this;
        inlet->room = roomName;
        inlet->identity = identity;
        GstElement* packets = gst_bin_get_by_name(GST_BIN(bin), "packets");
        GstElement* decoded = gst_bin_get_by_name(GST_BIN(bin), "decoded");
        // Both callbacks are in place before plugIn() links the bin, so the first packets are not
        // missed.
        onSamples<Inlet>(packets, inlet, &Inlet::packet);
        onSamples<Inlet>(decoded, inlet, &Inlet::decoded);
        gst_object_unref(packets);
        gst_object_unref(decoded);
        plugIn(pipeline, bin, pad);
        // The match needs session and room state, so it is left to the main thread; only copies
        // and the shared inlet go with it.
        QMetaObject::invokeMethod(
            this, [this, roomName, sid, msid, inlet] { incomingAudio(roomName, sid, msid, inlet); },
            Qt::QueuedConnection);
    };
    gst_element_set_state(s.pipeline, GST_STATE_PLAYING); // webrtcbin makes data channels only once it runs
    // Both channels are made before the first offer, so that offer already covers them.
    s.sendReliable = s.subscriber->createDataChannel(QStringLiteral("_reliable"), true);
    s.sendLossy = s.subscriber->createDataChannel(QStringLiteral("_lossy"), false);
    if (s.sendReliable)
        s.sendReliable->onOpen = [session = &s] {
            // The list is emptied by the exchange and then sent from front to back, so each held
            // packet goes out once and in the order it was routed.
            for (const QByteArray& held : std::exchange(session->heldReliable, {}))
                session->sendReliable->send(held);
        };

    LK::SignalResponse join = response(LK::SignalResponse::Kind::join);
    join.join.roomSid = room->sid;
    join.join.roomName = s.room;
    // The new member is already in the list, so the loop splits it from the others.
    for (const auto& member : room->members) {
        if (member.sid == s.sid)
            join.join.participant = infoOf(*room, member);
        else
            join.join.otherParticipants.push_back(infoOf(*room, member));
    }
    join.join.serverVersion = QStringLiteral("1.8.0");
    join.join.subscriberPrimary = true;
    join.join.pingInterval = 5;
    join.join.pingTimeout = 15;
    join.join.serverInfo = LK::ServerInfo{LK::ServerInfo::Edition::standard, QStringLiteral("1.8.0"), 15};
    // The join answer goes out before the first subscriber offer below.
    sendTo(s, LK::encode(join));

    // Tracks published earlier are all added first, so a single offer covers them together with
    // the data channels.
    for (const auto& published : room->routes)
        subscribe(s, published);
    offerSubscriber(s);
    announce(roomName, s.sid);
    // Emitted last, when the session is complete and the others have been told.
    Q_EMIT clientJoined(roomName, s.identity);
}

void RoomServerStandIn::sendTo(Session& session, const QByteArray& frame) {
    if (session.socket)
        session.socket->sendBinaryMessage(frame);
}

void RoomServerStandIn::receive(Session& session, const QByteArray& frame) {
    const std::optional<LK::SignalRequest> request = LK::decodeRequest(frame);
    if (!request)
        return;
    using Kind = LK::SignalRequest::Kind;
    // Copies, because the leave case destroys the session and the callbacks run later.
    const QString roomName = session.room;
    const QString sid = session.sid;
    switch (request->kind) {
    case Kind::offer:
        // The three steps each wait for the one before: apply the offer, create the answer, send
        // it. If one fails or the session has gone meanwhile, no answer is sent.
        session.publisher->setRemoteDescription(
            true, request->description.sdp, [this, roomName, sid](bool ok) {
                Session* member = findSession(roomName, sid);
                if (!member || !ok)
                    return;
                member->publisher->createAnswer([this, roomName, sid](std::optional<QString> sdp) {
                    Session* member = findSession(roomName, sid);
                    if (!member || !sdp)
                        return;
                    LK::SignalResponse answer = response(LK::SignalResponse::Kind::answer);
                    answer.description = {QStringLiteral("answer"), *sdp};
                    sendTo(*member, LK::encode(answer));
                });
            });
        break;
    case Kind::answer:
        session.subscriber->setRemoteDescription(false, request->description.sdp,
                                                 [this, roomName, sid](bool) {
                                                     Session* member = findSession(roomName, sid);
                                                     if (!member)
                                                         return;
                                                     // Cleared whether or not the answer could be
                                                     // applied, so later changes are not held back.
                                                     // Changes noted during the wait are covered by one
                                                     // new offer.
                                                     member->offering = false;
                                                     if (std::exchange(member->offerAgain, false))
                                                         offerSubscriber(*member);
                                                 });
        break;
    case Kind::trickle:
        (request->trickle.target == LK::SignalTarget::publisher ? session.publisher : session.subscriber)
            ->addIceCandidate(request->trickle.candidateInit);
        break;
    // Comes ahead of the matching by cid: the route is stored here, and incomingAudio() later ties
    // the media stream to it. The publisher learns the track's sid before publishRoute() tells the
    // room.
    case Kind::addTrack: {
        auto track = std::make_shared<Route>();
        track->room = roomName;
        track->identity = session.identity;
        track->participantSid = sid;
        track->sid = newSid("TR");
        track->cid = request->addTrack.cid;
        track->name = request->addTrack.name;
        track->muted = request->addTrack.muted;
        session.published.push_back(track);
        ++session.version;
        LK::SignalResponse published = response(LK::SignalResponse::Kind::trackPublished);
        published.trackPublished.cid = track->cid;
        published.trackPublished.track = {
            track->sid,   LK::TrackType::audio,         track->name,
            track->muted, LK::TrackSource::microphone,  QStringLiteral("audio/opus"),
            {},           request->addTrack.disableRed, request->addTrack.stream};
        sendTo(session, LK::encode(published));
        publishRoute(track);
        break;
    }
    // A sid that matches no track in the room changes no flag, but the version still rises and the
    // update still goes out.
    case Kind::mute:
        if (const auto it = m_rooms.find(roomName); it != m_rooms.end())
            for (const auto& track : it->second->routes)
                if (track->sid == request->mute.sid)
                    track->muted = request->mute.muted;
        ++session.version;
        announce(roomName, sid);
        break;
    case Kind::leave:
        // Destroys `session`, so nothing may touch it after this call.
        remove(roomName, sid);
        break;
    case Kind::ping: {
        LK::SignalResponse pong = response(LK::SignalResponse::Kind::pong);
        pong.pong = request->ping;
        sendTo(session, LK::encode(pong));
        break;
    }
    // The newer form of ping returns the client's timestamp together with the server's clock in
    // milliseconds; the plain one above only echoes its value.
    case Kind::pingReq: {
        LK::SignalResponse pong = response(LK::SignalResponse::Kind::pongResp);
        pong.pongResp = {request->pingReq.timestamp, QDateTime::currentMSecsSinceEpoch()};
        sendTo(session, LK::encode(pong));
        break;
    }
    case Kind::none:
        break;
    }
}

// ---- Audio -----------------------------------------------------------------------------------------

void RoomServerStandIn::publishRoute(const std::shared_ptr<Route>& track) {
    const auto it = m_rooms.find(track->room);
    if (it == m_rooms.end())
        return;
    // Listed first because announce() reads the tracks from this list. The announcement then goes
    // out ahead of the offers that carry the track.
    it->second->routes.push_back(track);
    announce(track->room, track->participantSid);
    for (auto& member : it->second->members)
        if (member.session && member.sid != track->participantSid) {
            subscribe(*member.session, track);
            offerSubscriber(*member.session);
        }
}

// Adds `track` to what `session`'s subscriber connection sends; the caller makes the new offer.
void RoomServerStandIn::subscribe(Session& s, const std::shared_ptr<Route>& track) {
    // A client does not get its own audio back, and a track it already receives is not added
    // twice.
    if (track->participantSid == s.sid || s.outlets.count(track->sid))
        return;
    // do-timestamp stamps packets as they arrive, on this pipeline's clock; the times they carry
    // belong to the pipeline they came from.
    GstElement* bin = parseBin("appsrc name=source is-live=true format=time do-timestamp=true ! "
                               "rtpopuspay name=payloader pt=111");
    if (!bin)
        return;
    // The payloader and the peer get the same number, so the packets sent match the stream the
    // offer describes.
    const quint32 ssrc = QRandomGenerator::global()->generate();
    GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader");
    g_object_set(payloader, "ssrc", ssrc, nullptr);
    gst_object_unref(payloader);
    // The stream id joins both sids, as in "PA_2|TR_5", which tells the client whose track it is.
    GstPad* pad = s.subscriber->requestAudioSendPad(track->participantSid + QLatin1Char('|') + track->sid,
                                                    track->sid, ssrc);
    gst_bin_add(GST_BIN(s.pipeline), bin);
    GstPad* source = gst_element_get_static_pad(bin, "src");
    if (pad && source)
        gst_pad_link(source, pad);
    if (source)
        gst_object_unref(source);
    // The pipeline already runs, and a bin added to it does not start by itself.
    gst_element_sync_state_with_parent(bin);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "source");
    // The route takes its own reference, while the session's map keeps a plain pointer that its
    // destructor uses to detach.
    track->attach(appsrc);
    s.outlets[track->sid] = {track, appsrc};
    gst_object_unref(appsrc); // the pipeline keeps it
}

void RoomServerStandIn::offerSubscriber(Session& s) {
    // One offer is out at a time. Changes during the wait only set the flag, so three tracks
    // published meanwhile lead to one further offer, made when the answer arrives.
    if (s.offering) {
        s.offerAgain = true;
        return;
    }
    s.offering = true;
    s.subscriber->createOffer([this, roomName = s.room, sid = s.sid](std::optional<QString> sdp) {
        Session* member = findSession(roomName, sid);
        if (!member)
            return;
        // Without an offer no answer will come to clear the flag, so it is cleared here and the
        // next change can try again.
        if (!sdp) {
            member->offering = false;
            return;
        }
        LK::SignalResponse offer = response(LK::SignalResponse::Kind::offer);
        offer.description = {QStringLiteral("offer"), *sdp};
        sendTo(*member, LK::encode(offer));
    });
}

void RoomServerStandIn::incomingAudio(const QString& roomName, const QString& sid, const QString& msid,
                                      const std::shared_ptr<Inlet>& inlet) {
    Session* s = findSession(roomName, sid);
    if (!s)
        return;
    // "stream track": the track id is the cid of the AddTrackRequest.
    const QString cid = msid.section(QLatin1Char(' '), 1, 1);
    std::shared_ptr<Route> matched;
    for (const auto& track : s->published)
        if (!cid.isEmpty() && track->cid == cid)
            matched = track;
    // When no cid matches, takes the first published track that has no source yet: with A
    // receiving and B and C waiting, the stream goes to B.
    for (const auto& track : s->published)
        if (!matched && !track->receiving)
            matched = track;
    if (!matched) {
        qWarning("room stand-in: audio from %s matches no published track", qPrintable(s->identity));
        return;
    }
    matched->receiving = true;
    // Inlet::packet() reads the route on a streaming thread. From here on the packets are
    // forwarded.
    std::lock_guard lock(inlet->mutex);
    inlet->route = matched;
}

void RoomServerStandIn::heard(const QString& roomName, const QString& fromIdentity, double rms) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    // Levels come only from clients' incoming audio, so participants hear clients but not each
    // other's files. The speaker's own identity is left out.
    QList<QPointer<StandInParticipant>> listeners;
    for (const auto& member : it->second->members)
        if (member.local && member.identity != fromIdentity)
            listeners.push_back(member.local);
    for (const auto& listener : listeners)
        if (listener)
            listener->heard(fromIdentity, rms);
}

// ---- Participants and data -------------------------------------------------------------------------

void RoomServerStandIn::announce(const QString& roomName, const QString& aboutSid) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    ServerRoom& room = *it->second;
    // A member that has left in the meantime is not found, and nothing is sent. The member itself
    // does not get its own update.
    const ServerRoom::Member* about = room.find(aboutSid);
    if (!about)
        return;
    LK::SignalResponse update = response(LK::SignalResponse::Kind::update);
    update.participants = {infoOf(room, *about)};
    const QByteArray frame = LK::encode(update);
    for (auto& member : room.members)
        if (member.session && member.sid != aboutSid)
            sendTo(*member.session, frame);
}

void RoomServerStandIn::remove(const QString& roomName, const QString& sid) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    ServerRoom& room = *it->second;
    // Disconnects, leave requests, dropClients() and a participant's leave() all end here. A
    // second call for the same sid finds no member and returns, so two of these causes may
    // overlap.
    const auto member = std::find_if(room.members.begin(), room.members.end(),
                                     [&](const ServerRoom::Member& m) { return m.sid == sid; });
    if (member == room.members.end())
        return;
    LK::SignalResponse update = response(LK::SignalResponse::Kind::update);
    update.participants = {infoOf(room, *member, false)};
    const QString identity = member->identity;
    // Moved out so that the session outlives its entry: its destructor stops the pipeline on
    // return, after the room is consistent and the others have been told.
    std::unique_ptr<Session> session = std::move(member->session);
    if (member->local)
        member->local->m_present = false;
    room.members.erase(member);
    room.routes.removeIf([&](const std::shared_ptr<Route>& track) { return track->participantSid == sid; });
    if (session && session->socket) {
        // Comes before abort(), so the disconnected handler does not call back into this function.
        session->socket->disconnect(this);
        session->socket->abort();
        session->socket->deleteLater();
        session->socket = nullptr;
    }
    const QByteArray frame = LK::encode(update);
    for (auto& other : room.members)
        if (other.session)
            sendTo(*other.session, frame);
    // A member that was speaking has to be reported again, as clients would otherwise go on
    // showing the old list.
    if (room.speaking.removeAll(sid) > 0)
        announceSpeakers(roomName);
    if (session)
        Q_EMIT clientLeft(roomName, identity);
}

void RoomServerStandIn::route(const QString& roomName, const QString& fromIdentity, const QString& fromSid,
                              const QByteArray& payload, const std::optional<QString>& topic,
                              const QStringList& destinations, bool reliable) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    LK::DataPacket packet;
    packet.kind = reliable ? LK::DataPacket::Kind::reliable : LK::DataPacket::Kind::lossy;
    packet.participantIdentity = fromIdentity;
    packet.participantSid = fromSid;
    packet.payload = payload;
    packet.topic = topic;
    packet.hasUserPacket = true;
    // Encoded once, since every client gets the same bytes.
    const QByteArray bytes = LK::encode(packet);
    // Copies: a receiver may change the room.
    std::vector<std::pair<QPointer<StandInParticipant>, QString>> locals;
    for (auto& member : it->second->members) {
        // The sender gets nothing back, and an empty destination list means everyone else. From a
        // in a room of a, b and c, the list {b} reaches only b.
        if (member.sid == fromSid || (!destinations.isEmpty() && !destinations.contains(member.identity)))
            continue;
        if (member.session) {
            const auto& channel = reliable ? member.session->sendReliable : member.session->sendLossy;
            // A reliable packet waits for the channel, and behind the packets already waiting: the
            // channel opens on a streaming thread before the call that sends what waits comes here.
            if (reliable && channel && (!channel->isOpen() || !member.session->heldReliable.isEmpty()))
                member.session->heldReliable.push_back(bytes);
            else if (channel)
                channel->send(bytes);
        } else if (member.local) {
            // In-process receivers are only collected here and called after the loop, when the
            // member list is no longer being walked.
            locals.push_back({member.local, fromIdentity});
        }
    }
    for (const auto& [local, from] : locals) {
        if (!local)
            continue;
        // Stored before the callback and the signal, so both find the packet already in the list.
        local->m_received.push_back(payload);
        if (local->onData)
            local->onData(payload, from);
        // Tested again because onData may have destroyed the participant.
        if (local)
            Q_EMIT local->dataReceived(payload, from);
    }
}

void RoomServerStandIn::announceSpeakers(const QString& roomName) {
    const auto it = m_rooms.find(roomName);
    if (it == m_rooms.end())
        return;
    LK::SignalResponse changed = response(LK::SignalResponse::Kind::speakersChanged);
    // Lists every member each time, not just the changed one, so someone who stopped is reported
    // as silent with level 0. Speaking has a fixed level of 0.8.
    for (const auto& member : it->second->members)
        changed.speakers.push_back({member.sid, it->second->speaking.contains(member.sid) ? 0.8f : 0.0f,
                                    it->second->speaking.contains(member.sid)});
    const QByteArray frame = LK::encode(changed);
    for (auto& member : it->second->members)
        if (member.session)
            sendTo(*member.session, frame);
}

} // namespace tavrin::testing
