#pragma once
// RoomServerStandIn: a LiveKit room server on loopback, for tests of the real media room client and of
// LiveKit's own SDKs against the same server. It speaks the server side of the signalling protocol
// (WebSocket at ws://127.0.0.1:<port>/rtc, SignalRequest/SignalResponse frames) and of the media (a
// webrtcbin answering each client's publisher offer and offering its subscriber connection, with the
// "_reliable" and "_lossy" data channels), routes data packets and audio between the participants of a
// room, and plays in-process participants (StandInParticipant) that stand for server-side agents: they
// send and receive data packets, publish a speech file and hear what the clients publish.
//
//     RoomServerStandIn server;
//     ASSERT_TRUE(server.listen());
//     const QString token = server.issueToken(u"room-1"_s, u"user-1"_s);
//     auto agent = server.join(u"room-1"_s, u"agent"_s);
//     agent->onData = [](const QByteArray& data, const QString& from) { … };
//     agent->playAudio(RoomServerStandIn::speechFile(u"agent"_s));
//     … client.connect(server.url(), token) …
//     waitUntil([&] { return agent->hearing(u"user-1"_s).loud > 10; }, 8000);
//
// Tokens are LiveKit access tokens: JWTs signed with HMAC-SHA256 with the server's secret, naming the
// identity ("sub") and the room ("video.room", "video.roomJoin"), given as the query item
// "access_token" or as an "Authorization: Bearer" header. A connect with a token that does not verify,
// has expired or names no room is closed with a policy-violation close frame before any response.
// "/rtc/validate" answers 200 or 401 for the same token; the single-connection "/rtc/v1" path that
// newer SDKs try first answers 404, which sends them to "/rtc". A second join of an identity already in
// the room replaces the first (which is told to leave), as LiveKit's servers do. Every data packet
// leaves the server with the sender's identity and sid written in by the server, whatever the sender
// claimed.
//
// Audio: every published track is forwarded as Opus to every other client of the room (each in an audio
// m-line of its subscriber connection, the msid naming "<participant sid>|<track sid>"); the publisher's
// offer is matched to its AddTrackRequest by the track id (the cid), else to its oldest track still
// waiting for media. In-process participants hear the clients' tracks decoded (hearing()).
//
// ICE: the server gathers on 127.0.0.1 only, unless offerHostAddress asks for this machine's own
// non-loopback address too (for SDKs whose WebRTC engine ignores the loopback interface; the traffic
// still never leaves the machine).
//
// Threads: main thread. Ownership: the stand-in owns its rooms, sessions and pipelines; participants
// are shared with the test and leave their room when dropped or when the stand-in goes.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tavrin::testing {

class RoomServerStandIn;

// One participant the test (or a stand-in agent) plays inside the server. Main thread.
class StandInParticipant : public QObject {
    Q_OBJECT
public:
    ~StandInParticipant() override;

    [[nodiscard]] QString identity() const { return m_identity; }
    [[nodiscard]] QString sid() const { return m_sid; }
    [[nodiscard]] QString roomName() const { return m_room; }
    [[nodiscard]] bool isPresent() const { return m_present; }

    // One data packet to every other participant, or to those named.
    void publishData(const QByteArray& data, const std::optional<QString>& topic = std::nullopt,
                     const QStringList& destinations = {}, bool reliable = true);
    // Starts or stops speaking; every client hears the room's new speaker set.
    void setSpeaking(bool speaking);
    // Plays a WAV file once, in real time, on this participant's audio track (published on the first
    // call; later calls reuse it). It counts as speaking while the file plays. False when the file
    // cannot be played.
    bool playAudio(const QString& wavFile);
    void stopAudio();
    [[nodiscard]] bool isPlaying() const;
    // Leaves the room. Idempotent.
    void leave();

    // Data packets sent to this participant, in order, with the sender's identity.
    std::function<void(const QByteArray& data, const QString& from)> onData;
    [[nodiscard]] const QList<QByteArray>& received() const { return m_received; }

    // What this participant heard of one client's audio since the last resetHearing(): decoded buffers,
    // those louder than kLoud (RMS on the 0…1 scale), and the loudest RMS.
    static constexpr double kLoud = 0.02;
    struct Hearing {
        int buffers = 0;
        int loud = 0;
        double peak = 0;
    };
    [[nodiscard]] Hearing hearing(const QString& fromIdentity) const { return m_hearing.value(fromIdentity); }
    void resetHearing() { m_hearing.clear(); }
    // Waits until nothing loud of `fromIdentity` has come for `quiet`: what was on its way when the client
    // muted has played out. False when it still comes after `limitMs` (stretched, testing/Waits.h).
    [[nodiscard]] bool waitUntilQuiet(const QString& fromIdentity, std::chrono::milliseconds quiet,
                                      int limitMs);

Q_SIGNALS:
    void dataReceived(const QByteArray& data, const QString& from);
    void finishedPlaying();

private:
    friend class RoomServerStandIn;
    struct Player;
    StandInParticipant(RoomServerStandIn& server, QString room, QString identity, QString sid);
    void heard(const QString& from, double rms);

    QPointer<RoomServerStandIn> m_server;
    QString m_room;
    QString m_identity;
    QString m_sid;
    bool m_present = true;
    QList<QByteArray> m_received;
    QHash<QString, Hearing> m_hearing;
    std::unique_ptr<Player> m_player;
};

class RoomServerStandIn : public QObject {
    Q_OBJECT
public:
    explicit RoomServerStandIn(QObject* parent = nullptr);
    ~RoomServerStandIn() override;

    // Starts the server on 127.0.0.1 (a free port). False when that fails.
    [[nodiscard]] bool listen();
    // "ws://127.0.0.1:<port>": the address clients join.
    [[nodiscard]] QString url() const;

    // A spoken sentence for tests ("agent" or "user"), made by espeak-ng at build time; empty when the
    // build has none.
    [[nodiscard]] static QString speechFile(const QString& name);

    // An access token for `identity` in `room`, valid for `validSeconds` (negative: already expired).
    [[nodiscard]] QString issueToken(const QString& room, const QString& identity,
                                     int validSeconds = 3600) const;

    // Brings an in-process participant into `room` (made on demand).
    [[nodiscard]] std::shared_ptr<StandInParticipant> join(const QString& room, const QString& identity);

    // Everyone in `room`, clients and in-process participants, in joining order.
    [[nodiscard]] QStringList identities(const QString& room) const;
    // Drops every client connection of `room` at once, without a close frame or a leave.
    void dropClients(const QString& room);
    // While set, every new signalling connection is closed with this reason before the join response.
    std::optional<QString> refuseJoins;
    // Set before clients join: gather on this machine's non-loopback address as well as on 127.0.0.1.
    bool offerHostAddress = false;

    // What clients published, in order.
    struct Packet {
        QString room;
        QString from;
        QByteArray data;
        std::optional<QString> topic;
        QStringList destinations;
    };
    [[nodiscard]] const QList<Packet>& packets() const { return m_packets; }
    // The signalling connections opened so far (accepted or refused).
    [[nodiscard]] int connectionCount() const { return m_connections; }

    // The audio tracks published in `room`, in publishing order.
    struct Track {
        QString identity;
        QString sid;
        QString name;
        bool muted = false;
        bool receiving = false; // media has arrived (a client's track) or is playing (an in-process one)
    };
    [[nodiscard]] QList<Track> tracks(const QString& room) const;

    struct Session;
    struct ServerRoom;
    struct Route;
    struct Inlet;

Q_SIGNALS:
    void clientJoined(const QString& room, const QString& identity);
    void clientLeft(const QString& room, const QString& identity);
    void packetPublished(const QString& room, const QString& from, const QByteArray& data);

private:
    friend class StandInParticipant;

    void inspect(QTcpSocket* socket);
    void accept(QWebSocket* socket);
    void receive(Session& session, const QByteArray& frame);
    void sendTo(Session& session, const QByteArray& response);
    void remove(const QString& room, const QString& sid);
    void announce(const QString& room, const QString& exceptSid);
    void route(const QString& room, const QString& fromIdentity, const QString& fromSid,
               const QByteArray& payload, const std::optional<QString>& topic,
               const QStringList& destinations, bool reliable);
    void announceSpeakers(const QString& room);
    // Media.
    void publishRoute(const std::shared_ptr<Route>& route);
    void subscribe(Session& session, const std::shared_ptr<Route>& route);
    void offerSubscriber(Session& session);
    void incomingAudio(const QString& room, const QString& sid, const QString& msid,
                       const std::shared_ptr<Inlet>& inlet);
    void heard(const QString& room, const QString& fromIdentity, double rms);
    [[nodiscard]] Session* findSession(const QString& room, const QString& sid);
    [[nodiscard]] QString newSid(const char* prefix);
    [[nodiscard]] QStringList localAddresses() const;

    QTcpServer m_front;
    std::unique_ptr<QWebSocketServer> m_server;
    QByteArray m_secret;
    std::map<QString, std::unique_ptr<ServerRoom>> m_rooms;
    QList<Packet> m_packets;
    int m_connections = 0;
    int m_nextSid = 1;
};

} // namespace tavrin::testing
