#pragma once
// WebRtcPeer: one WebRTC peer connection, a GStreamer webrtcbin inside a pipeline that its owner runs,
// with the operations LiveKit's signalling drives: offers and answers (the local description is set as
// soon as one is made), remote descriptions, trickled ICE candidates in the W3C RTCIceCandidateInit JSON
// form, SCTP data channels, a send pad per published audio stream and a callback per received one.
// Both our media room client and the room-server stand-in in testing/ build on it.
//
//     WebRtcPeer peer(pipeline, {.localAddresses = {u"127.0.0.1"_s}});
//     peer.onIceCandidate = [&](const QString& json) { signal.trickle(json); };
//     auto reliable = peer.createDataChannel(u"_reliable"_s, true);
//     peer.createOffer([&](std::optional<QString> sdp) { … });
//
// Ownership: the owner keeps the pipeline; the peer adds its webrtcbin to it and holds a reference. Stop
// the pipeline with stopPeerPipeline() before destroying peers and channels that belong to it. Data channels are shared
// with their users and stay valid after the peer is gone (sends then do nothing).
//
// Threads: construct, call and destroy on the main thread. Every callback except onIncomingPad runs on the
// main thread, queued, and never after the peer (or the channel) was destroyed. onIncomingPad runs on a
// GStreamer streaming thread, so the owner can link the new pad before data flows.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace Platform {

// Starts GStreamer once for the process; any thread. False with `error` set when it cannot.
bool ensureGStreamer(QString* error = nullptr);

// Stops a pipeline that holds peers: sets it to NULL, waiting for its streaming threads. What the other
// side still sends meanwhile never reaches the data channels' SCTP decoders: GStreamer 1.22's decoder
// makes a pad for a stream when a message or a stream reset arrives for it, and a pad made while the
// decoder is being stopped keeps a task that runs on after the pad has left the decoder and crashes.
// Main thread; call it before destroying the peers and channels of the pipeline.
void stopPeerPipeline(GstElement* pipeline);

class WebRtcDataChannel {
public:
    ~WebRtcDataChannel();
    WebRtcDataChannel(const WebRtcDataChannel&) = delete;
    WebRtcDataChannel& operator=(const WebRtcDataChannel&) = delete;

    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] bool isOpen() const;
    // Queues one binary message. False when the channel is not open.
    bool send(const QByteArray& data);

    // Main thread, queued.
    std::function<void()> onOpen;
    std::function<void(const QByteArray& data)> onMessage;
    std::function<void()> onClose;

private:
    friend class WebRtcPeer;
    struct Link;
    WebRtcDataChannel(GstWebRTCDataChannel* channel, QString label);

    GstWebRTCDataChannel* m_channel;
    QString m_label;
    std::shared_ptr<Link> m_link;
    std::vector<unsigned long> m_handlers;
};

class WebRtcPeer : public QObject {
    Q_OBJECT
public:
    enum class State { newConnection, connecting, connected, disconnected, failed, closed };

    struct Settings {
        QStringList stunServers; // "stun://host:port"
        QStringList turnServers; // "turn(s)://user:password@host:port": secrets, never logged
        bool relayOnly = false;  // ICE transport policy "relay"
        // Gather host candidates on these addresses only; empty: on every interface. A server on this
        // machine is reached on the loopback address alone, so nothing leaves the machine.
        QStringList localAddresses;
    };

    WebRtcPeer(GstElement* pipeline, const Settings& settings, QObject* parent = nullptr);
    ~WebRtcPeer() override;

    [[nodiscard]] GstElement* element() const { return m_webrtc; }

    // Make an offer or an answer and set it as the local description. `done` gets its SDP, or nothing
    // when webrtcbin refused. At most one at a time.
    void createOffer(std::function<void(std::optional<QString> sdp)> done);
    void createAnswer(std::function<void(std::optional<QString> sdp)> done);
    // `done` gets false when the SDP does not parse or webrtcbin refused it.
    void setRemoteDescription(bool isOffer, const QString& sdp, std::function<void(bool ok)> done);
    // One remote candidate as RTCIceCandidateInit JSON; malformed ones are dropped.
    void addIceCandidate(const QString& candidateInit);
    // Adds a receive-only audio transceiver, so an answer can accept one more incoming audio m-line.
    void addReceiveOnlyAudio();
    [[nodiscard]] int transceiverCount() const;

    // A data channel this side opens (before the first offer). `reliable`: ordered and retransmitted;
    // otherwise unordered without retransmissions.
    std::shared_ptr<WebRtcDataChannel> createDataChannel(const QString& label, bool reliable);
    // A sink pad for one outgoing audio stream: link RTP (Opus, payload 111, SSRC `ssrc`) into it. The
    // offer announces it with the MediaStream id `streamId` and the track id `trackId` (msid) and with its
    // SSRC, which is how webrtcbin on the other side tells bundled streams apart. Owned by webrtcbin.
    GstPad* requestAudioSendPad(const QString& streamId, const QString& trackId, quint32 ssrc);

    // Main thread, queued.
    std::function<void(const QString& candidateInit)> onIceCandidate;
    std::function<void(State state)> onStateChanged;
    std::function<void(std::shared_ptr<WebRtcDataChannel> channel)> onDataChannel;
    // Streaming thread: a new incoming RTP pad, with the msid ("stream track") the remote side announced
    // for its m-line, from its msid or ssrc attribute (empty when none).
    std::function<void(GstPad* pad, const QString& msid)> onIncomingPad;

    struct Link;

private:
    void describe(bool offer, std::function<void(std::optional<QString>)> done);

    GstElement* m_pipeline;
    GstElement* m_webrtc = nullptr;
    std::shared_ptr<Link> m_link;
    std::vector<unsigned long> m_handlers;
};

} // namespace Platform
