/*
 * Wraps GStreamer's webrtcbin as a peer connection with data channels. Signals and promise replies
 * can arrive on GStreamer threads; their contents are copied out there and queued to the main
 * thread, where the owner's callback runs if the owner still exists. Incoming pads are the
 * exception: they are reported at once, on the thread that added them. A shared link with a mutex
 * and an owner pointer ties this together, and the destructors clear it before disconnecting
 * handlers. ensureGStreamer has to succeed before a peer is built, and the peer takes no reference
 * on the pipeline it is given.
 */
#include "Platform/MediaRoom/WebRtcPeer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <agent.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace Platform {

// Returns true when GStreamer and the needed elements are available. `error` may be null; it is
// written only on failure and left untouched on success.
bool ensureGStreamer(QString* error) {
    // The initialiser of a function-local static runs once, even with concurrent callers, so the
    // outcome is kept for the life of the process: a plugin installed after a failure is not
    // noticed until a restart.
    static const std::optional<QString> failure = []() -> std::optional<QString> {
        GError* gerror = nullptr;
        if (!gst_init_check(nullptr, nullptr, &gerror)) {
            const QString text = QString::fromUtf8(gerror ? gerror->message : "unknown error");
            g_clear_error(&gerror);
            return QStringLiteral("GStreamer could not start: ") + text;
        }
        // Looking the factories up now turns a missing plugin into a readable message here,
        // instead of a null element later when a pipeline is being built. The first missing name
        // ends the search.
        for (const char* name : {"webrtcbin", "nicesrc", "opusenc", "opusdec", "rtpopuspay", "webrtcdsp"}) {
            if (GstElementFactory* factory = gst_element_factory_find(name))
                gst_object_unref(factory);
            else
                return QStringLiteral("The GStreamer element %1 is missing").arg(QLatin1String(name));
        }
        return std::nullopt;
    }();
    if (failure && error)
        *error = *failure;
    return !failure;
}

// Shuts a pipeline down in two steps: first it cuts the input of every SCTP decoder it finds, then
// it sets the pipeline to NULL. A null pipeline is ignored.
void stopPeerPipeline(GstElement* pipeline) {
    if (!pipeline)
        return;
    // The walk has to be recursive because the decoders sit inside webrtcbin, not directly in the
    // pipeline.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpdec") == 0) {
                if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
                    // From here on the pad discards whatever arrives, single buffers and buffer
                    // lists alike. The probe is never removed, since the pipeline is about to stop
                    // for good.
                    gst_pad_add_probe(
                        sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr,
                        nullptr);
                    // A packet already inside the decoder holds the pad's stream lock: once the lock was
                    // free, every later packet meets the probe. The decoder never blocks while holding
                    // it for long (its queues have no limit), so a short bounded wait suffices.
                    for (int tries = 0; tries < 2000; ++tries) {
                        // Getting the lock proves that no packet is still inside the decoder, so
                        // it is released straight away. With 2000 tries and 1000 microseconds
                        // between them the wait is about two seconds; after that the shutdown goes
                        // on regardless.
                        if (GST_PAD_STREAM_TRYLOCK(sink)) {
                            GST_PAD_STREAM_UNLOCK(sink);
                            break;
                        }
                        g_usleep(1000);
                    }
                    gst_object_unref(sink);
                }
            }
            // Drops the reference the value holds on the element, so the same GValue can take the
            // next one.
            g_value_reset(&item);
            break;
        }
        // The bin's children changed during the walk. It starts over, so a decoder may get a
        // second probe, which drops packets just as the first does.
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        // An error ends the walk like a normal finish, so the pipeline still reaches NULL below.
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

namespace {

// The owner a GStreamer callback reports to, cut when the owner goes. Callbacks on GStreamer threads
// read `owner` under the mutex; main-thread deliveries read it when they run.
template <class Owner> struct OwnerLink {
    std::mutex mutex;
    Owner* owner = nullptr;
};

// Runs `work` with the owner on the main thread, unless the owner is gone by then.
template <class L, class F> void postToOwner(const std::shared_ptr<L>& link, F work) {
    // The queued work holds its own share of the link, which therefore outlives the owner. Queued
    // delivery also means a callback never runs inside the call that caused it, even when that
    // call was made on the main thread. The application object must exist by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [link, work = std::move(work)]() mutable {
            decltype(link->owner) owner = nullptr;
            {
                // The lock covers only the read. If it were held during `work`, a callback that
                // destroys the owner would deadlock, because the destructor takes the same
                // non-recursive mutex. Using the pointer after unlocking relies on owners being
                // destroyed on the main thread.
                std::lock_guard lock(link->mutex);
                owner = link->owner;
            }
            if (owner)
                work(*owner);
        },
        Qt::QueuedConnection);
}

// Signal and promise user data: a heap copy of the link, freed by GLib when the handler goes (never
// while it runs).
template <class L> gpointer linkData(const std::shared_ptr<L>& link) {
    // Each connected handler gets its own heap copy, so disconnecting one handler leaves the links
    // of the others intact.
    return new std::shared_ptr<L>(link);
}
// Has the signature of a GClosureNotify, which lets g_signal_connect_data call it when the
// handler's closure is finished.
template <class L> void freeLinkData(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<L>*>(data);
}
// A captureless lambda as a GLib signal handler.
template <class F> GCallback asCallback(F handler) {
    // The unary plus turns the lambda into a plain function pointer, so a lambda with captures
    // does not compile. The cast then erases the signature: the compiler no longer checks that the
    // parameters match the signal's.
    return reinterpret_cast<GCallback>(+handler);
}

template <class L> const std::shared_ptr<L>& linkFrom(gpointer data) {
    return *static_cast<std::shared_ptr<L>*>(data);
}

QString midOfLine(GstElement* webrtc, guint mline) {
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    QString mid;
    if (local) {
        if (mline < gst_sdp_message_medias_len(local->sdp))
            mid = QString::fromUtf8(
                gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(local->sdp, mline), "mid"));
        // g_object_get returned a copy of the description, so it is freed here.
        gst_webrtc_session_description_free(local);
    }
    return mid.isEmpty() ? QString::number(mline) : mid;
}

// Maps the state one to one. The switch has no default, so a compiler can warn when GStreamer's
// enum gains a value; a value outside the known ones is reported as failed.
WebRtcPeer::State stateFrom(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return WebRtcPeer::State::newConnection;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return WebRtcPeer::State::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return WebRtcPeer::State::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return WebRtcPeer::State::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return WebRtcPeer::State::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return WebRtcPeer::State::closed;
    }
    return WebRtcPeer::State::failed;
}

// The msid the remote description announces for an incoming pad's m-line: its "msid" attribute, else
// the msid of an "ssrc" attribute (RFC 5576), which is where webrtcbin itself writes it.
QString announcedMsid(GstElement* webrtc, GstPad* pad) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return {};
    // Starts out of range, so an index that was never assigned fails the bounds check below and
    // the result is an empty string.
    guint mline = G_MAXUINT;
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    gst_object_unref(transceiver);
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc, "remote-description", &remote, nullptr);
    if (!remote)
        return {};
    QString msid;
    if (mline < gst_sdp_message_medias_len(remote->sdp)) {
        const GstSDPMedia* media = gst_sdp_message_get_media(remote->sdp, mline);
        if (const gchar* value = gst_sdp_media_get_attribute_val(media, "msid"))
            msid = QString::fromUtf8(value);
        // Runs only while no msid was found, so the media-level attribute wins over the ssrc ones,
        // and the first matching ssrc attribute wins over later ones.
        for (guint i = 0; msid.isEmpty() && i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
            const QString value = QString::fromUtf8(attribute->value ? attribute->value : "");
            const qsizetype at = value.indexOf(QLatin1String(" msid:"));
            // The six characters of " msid:" are skipped. For "1234 msid:streamA trackA" the match
            // is at 4 and the text from 10 on is "streamA trackA". Requiring a position above 0
            // demands something, the ssrc number, in front of it.
            if (g_strcmp0(attribute->key, "ssrc") == 0 && at > 0)
                msid = value.mid(at + 6);
        }
    }
    gst_webrtc_session_description_free(remote);
    return msid.trimmed();
}

// Builds Opus caps that the caller must unref. The variant with a payload fixes the payload type
// for sending; the other leaves it open for negotiation. The "(string)" is needed because the
// parser would otherwise read the 2 as an integer, while RTP caps carry encoding-params as text.
GstCaps* opusCaps(bool withPayload) {
    return withPayload
               ? gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
                                      "clock-rate=48000,encoding-params=(string)2")
               : gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000");
}

} // namespace

// ---- Data channel ----------------------------------------------------------------------------------

struct WebRtcDataChannel::Link : OwnerLink<WebRtcDataChannel> {};

// Takes its own reference on the channel, so the caller keeps and releases its own. The owner is
// set before any handler is connected, since a signal may fire on another thread as soon as that
// happens.
WebRtcDataChannel::WebRtcDataChannel(GstWebRTCDataChannel* channel, QString label)
    : m_channel(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)))
    , m_label(std::move(label))
    , m_link(std::make_shared<Link>()) {
    m_link->owner = this;
    const auto connect = [this](const char* signal, GCallback callback) {
        m_handlers.push_back(g_signal_connect_data(m_channel, signal, callback, linkData(m_link),
                                                   freeLinkData<Link>, GConnectFlags{}));
    };
    // This handler and those below copy the callback before calling it, so a callback that
    // replaces itself, or destroys this object, does not destroy the function that is still
    // running.
    connect("on-open", asCallback([](GstWebRTCDataChannel*, gpointer data) {
                postToOwner(linkFrom<Link>(data), [](WebRtcDataChannel& self) {
                    if (const auto callback = self.onOpen)
                        callback();
                });
            }));
    connect("on-close", asCallback([](GstWebRTCDataChannel*, gpointer data) {
                postToOwner(linkFrom<Link>(data), [](WebRtcDataChannel& self) {
                    if (const auto callback = self.onClose)
                        callback();
                });
            }));
    connect("on-message-data", asCallback([](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                gsize size = 0;
                const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
                // Copies the bytes, because the GBytes belong to the signal emission and the
                // delivery happens later. A null GBytes becomes an empty message.
                QByteArray message(raw, static_cast<qsizetype>(size));
                postToOwner(linkFrom<Link>(data), [message](WebRtcDataChannel& self) {
                    if (const auto callback = self.onMessage)
                        callback(message);
                });
            }));
    connect("on-message-string", asCallback([](GstWebRTCDataChannel*, gchar* text, gpointer data) {
                // Text goes to the same onMessage callback as binary data, as UTF-8 bytes up to
                // the terminating NUL, so the receiver cannot tell the two kinds apart.
                QByteArray message(text ? text : "");
                postToOwner(linkFrom<Link>(data), [message](WebRtcDataChannel& self) {
                    if (const auto callback = self.onMessage)
                        callback(message);
                });
            }));
}

// The owner is cleared first: a handler already running on another thread can still queue its
// work, but that work then finds no owner and does nothing. Disconnecting afterwards frees the
// link copies, and the channel is released last because disconnecting needs it.
WebRtcDataChannel::~WebRtcDataChannel() {
    {
        std::lock_guard lock(m_link->mutex);
        m_link->owner = nullptr;
    }
    for (const gulong handler : m_handlers)
        g_signal_handler_disconnect(m_channel, handler);
    gst_object_unref(m_channel);
}

bool WebRtcDataChannel::isOpen() const {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_channel, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

// Returns false when the channel is not open or GStreamer refuses the data. True means the data
// was queued, not that the other side received it. The bytes are copied, so the caller's array may
// change afterwards.
bool WebRtcDataChannel::send(const QByteArray& data) {
    if (!isOpen())
        return false;
    GBytes* bytes = g_bytes_new(data.constData(), static_cast<gsize>(data.size()));
    GError* error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_data_full(m_channel, bytes, &error);
    g_bytes_unref(bytes);
    // The error text is dropped; callers learn only that sending failed.
    g_clear_error(&error);
    return sent;
}

// ---- Peer ------------------------------------------------------------------------------------------

struct WebRtcPeer::Link : OwnerLink<WebRtcPeer> {};

namespace {

// What a description promise needs: the link and the callback to hand the SDP to.
struct DescribeRequest {
    std::shared_ptr<WebRtcPeer::Link> link;
    bool offer;
    std::function<void(std::optional<QString>)> done;
    GstElement* webrtc;
    // Empty while the description is being created; filled for the second step, which passes it on
    // once the local description is in place.
    std::optional<QString> sdp;
};

// Hands the result to the main thread, with nullopt standing for failure. The callback is moved
// out of the request, so this may be called once per request. If the peer is gone by then, the
// callback is never called.
void finishDescribe(DescribeRequest& request, std::optional<QString> sdp) {
    postToOwner(request.link, [done = std::move(request.done), sdp](WebRtcPeer&) {
        if (done)
            done(sdp);
    });
}

// A promise that webrtcbin answered without an error.
bool succeeded(GstPromise* promise) {
    // Inside a promise's change function the wait returns at once, as the promise has already left
    // the pending state. An interrupted or expired promise counts as failure, while a reply
    // without any structure counts as success.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return false;
    const GstStructure* reply = gst_promise_get_reply(promise);
    return !(reply && gst_structure_has_field(reply, "error"));
}

} // namespace

// Configures webrtcbin, connects the handlers and only then adds it to the pipeline, so no signal
// caused by starting it is missed. ensureGStreamer must have succeeded, because the created
// element is used unchecked.
WebRtcPeer::WebRtcPeer(GstElement* pipeline, const Settings& settings, QObject* parent)
    : QObject(parent)
    , m_pipeline(pipeline)
    , m_link(std::make_shared<Link>()) {
    m_link->owner = this;
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // Takes over the floating reference, so the peer has one of its own besides the one the
    // pipeline takes when the element is added.
    gst_object_ref_sink(m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (settings.relayOnly)
        g_object_set(m_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    // The stun-server property holds a single address, so only the first entry is used. TURN
    // servers go through a signal that can be emitted once per server.
    if (!settings.stunServers.isEmpty())
        g_object_set(m_webrtc, "stun-server", settings.stunServers.first().toUtf8().constData(), nullptr);
    for (const QString& turn : settings.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    GObject* ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        NiceAgent* agent = nullptr;
        // The underlying libnice agent is fetched only when local addresses are given. Adding
        // addresses limits candidate gathering to them; with none added, libnice finds the
        // interfaces itself.
        if (!settings.localAddresses.isEmpty())
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            for (const QString& local : settings.localAddresses) {
                NiceAddress address;
                nice_address_init(&address);
                // An entry that does not parse as an IP address is skipped and the others still
                // apply.
                if (nice_address_set_from_string(&address, local.toUtf8().constData()))
                    nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
        g_object_unref(ice);
    }

    const auto connect = [this](const char* signal, GCallback callback) {
        m_handlers.push_back(g_signal_connect_data(m_webrtc, signal, callback, linkData(m_link),
                                                   freeLinkData<Link>, GConnectFlags{}));
    };
    connect("on-ice-candidate",
            asCallback([](GstElement* webrtc, guint mline, gchar* candidate, gpointer data) {
                // Builds the JSON form of a browser's RTCIceCandidateInit. It is assembled right
                // here because the candidate string belongs to the emission and the mid has to be
                // looked up in webrtcbin.
                const QJsonObject init{{QStringLiteral("candidate"), QString::fromUtf8(candidate)},
                                       {QStringLiteral("sdpMid"), midOfLine(webrtc, mline)},
                                       {QStringLiteral("sdpMLineIndex"), static_cast<int>(mline)}};
                const QString json = QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact));
                postToOwner(linkFrom<Link>(data), [json](WebRtcPeer& self) {
                    if (const auto callback = self.onIceCandidate)
                        callback(json);
                });
            }));
    connect("notify::connection-state", asCallback([](GstElement* webrtc, GParamSpec*, gpointer data) {
                GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                g_object_get(webrtc, "connection-state", &state, nullptr);
                // The state travels by value, so the callback gets what was read at this
                // notification, not whatever is current when the queue reaches it.
                postToOwner(linkFrom<Link>(data), [state = stateFrom(state)](WebRtcPeer& self) {
                    if (const auto callback = self.onStateChanged)
                        callback(state);
                });
            }));
    connect("on-data-channel", asCallback([](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                gchar* label = nullptr;
                g_object_get(channel, "label", &label, nullptr);
                // Made here, so its message handlers are in place before the first message arrives.
                std::shared_ptr<WebRtcDataChannel> wrapped(
                    new WebRtcDataChannel(channel, QString::fromUtf8(label ? label : "")));
                g_free(label);
                // The queued work shares ownership of the channel. If the peer is gone or has no
                // callback, the channel object goes away together with that work.
                postToOwner(linkFrom<Link>(data), [wrapped](WebRtcPeer& self) {
                    if (const auto callback = self.onDataChannel)
                        callback(wrapped);
                });
            }));
    connect("pad-added", asCallback([](GstElement* webrtc, GstPad* pad, gpointer data) {
                // Only source pads carry received media; the sink pads requested for sending raise
                // this signal too.
                if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                    return;
                const QString remoteMsid = announcedMsid(webrtc, pad);
                const auto& link = linkFrom<Link>(data);
                // The callback runs under the lock, so the destructor waits until it is finished.
                // It must therefore neither destroy the peer nor wait for the main thread, which
                // may be blocked in that destructor. A pad that arrives while no callback is set
                // is not reported.
                std::lock_guard lock(link->mutex);
                if (link->owner && link->owner->onIncomingPad)
                    link->owner->onIncomingPad(pad, remoteMsid);
            }));
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    // An element added to a running pipeline does not follow its state by itself, so it is brought
    // up to it here.
    gst_element_sync_state_with_parent(m_webrtc);
}

// Taking the mutex waits for a running onIncomingPad. Queued callbacks that have not run yet,
// including the `done` of pending requests, are dropped. The element stays in the pipeline under
// the bin's own reference; stopping the pipeline is not done here.
WebRtcPeer::~WebRtcPeer() {
    {
        std::lock_guard lock(m_link->mutex);
        m_link->owner = nullptr;
    }
    for (const gulong handler : m_handlers)
        g_signal_handler_disconnect(m_webrtc, handler);
    gst_object_unref(m_webrtc);
}

// Works in two chained promises: the first creates the description, the second sets it as the
// local one, and `done` gets the SDP text only when both succeed. The text is taken before
// gathering starts, so candidates found later come through onIceCandidate instead.
void WebRtcPeer::describe(bool offer, std::function<void(std::optional<QString>)> done) {
    // The request belongs to the promise, whose destroy function deletes it once the last
    // reference to the promise is gone.
    auto* request = new DescribeRequest{m_link, offer, std::move(done), m_webrtc, std::nullopt};
    GstPromise* promise = gst_promise_new_with_change_func(
        +[](GstPromise* promise, gpointer data) {
            auto* request = static_cast<DescribeRequest*>(data);
            const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                            ? gst_promise_get_reply(promise)
                                            : nullptr;
            GstWebRTCSessionDescription* description = nullptr;
            // The reply names its field after the kind of request. An error reply has no such
            // field, so `description` stays null and the request ends with nullopt.
            if (reply)
                gst_structure_get(reply, request->offer ? "offer" : "answer",
                                  GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            if (!description) {
                finishDescribe(*request, std::nullopt);
                return;
            }
            gchar* text = gst_sdp_message_as_text(description->sdp);
            // Reported once webrtcbin has taken it as the local description.
            auto* next = new DescribeRequest{request->link, request->offer, std::move(request->done),
                                             request->webrtc, QString::fromUtf8(text)};
            g_free(text);
            GstPromise* setLocal = gst_promise_new_with_change_func(
                +[](GstPromise* promise, gpointer data) {
                    auto* request = static_cast<DescribeRequest*>(data);
                    finishDescribe(*request, succeeded(promise) ? request->sdp : std::nullopt);
                },
                next, +[](gpointer data) { delete static_cast<DescribeRequest*>(data); });
            // Starts the second step. By now `done` has moved into the new request, so the first
            // one can be deleted without losing it.
            g_signal_emit_by_name(request->webrtc, "set-local-description", description, setLocal);
            gst_promise_unref(setLocal); // webrtcbin holds its own reference until it replies
            gst_webrtc_session_description_free(description);
        },
        request, +[](gpointer data) { delete static_cast<DescribeRequest*>(data); });
    g_signal_emit_by_name(m_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void WebRtcPeer::createOffer(std::function<void(std::optional<QString>)> done) {
    describe(true, std::move(done));
}

// An answer responds to an offer, so a remote offer has to be applied with setRemoteDescription
// first. On failure `done` receives nullopt.
void WebRtcPeer::createAnswer(std::function<void(std::optional<QString>)> done) {
    describe(false, std::move(done));
}

// Applies the other side's SDP and reports the outcome through `done` on the main thread. Text
// without a single m-line is refused before webrtcbin sees it.
void WebRtcPeer::setRemoteDescription(bool isOffer, const QString& sdp, std::function<void(bool)> done) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message || gst_sdp_message_medias_len(message) == 0) {
        if (message)
            gst_sdp_message_free(message);
        // The refusal is queued rather than called directly, so `done` runs after this method has
        // returned, just as on the normal path. With the peer as context it is dropped if the peer
        // is destroyed first.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    // The description takes ownership of the parsed message, so freeing the description below
    // frees both.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
        isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    struct Request {
        std::shared_ptr<Link> link;
        std::function<void(bool)> done;
    };
    GstPromise* promise = gst_promise_new_with_change_func(
        +[](GstPromise* promise, gpointer data) {
            auto* request = static_cast<Request*>(data);
            const bool ok = succeeded(promise);
            postToOwner(request->link, [done = std::move(request->done), ok](WebRtcPeer&) {
                if (done)
                    done(ok);
            });
        },
        new Request{m_link, std::move(done)}, +[](gpointer data) { delete static_cast<Request*>(data); });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
}

// Takes the same JSON that onIceCandidate produces. Only the candidate and the m-line index are
// read; sdpMid is ignored.
void WebRtcPeer::addIceCandidate(const QString& candidateInit) {
    const QJsonObject init = QJsonDocument::fromJson(candidateInit.toUtf8()).object();
    const QString candidate = init.value(QStringLiteral("candidate")).toString();
    if (candidate.isEmpty())
        return; // an end-of-candidates marker, or malformed
    const int mline = init.value(QStringLiteral("sdpMLineIndex")).toInt(0);
    // A missing index counts as 0. Negative values are raised to 0 before the cast, as -1 would
    // otherwise turn into 4294967295.
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", static_cast<guint>(std::max(mline, 0)),
                          candidate.toUtf8().constData());
}

// Adds an audio line that only receives. It has to be called before createOffer for the line to be
// part of that offer.
void WebRtcPeer::addReceiveOnlyAudio() {
    GstCaps* caps = opusCaps(false);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    gst_caps_unref(caps);
    // The signal returned a reference of our own; webrtcbin keeps the transceiver alive without
    // it.
    if (transceiver)
        gst_object_unref(transceiver);
}

// Counts all of webrtcbin's transceivers, whatever their direction. A null array gives 0.
int WebRtcPeer::transceiverCount() const {
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
    const int count = transceivers ? static_cast<int>(transceivers->len) : 0;
    if (transceivers)
        g_array_unref(transceivers);
    return count;
}

// A reliable channel is ordered with no limit on retransmission. An unreliable one is unordered
// with zero retransmits, so a lost message is not sent again. Returns null when webrtcbin creates
// no channel.
std::shared_ptr<WebRtcDataChannel> WebRtcPeer::createDataChannel(const QString& label, bool reliable) {
    GstStructure* options = reliable ? gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr)
                                     : gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE,
                                                         "max-retransmits", G_TYPE_INT, 0, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    if (!channel)
        return nullptr;
    std::shared_ptr<WebRtcDataChannel> wrapped(new WebRtcDataChannel(channel, label));
    // The wrapper took its own reference, so the one returned by the signal is released here.
    gst_object_unref(channel);
    return wrapped;
}

// Requests a send pad and sets up its transceiver with the stream id, track id and ssrc. The
// returned pad is borrowed: the caller must not unref it, and it lasts only as long as webrtcbin
// keeps it. Null means no pad was granted.
GstPad* WebRtcPeer::requestAudioSendPad(const QString& streamId, const QString& trackId, quint32 ssrc) {
    GstPad* pad = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    if (!pad)
        return nullptr;
    g_object_set(pad, "msid", streamId.toUtf8().constData(), nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        GstCaps* caps = opusCaps(true);
        // Changing the caps in place is allowed because they were just created and nobody else
        // holds a reference.
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
        // Makes the line send-only and pins the codec to Opus with this payload type and ssrc.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
        // webrtcbin announces the transceiver's name as the track id.
        gst_object_set_name(GST_OBJECT(transceiver), trackId.toUtf8().constData());
        gst_object_unref(transceiver);
    }
    gst_object_unref(pad); // webrtcbin keeps its own reference
    return pad;
}

} // namespace Platform
