/*
 * Connects two peers in one process over the loopback address and checks that channel messages
 * pass both ways and that a malformed description is refused. PeerPair passes ICE candidates
 * across through callbacks, and negotiate() carries the offer and the answer. Results come through
 * callbacks, so the tests wait for them with waitUntil() before they check anything. A data
 * channel has to be created before negotiate(), so that the offer has something to describe.
 */
#include "Platform/MediaRoom/WebRtcPeer.h"
#include "testing/Waits.h"

#include <QSignalSpy>
#include <QTest>
#include <gst/gst.h>
#include <gtest/gtest.h>

using Platform::WebRtcDataChannel;
using Platform::WebRtcPeer;
using tavrin::testing::waitUntil;

namespace {

// Two peers in one pipeline, wired to each other as signalling would.
struct PeerPair {
    GstElement* pipeline;
    std::unique_ptr<WebRtcPeer> offerer;
    std::unique_ptr<WebRtcPeer> answerer;

    PeerPair() {
        // GStreamer has to be initialised before the first gst_ call. A constructor cannot use
        // ASSERT_TRUE, which returns from the function, so a failure here is only recorded.
        EXPECT_TRUE(Platform::ensureGStreamer());
        pipeline = gst_pipeline_new(nullptr);
        offerer = std::make_unique<WebRtcPeer>(
            pipeline, WebRtcPeer::Settings{.localAddresses = {QStringLiteral("127.0.0.1")}});
        answerer = std::make_unique<WebRtcPeer>(
            pipeline, WebRtcPeer::Settings{.localAddresses = {QStringLiteral("127.0.0.1")}});
        // Each callback finds the other peer through this pair when it runs, so both are set after
        // both peers exist and before the pipeline plays; the pair must stay where it was built.
        offerer->onIceCandidate = [this](const QString& c) { answerer->addIceCandidate(c); };
        answerer->onIceCandidate = [this](const QString& c) { offerer->addIceCandidate(c); };
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~PeerPair() {
        // The peers were given the bare pipeline pointer, so the pipeline is stopped first, the
        // peers go next and its last reference here is dropped at the end.
        Platform::stopPeerPipeline(pipeline);
        offerer.reset();
        answerer.reset();
        gst_object_unref(pipeline);
    }

    // Runs offer, answerer's remote description, answer and offerer's remote description as nested
    // callbacks. A step that fails sets done and leaves ok false, so the wait ends at once instead
    // of after the full 20 seconds.
    bool negotiate() {
        bool done = false;
        bool ok = false;
        offerer->createOffer([&](std::optional<QString> offer) {
            if (!offer) {
                done = true;
                return;
            }
            answerer->setRemoteDescription(true, *offer, [&](bool accepted) {
                if (!accepted) {
                    done = true;
                    return;
                }
                answerer->createAnswer([&](std::optional<QString> answer) {
                    if (!answer) {
                        done = true;
                        return;
                    }
                    offerer->setRemoteDescription(false, *answer, [&](bool taken) {
                        ok = taken;
                        done = true;
                    });
                });
            });
        });
        // webrtcbin in the sanitizer build on a loaded machine has taken more than 5 s for the exchange.
        return waitUntil([&] { return done; }, 20000) && ok;
    }
};

} // namespace

TEST(WebRtcPeer, DataChannelsCarryMessagesBothWaysOverLoopback) {
    PeerPair pair;
    std::shared_ptr<WebRtcDataChannel> remote;
    // Set before the negotiation, since the channel can be announced as soon as the peers connect.
    pair.answerer->onDataChannel = [&](std::shared_ptr<WebRtcDataChannel> channel) { remote = channel; };
    const auto local = pair.offerer->createDataChannel(QStringLiteral("_reliable"), true);
    ASSERT_TRUE(local);
    ASSERT_TRUE(pair.negotiate());
    // Each end opens its own channel: the answerer's may still be opening when the offerer's is open.
    ASSERT_TRUE(waitUntil([&] { return remote && remote->isOpen() && local->isOpen(); }, 10000));
    EXPECT_EQ(remote->label(), QStringLiteral("_reliable"));

    QList<QByteArray> atRemote;
    QList<QByteArray> atLocal;
    remote->onMessage = [&](const QByteArray& data) { atRemote.push_back(data); };
    local->onMessage = [&](const QByteArray& data) { atLocal.push_back(data); };
    // The length is given because the first byte is zero: read as a C string, the array would be
    // empty.
    const QByteArray binary("\0\1\2\xff", 4);
    ASSERT_TRUE(local->send(binary));
    ASSERT_TRUE(waitUntil([&] { return !atRemote.isEmpty(); }, 5000));
    EXPECT_EQ(atRemote.first(), binary);
    ASSERT_TRUE(remote->send("back"));
    ASSERT_TRUE(waitUntil([&] { return !atLocal.isEmpty(); }, 5000));
    EXPECT_EQ(atLocal.first(), "back");
}

TEST(WebRtcPeer, AMalformedRemoteDescriptionIsRefused) {
    PeerPair pair;
    // Empty until the callback runs, which tells a refusal from no reply at all.
    std::optional<bool> result;
    pair.answerer->setRemoteDescription(true, QStringLiteral("not sdp"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
}
