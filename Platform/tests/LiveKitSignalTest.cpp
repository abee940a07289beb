/*
 * Checks the encoding and decoding of LiveKit's signalling and data messages in memory, without a
 * server or a connection. Round trips show that encoder and decoder agree with each other, but
 * they would also pass if both used the same wrong field number. Hand-written bytes close that gap
 * by tying the format to the protocol. The remaining tests fix how the decoder treats odd input:
 * broken bytes give no message, while well-formed bytes with an unfamiliar case give a message of
 * kind none.
 */
#include "Platform/MediaRoom/LiveKitSignal.h"

#include <gtest/gtest.h>

using namespace Platform::LiveKit;

namespace {

// A participant with many fields filled in, including a track and permissions, so a field lost in
// encoding shows up as a difference. The response test uses it on its own, in lists and as a
// source of track data.
ParticipantInfo agent() {
    ParticipantInfo info;
    info.sid = QStringLiteral("PA_agent");
    info.identity = QStringLiteral("agent");
    info.state = ParticipantInfo::State::active;
    info.tracks = {TrackInfo{QStringLiteral("TR_voice"), TrackType::audio, QStringLiteral("voice"), false,
                             TrackSource::microphone, QStringLiteral("audio/opus"), QStringLiteral("1"), true,
                             QStringLiteral("camera")}};
    info.joinedAt = 1700000000;
    info.name = QStringLiteral("Agent");
    info.version = 3;
    info.permission = ParticipantPermission{true, true, true};
    info.isPublisher = true;
    info.kind = ParticipantInfo::Kind::agent;
    return info;
}

} // namespace

TEST(LiveKitSignal, EveryRequestKindSurvivesARoundTrip) {
    // All nine entries are created up front and filled by index, so a further case needs a larger
    // size here.
    std::vector<SignalRequest> cases(9);
    cases[0].kind = SignalRequest::Kind::offer;
    // Offer and answer share the description member, so after decoding only the kind and the type
    // text tell them apart.
    cases[0].description = {QStringLiteral("offer"), QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n")};
    cases[1].kind = SignalRequest::Kind::answer;
    cases[1].description = {QStringLiteral("answer"), QStringLiteral("v=0\r\n")};
    cases[2].kind = SignalRequest::Kind::trickle;
    cases[2].trickle = {QStringLiteral(R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host"})"),
                        SignalTarget::subscriber, true};
    cases[3].kind = SignalRequest::Kind::addTrack;
    cases[3].addTrack = {QStringLiteral("mic-1"),
                         QStringLiteral("microphone"),
                         TrackType::audio,
                         true,
                         false,
                         TrackSource::microphone,
                         true,
                         QStringLiteral("camera"),
                         {AudioTrackFeature::echoCancellation, AudioTrackFeature::noiseSuppression}};
    cases[4].kind = SignalRequest::Kind::mute;
    cases[4].mute = {QStringLiteral("TR_x"), true};
    cases[5].kind = SignalRequest::Kind::leave;
    cases[5].leave = {true, DisconnectReason::clientInitiated, LeaveRequest::Action::reconnect};
    cases[6].kind = SignalRequest::Kind::ping;
    // Larger than 4294967295, the highest unsigned 32-bit value, so a timestamp cut to 32 bits
    // would not compare equal.
    cases[6].ping = 1234567890123;
    cases[7].kind = SignalRequest::Kind::pingReq;
    cases[7].pingReq = {1234567890123, 42};
    // A request with no case set must still decode to a message of kind none, not to a failure.
    cases[8].kind = SignalRequest::Kind::none;
    for (const auto& request : cases) {
        SCOPED_TRACE(kindName(request.kind));
        const auto decoded = decodeRequest(encode(request));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, request);
    }
}

TEST(LiveKitSignal, EveryResponseKindSurvivesARoundTrip) {
    std::vector<SignalResponse> cases;
    // The returned reference points into the vector and may dangle after the next call, when
    // push_back can move the elements. Finish filling one response before adding another.
    auto add = [&](SignalResponse::Kind kind) -> SignalResponse& {
        cases.push_back({});
        cases.back().kind = kind;
        return cases.back();
    };
    auto& join = add(SignalResponse::Kind::join).join;
    join.roomSid = QStringLiteral("RM_1");
    join.roomName = QStringLiteral("room-a1-1");
    join.participant = agent();
    // Renamed so the local participant differs from the agent in the list below; mixing up the two
    // fields would then be noticed.
    join.participant.identity = QStringLiteral("user-1");
    // The second entry is entirely default. It has to survive as an empty element, so the list
    // still has two participants after decoding.
    join.otherParticipants = {agent(), ParticipantInfo{}};
    join.serverVersion = QStringLiteral("1.8.0");
    join.iceServers = {
        {{QStringLiteral("turn:127.0.0.1:3478")}, QStringLiteral("u"), QStringLiteral("secret")}};
    join.subscriberPrimary = true;
    join.pingTimeout = 15;
    join.pingInterval = 5;
    join.serverInfo = ServerInfo{ServerInfo::Edition::standard, QStringLiteral("1.8.0"), 15};
    add(SignalResponse::Kind::answer).description = {QStringLiteral("answer"), QStringLiteral("v=0\r\n")};
    add(SignalResponse::Kind::offer).description = {QStringLiteral("offer"), QStringLiteral("v=0\r\n")};
    add(SignalResponse::Kind::trickle).trickle = {QStringLiteral("{}"), SignalTarget::subscriber, false};
    add(SignalResponse::Kind::update).participants = {agent()};
    add(SignalResponse::Kind::trackPublished).trackPublished = {QStringLiteral("mic-1"), agent().tracks[0]};
    add(SignalResponse::Kind::leave).leave = {false, DisconnectReason::roomDeleted,
                                              LeaveRequest::Action::disconnect};
    add(SignalResponse::Kind::mute).mute = {QStringLiteral("TR_a"), true};
    // 0.5 has an exact binary form, so the level can be compared for equality. The second speaker
    // covers a level of zero and an inactive flag.
    add(SignalResponse::Kind::speakersChanged).speakers = {{QStringLiteral("PA_agent"), 0.5f, true},
                                                           {QStringLiteral("PA_user"), 0, false}};
    add(SignalResponse::Kind::refreshToken).refreshToken = QStringLiteral("new-token");
    add(SignalResponse::Kind::trackUnpublished).trackSid = QStringLiteral("TR_gone");
    add(SignalResponse::Kind::pong).pong = 77;
    // Only the address is set here, which checks that an empty user name and credential come back
    // empty.
    add(SignalResponse::Kind::reconnect).reconnectIceServers = {{{QStringLiteral("stun:127.0.0.1")}, {}, {}}};
    add(SignalResponse::Kind::pongResp).pongResp = {10, 20};
    // A oneof case whose value is empty or zero is still the message's case.
    add(SignalResponse::Kind::refreshToken);
    // The value stays 0. An encoder that left out zeros, as is usual for plain proto3 fields,
    // would write no bytes, and the response would come back as kind none.
    add(SignalResponse::Kind::pong);
    add(SignalResponse::Kind::trackUnpublished);
    for (const auto& response : cases) {
        SCOPED_TRACE(kindName(response.kind));
        const auto decoded = decodeResponse(encode(response));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, response);
    }
}

// Hand-encoded bytes pin the field numbers to the protocol's.
TEST(LiveKitSignal, FieldNumbersAreTheProtocols) {
    SignalRequest ping;
    ping.kind = SignalRequest::Kind::ping;
    ping.ping = 5;
    // A tag is the field number times 8 plus the wire type: 14 * 8 + 0 = 112, or 0x70. The value 5
    // fits in one byte.
    EXPECT_EQ(encode(ping), QByteArray("\x70\x05", 2)); // field 14, varint

    SignalRequest mute;
    mute.kind = SignalRequest::Kind::mute;
    mute.mute = {QStringLiteral("T"), true};
    // 0x2a is 5 * 8 + 2, a length-delimited field, and the next byte gives its length of 5.
    // Inside, 0x0a 0x01 T is field 1 with one character and 0x10 0x01 is field 2 set to true, so
    // the total is 7 bytes.
    EXPECT_EQ(encode(mute), QByteArray("\x2a\x05\x0a\x01T\x10\x01", 7)); // field 5 {1: "T", 2: true}

    // DataPacket {kind: 0, user (2) {payload (2): "hi", topic (4): "t"}, participant_identity (4): "agent"}
    const QByteArray packet("\x12\x07\x12\x02hi\x22\x01t\x22\x05"
                            "agent",
                            16);
    // The tag 0x22 occurs twice: inside the 7-byte user part it is the topic, outside it is the
    // sender's identity. The literal is split before "agent" because a hex escape takes in all hex
    // digits that follow, so \x05a would be read as a single escape.
    const auto decoded = decodeDataPacket(packet);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->hasUserPacket);
    EXPECT_EQ(decoded->payload, "hi");
    EXPECT_EQ(decoded->topic, QStringLiteral("t"));
    EXPECT_EQ(decoded->participantIdentity, QStringLiteral("agent"));
}

TEST(LiveKitSignal, DataPacketsKeepTopicsDestinationsAndBinaryPayloads) {
    struct Case {
        std::optional<QString> topic;
        QStringList destinations;
        QByteArray payload;
    };
    // The first two cases keep a missing topic apart from an empty one. The explicit length of 4
    // preserves the leading zero byte, and the last case checks that a user packet with an empty
    // payload is still a user packet.
    const Case cases[] = {
        {std::nullopt, {}, QByteArray(R"({"type":"ping"})")},
        {QString(), {QStringLiteral("agent")}, QByteArray("\0\1\2\xff", 4)},
        {QStringLiteral("lk.chat"), {QStringLiteral("a"), QStringLiteral("b")}, QByteArray()},
    };
    for (const auto& c : cases) {
        DataPacket packet;
        packet.participantIdentity = QStringLiteral("user-1");
        packet.participantSid = QStringLiteral("PA_u");
        packet.destinationIdentities = c.destinations;
        packet.payload = c.payload;
        packet.topic = c.topic;
        packet.hasUserPacket = true;
        const auto decoded = decodeDataPacket(encode(packet));
        ASSERT_TRUE(decoded);
        // Comparing the whole packet also covers the sender's identity and sid, and the order of
        // the destinations.
        EXPECT_EQ(*decoded, packet);
    }
}

TEST(LiveKitSignal, PacketsWithoutAUserPayloadAreMarked) {
    // DataPacket {participant_identity: "x", rpc_request (10): {}}: a kind this system does not use.
    const auto decoded = decodeDataPacket(QByteArray("\x22\x01x\x52\x00", 5));
    // 0x52 is 10 * 8 + 2, followed by a length of 0. The packet is well formed, so decoding
    // succeeds, and the flag alone tells a caller that there is no payload to deliver.
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->hasUserPacket);
}

TEST(LiveKitSignal, MalformedBytesDecodeToNothing) {
    // In the first case 0x10 announces 16 bytes but only 5 follow. In the third, 0x72 is 14 * 8 +
    // 2, a length-delimited field that announces 5 bytes and has one. The last exceeds the 10
    // bytes a varint can take.
    const QByteArray cases[] = {
        QByteArray("\x0a\x10short", 7), // a length past the end
        QByteArray("\x0a", 1),          // a tag without its value
        QByteArray("\x72\x05\x01", 3),  // field 14 with the wrong wire type, truncated
        QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11), // an overlong varint
    };
    // All three decoders get the same bytes, since the damage lies in the framing and must be
    // noticed whatever the message type.
    for (const auto& bytes : cases) {
        EXPECT_FALSE(decodeRequest(bytes)) << bytes.toHex().constData();
        EXPECT_FALSE(decodeResponse(bytes)) << bytes.toHex().constData();
        EXPECT_FALSE(decodeDataPacket(bytes)) << bytes.toHex().constData();
    }
}

// 0x32 is 6 * 8 + 2 and 0x62 is 12 * 8 + 2, both with a length of 0. Such messages are skipped
// without an error, so a server may send kinds the client does not handle.
TEST(LiveKitSignal, UnknownOneofCasesDecodeAsNone) {
    // SignalRequest field 6 (a subscription update) and SignalResponse field 12 (connection quality).
    const auto request = decodeRequest(QByteArray("\x32\x00", 2));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, SignalRequest::Kind::none);
    const auto response = decodeResponse(QByteArray("\x62\x00", 2));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, SignalResponse::Kind::none);
}
