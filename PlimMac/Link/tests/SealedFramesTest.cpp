// Opening and sealing frames: every accept and drop rule on one receiving client, on a manual clock.
#include "Platform/Clock/ManualClock.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Crypto/RandomSource.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Link/LinkClient.h"
#include "PlimMac/Link/LinkKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using Platform::ManualClock;
using SealedFrames::Direction;

namespace {

const QString kKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"); // bytes 00…1f
const QString kRoom = QStringLiteral("room-1");

LinkPairing pairing() {
    return {QStringLiteral("ws://127.0.0.1:9"), kRoom, kKey, QStringLiteral("Desk")};
}

qint64 millisecondsOf(const ManualClock& clock) {
    return SealedFrames::wholeMilliseconds(clock.now());
}

// A frame as a phone would seal it: `envelope` under the pairing's seal key with a fresh nonce.
struct Sealer {
    QByteArray key = pairing().sealKey();
    QString room = kRoom;
    Direction direction = Direction::phoneToMac;
    int nonces = 0;

    QString frame(const QJsonObject& envelope) {
        QByteArray nonce(SealedFrames::kNonceSize, '\0');
        nonce[0] = static_cast<char>(++nonces);
        return *SealedFrames::seal(envelope, key, SealedFrames::additionalData(room, direction), nonce);
    }
};

QJsonObject envelopeAt(qint64 ts, const QString& to = QStringLiteral("mac")) {
    return SealedFrames::envelope({{QStringLiteral("id"), QStringLiteral("x")}}, QStringLiteral("tool"),
                                  QStringLiteral("phone-a"), to, ts);
}

class SealedFramesTest : public ::testing::Test {
protected:
    SealedFramesTest() {
        mac.setPairing(pairing()); // ws to an unused loopback port: never connects, which is all right here
        mac.onFrame = [this](const QJsonObject& envelope) { accepted.append(envelope); };
        mac.onPresence = [this](bool here, qint64 phones) { presence.append({here, phones}); };
    }
    ~SealedFramesTest() override { mac.setPairing(std::nullopt); }

    // Whether `text` reaches onFrame.
    bool accepts(const QString& text) {
        const auto before = accepted.size();
        mac.handleText(text);
        return accepted.size() > before;
    }

    ManualClock clock;
    Platform::ScriptedRandom random;
    LinkClient mac{LinkClient::Role::mac, QStringLiteral("mac"), clock, random};
    QList<QJsonObject> accepted;
    QList<std::pair<bool, qint64>> presence;
    Sealer phone;
};

} // namespace

TEST_F(SealedFramesTest, AnIndependentlySealedFrameOpensToItsEnvelope) {
    // Sealed with Python's `cryptography` (AESGCM), independently of this code:
    //   key = the seal key of bytes 00…1f (LinkPairingTest), nonce = bytes a0…ab, aad = b"room-1|p2m",
    //   plaintext = b'{"from":"phone-a","t":"hello","to":"mac","ts":1800000000000,"v":1}'
    //   base64url(nonce + AESGCM(key).encrypt(nonce, plaintext, aad)) without "="
    const QString frame = QStringLiteral(
        R"({"b":"oKGio6SlpqeoqaqrCN6Y4eO9BE57fhlIQ8-myLOgoh3ZiSBMgMe4M-twa0iFus0cC6R351IbxJ0oe0Hb0E_2PlCLp61SYityxa5HEUJUMsF5Se7F8wysVzzrLA6ljA"})");
    ASSERT_EQ(millisecondsOf(clock), 1800000000000);
    ASSERT_TRUE(accepts(frame));
    const QJsonObject expected = SealedFrames::envelope(
        {}, QStringLiteral("hello"), QStringLiteral("phone-a"), QStringLiteral("mac"), 1800000000000);
    EXPECT_EQ(accepted.last(), expected);

    // Our sealing of the same envelope with the same nonce gives the same frame, byte for byte.
    const QByteArray nonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");
    EXPECT_EQ(SealedFrames::seal(expected, pairing().sealKey(), "room-1|p2m", nonce), frame);
}

TEST_F(SealedFramesTest, EveryAcceptAndDropRule) {
    clock.advanceSeconds(60); // the client started a minute ago
    const qint64 now = millisecondsOf(clock);

    QJsonObject versionTwo = envelopeAt(now);
    versionTwo[QStringLiteral("v")] = 2;
    QJsonObject versionText = envelopeAt(now);
    versionText[QStringLiteral("v")] = QStringLiteral("1");
    QJsonObject versionFraction = envelopeAt(now);
    versionFraction[QStringLiteral("v")] = 1.5;
    QJsonObject noTo = envelopeAt(now);
    noTo.remove(QStringLiteral("to"));
    QJsonObject tsText = envelopeAt(now);
    tsText[QStringLiteral("ts")] = QString::number(now);

    Sealer echo; // this computer's own frames coming back: sealed "m2p"
    echo.direction = Direction::macToPhone;
    Sealer otherKey;
    otherKey.key = Platform::Crypto::hmacSha256("another key", "x");
    Sealer otherRoom;
    otherRoom.room = QStringLiteral("room-2");

    const QString good = phone.frame(envelopeAt(now));
    const QString goodBlob =
        QJsonDocument::fromJson(good.toUtf8()).object().value(QStringLiteral("b")).toString();
    QByteArray blob = *LinkKeys::base64URLDecode(goodBlob);
    QByteArray flipped = blob;
    flipped[20] = static_cast<char>(flipped[20] ^ 1);
    const QByteArray nonce(12, '\x7f');
    const auto rawSeal = [&](const QByteArray& plaintext) {
        QByteArray sealed = nonce;
        sealed.append(*Platform::Crypto::aesGcmSeal(pairing().sealKey(), nonce, plaintext, "room-1|p2m"));
        return QStringLiteral(R"({"b":"%1"})").arg(LinkKeys::base64URL(sealed));
    };

    // The frame with one more member before its "b".
    const auto withMember = [](const char* member, const QString& frame) -> QString {
        return QStringLiteral("{") + QLatin1String(member) + QStringLiteral(",") + frame.mid(1);
    };

    struct Case {
        const char* name;
        QString text;
        bool accepted;
    };
    const Case cases[] = {
        {"addressed to this device", good, true},
        {"addressed to everyone", phone.frame(envelopeAt(now, QStringLiteral("*"))), true},
        {"stamped 30000 ms ago", phone.frame(envelopeAt(now - 30000)), true},
        {"stamped 30000 ms ahead", phone.frame(envelopeAt(now + 30000)), true},
        {"stamped 30001 ms ago", phone.frame(envelopeAt(now - 30001)), false},
        {"stamped 30001 ms ahead", phone.frame(envelopeAt(now + 30001)), false},
        {"v is 1.5", phone.frame(versionFraction), true},
        {"v is 2", phone.frame(versionTwo), false},
        {"v is the text 1", phone.frame(versionText), false},
        {"ts is text", phone.frame(tsText), false},
        {"no to", phone.frame(noTo), false},
        {"addressed to another phone", phone.frame(envelopeAt(now, QStringLiteral("phone-b"))), false},
        {"this computer's own frame echoed", echo.frame(envelopeAt(now)), false},
        {"another pairing's key", otherKey.frame(envelopeAt(now)), false},
        {"another room", otherRoom.frame(envelopeAt(now)), false},
        {"one bit flipped", QStringLiteral(R"({"b":"%1"})").arg(LinkKeys::base64URL(flipped)), false},
        {"a 28-byte blob", QStringLiteral(R"({"b":"%1"})").arg(LinkKeys::base64URL(blob.left(28))), false},
        {"a 29-byte blob", QStringLiteral(R"({"b":"%1"})").arg(LinkKeys::base64URL(blob.left(29))), false},
        {"b not base64url", QStringLiteral(R"({"b":"!!!!"})"), false},
        {"b not text", QStringLiteral(R"({"b":42})"), false},
        {"plaintext not an object", rawSeal("[1,2,3]"), false},
        {"plaintext not JSON", rawSeal("hello"), false},
        {"another ctl with a good b", withMember(R"("ctl":"other")", phone.frame(envelopeAt(now))), true},
        {"a ctl that is not text", withMember(R"("ctl":7)", phone.frame(envelopeAt(now))), true},
        {"pong", QStringLiteral("pong"), false},
        {"not JSON", QStringLiteral("{b:"), false},
        {"a JSON array", QStringLiteral("[]"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepts(c.text), c.accepted);
    }
    EXPECT_TRUE(presence.isEmpty());
}

TEST_F(SealedFramesTest, FramesStampedBeforeTheStartAreRefusedEvenWhenRecent) {
    clock.advanceSeconds(1);
    const qint64 started = millisecondsOf(clock) - 1000;
    EXPECT_FALSE(accepts(phone.frame(envelopeAt(started - 2001)))); // only 3001 ms old
    EXPECT_TRUE(accepts(phone.frame(envelopeAt(started - 2000))));
}

TEST_F(SealedFramesTest, ReplaysAreDroppedAndOnlyAcceptedNoncesAreRemembered) {
    const qint64 now = millisecondsOf(clock);
    const QString frame = phone.frame(envelopeAt(now));
    EXPECT_TRUE(accepts(frame));
    EXPECT_FALSE(accepts(frame));
    EXPECT_EQ(mac.replayCacheSize(), 1u);

    // Dropped before the replay check: addressed elsewhere, or stale; their nonces are not recorded.
    const QString elsewhere = phone.frame(envelopeAt(now, QStringLiteral("phone-b")));
    EXPECT_FALSE(accepts(elsewhere));
    EXPECT_EQ(mac.replayCacheSize(), 1u);

    // The cache forgets entries 600 s after they were accepted.
    clock.advanceSeconds(599.999);
    EXPECT_TRUE(accepts(phone.frame(envelopeAt(millisecondsOf(clock)))));
    EXPECT_EQ(mac.replayCacheSize(), 2u);
    clock.advanceSeconds(0.001);
    EXPECT_TRUE(accepts(phone.frame(envelopeAt(millisecondsOf(clock)))));
    EXPECT_EQ(mac.replayCacheSize(), 2u);

    const auto t = clock.now();
    EXPECT_TRUE(SealedFrames::ReplayCache::isRecent(t, t + std::chrono::milliseconds(599999)));
    EXPECT_FALSE(SealedFrames::ReplayCache::isRecent(t, t + std::chrono::seconds(600)));
}

TEST_F(SealedFramesTest, ClockSkewDropsAreLoggedAtDebugWithTheSkew) {
    Platform::MemorySink log;
    const qint64 now = millisecondsOf(clock);
    EXPECT_FALSE(accepts(phone.frame(envelopeAt(now - 45000))));
    EXPECT_FALSE(accepts(phone.frame(envelopeAt(now + 31000))));
    EXPECT_TRUE(accepts(phone.frame(envelopeAt(now - 1500))));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].severity, Platform::LogSeverity::debug);
    EXPECT_TRUE(records[0].message.contains(QLatin1String("45000 ms")));
    EXPECT_TRUE(records[1].message.contains(QLatin1String("-31000 ms")));
}

TEST_F(SealedFramesTest, PresenceFramesAreReadLeniently) {
    struct Case {
        const char* text;
        bool mac;
        qint64 phones;
    };
    const Case cases[] = {
        {R"({"ctl":"peer","mac":true,"phones":2.0})", true, 2},
        {R"({"ctl":"peer","mac":true,"phones":2.7})", true, 2},
        {R"({"ctl":"peer","mac":true,"phones":"3"})", true, 0},
        {R"({"ctl":"peer","phones":1})", false, 1},
        {R"({"ctl":"peer","mac":"yes"})", false, 0},
        // Counts no room has: none (a huge one would not even fit the count's type).
        {R"({"ctl":"peer","mac":true,"phones":1e300})", true, 0},
        {R"({"ctl":"peer","mac":true,"phones":9.3e18})", true, 0},
        {R"({"ctl":"peer","mac":true,"phones":9007199254740992})", true, 9007199254740992},
        {R"({"ctl":"peer","mac":true,"phones":-1e300})", true, 0},
        {R"({"ctl":"peer","mac":true,"phones":3})", true, 3},
        {R"({"ctl":"peer","mac":true,"phones":-2})", true, 0},
        {R"({"ctl":"peer","mac":true,"phones":-0.5})", true, 0},
        {R"({"ctl":"peer","mac":true,"phones":4,"b":"AAAA"})", true, 4}, // b ignored
    };
    const Platform::MemorySink log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mac.handleText(QString::fromLatin1(c.text));
        EXPECT_EQ(mac.macHere(), c.mac);
        EXPECT_EQ(mac.phones(), c.phones);
    }
    EXPECT_TRUE(accepted.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("The relay counts 1e+300 phones in the room")));

    // A frame that repeats the current values calls nothing.
    const auto calls = presence.size();
    mac.handleText(QStringLiteral(R"({"ctl":"peer","mac":true,"phones":4})"));
    EXPECT_EQ(presence.size(), calls);

    // Device names are kept when the relay gives them as texts, and a change of names alone is a change.
    mac.handleText(QStringLiteral(R"({"ctl":"peer","mac":true,"phones":1,"devices":["phone-a"]})"));
    EXPECT_EQ(mac.phoneDevices(), QStringList{QStringLiteral("phone-a")});
    mac.handleText(QStringLiteral(R"({"ctl":"peer","mac":true,"phones":1,"devices":["phone-b"]})"));
    EXPECT_EQ(presence.size(), calls + 2);
    mac.handleText(QStringLiteral(R"({"ctl":"peer","mac":true,"phones":1,"devices":["phone-b",3]})"));
    EXPECT_EQ(mac.phoneDevices(), std::nullopt);
}

TEST_F(SealedFramesTest, AnUnpairedClientOpensNothing) {
    const QString frame = phone.frame(envelopeAt(millisecondsOf(clock)));
    mac.setPairing(std::nullopt);
    EXPECT_FALSE(accepts(frame));
}

TEST(SealedFramesEnvelopeTest, EnvelopeMembersReplaceBodyMembersOfTheSameName) {
    const QJsonObject body{{QStringLiteral("t"), QStringLiteral("fake")},
                           {QStringLiteral("v"), 9},
                           {QStringLiteral("ts"), 1},
                           {QStringLiteral("from"), QStringLiteral("mac")},
                           {QStringLiteral("to"), QStringLiteral("x")},
                           {QStringLiteral("text"), QStringLiteral("hi")}};
    const QJsonObject envelope = SealedFrames::envelope(body, QStringLiteral("line"),
                                                        QStringLiteral("phone-a"), QStringLiteral("*"), 1234);
    EXPECT_EQ(envelope, (QJsonObject{{QStringLiteral("t"), QStringLiteral("line")},
                                     {QStringLiteral("v"), 1},
                                     {QStringLiteral("ts"), 1234},
                                     {QStringLiteral("from"), QStringLiteral("phone-a")},
                                     {QStringLiteral("to"), QStringLiteral("*")},
                                     {QStringLiteral("text"), QStringLiteral("hi")}}));
}

TEST(SealedFramesEnvelopeTest, NumbersJSONCannotHoldAreNotSealed) {
    const QByteArray key = Platform::Crypto::sha256("k");
    const QByteArray nonce(12, '\0');
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        const QJsonObject body{
            {QStringLiteral("nested"), QJsonArray{QJsonObject{{QStringLiteral("x"), bad}}}}};
        EXPECT_FALSE(SealedFrames::isRepresentable(body));
        EXPECT_EQ(SealedFrames::seal(body, key, "aad", nonce), std::nullopt);
    }
    EXPECT_TRUE(SealedFrames::seal({{QStringLiteral("x"), 1.5}}, key, "aad", nonce).has_value());
}

TEST(SealedFramesEnvelopeTest, SendingWhileDisconnectedSendsNothing) {
    ManualClock clock;
    LinkClient mac(LinkClient::Role::mac, QStringLiteral("mac"), clock);
    EXPECT_FALSE(mac.send(QStringLiteral("line"), {}, QStringLiteral("*")));
    mac.setPairing(pairing()); // connecting, not yet open
    EXPECT_FALSE(mac.send(QStringLiteral("line"), {}, QStringLiteral("*")));
    mac.setPairing(std::nullopt);
}
