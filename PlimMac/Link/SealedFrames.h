#pragma once
// SealedFrames: the text frames on the relay socket and the sealing of the messages inside them. The
// relay sees rooms, roles, device names, presence counts and opaque blobs; every message between this
// computer and a phone is sealed end to end with AES-256-GCM under the pairing's seal key (LinkKeys).
//
// Frames (one WebSocket text message each; binary messages are never sent and are ignored):
//
//     "ping"                                     client → relay, every 25 s
//     "pong"                                     relay → client; ignored
//     {"ctl": "peer",                            relay → client, when someone joins or leaves:
//      "mac": true,                                boolean, this computer is in the room (else false)
//      "phones": 1,                                number of phones in the room (a fraction is cut off;
//                                                  else 0, and 0 for a negative or huge count, logged)
//      "devices": ["phone-a"]}                     optional: the phones' device names, when the relay
//                                                  gives them
//     {"b": "<base64url>"}                       both ways: a sealed blob (any other member but a text
//                                                  "ctl" of "peer" is ignored)
//
// Sealed blob: nonce (12 random bytes, new for every frame) ‖ ciphertext ‖ GCM tag (16 bytes).
// Additional data: the room's UTF-8 text, "|", and the direction, "m2p" from the computer to phones or
// "p2m" from a phone to the computer. A frame therefore opens only on the other side: the computer
// cannot open its own frames, nor a phone another phone's.
//
// The plaintext, the envelope: one JSON object, the message's own members plus five envelope members
// that replace body members of the same name:
//
//     {"v": 1,                    integer; a number whose integer part is 1 is accepted
//      "ts": 1800000000000,       sealing time, whole milliseconds since 1970
//      "from": "mac",             the sender's device name ("mac" for this computer)
//      "to": "*",                 the addressee's device name, or "*" for every device in the room
//      "t": "hello", …}           the message type (LinkHost lists them)
//
// An envelope is accepted only when v is 1, |now − ts| ≤ 30 s, ts ≥ (the receiver's start − 2 s), and
// `to` names the receiver or "*"; and then only once (ReplayCache). Everything here is pure except
// ReplayCache, which one LinkClient owns.
//
// Threads: any for the free functions; a ReplayCache on its owner's thread.

#include "Platform/Clock/Clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>

namespace SealedFrames {

enum class Direction { macToPhone, phoneToMac };

inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
inline constexpr qsizetype kMinimumBlob = kNonceSize + kTagSize + 1; // at least one byte of ciphertext
inline constexpr double kClockSkewMilliseconds = 30000;
inline constexpr double kBeforeStartMilliseconds = 2000;
inline constexpr auto kReplayWindow = std::chrono::seconds(600);
// The most phones a presence frame may count (whole numbers up to 2^53, as JSON numbers hold exactly).
inline constexpr double kMostPhones = 9007199254740992.0;

// "<room>|m2p" or "<room>|p2m".
QByteArray additionalData(const QString& room, Direction direction);

// `body` with the five envelope members set (replacing any of the same name).
QJsonObject envelope(QJsonObject body, const QString& type, const QString& from, const QString& to,
                     qint64 timestampMilliseconds);
// Whether JSON can hold every value of `object` (NaN and infinity it cannot).
bool isRepresentable(const QJsonObject& object);
// The frame text {"b": …} of `envelope` sealed with `nonce`; nothing when `envelope` is not
// representable or sealing fails (a key that is not 32 bytes, a nonce that is not 12).
std::optional<QString> seal(const QJsonObject& envelope, QByteArrayView sealKey,
                            QByteArrayView additionalData, QByteArrayView nonce);

// What one received text is.
struct Ignored {}; // "pong", not a JSON object, no text "b", not base64url, shorter than kMinimumBlob
struct Presence {
    bool mac = false;
    qint64 phones = 0;
    std::optional<QStringList> devices; // only when the relay sent a list of texts
    friend bool operator==(const Presence&, const Presence&) = default;
};
struct Sealed {
    QByteArray blob; // at least kMinimumBlob bytes
};
using Received = std::variant<Ignored, Presence, Sealed>;
Received read(const QString& text);

// The envelope sealed in `blob`, or nothing when it does not authenticate under this key and
// additional data, or its plaintext is not a JSON object.
std::optional<QJsonObject> open(QByteArrayView blob, QByteArrayView sealKey, QByteArrayView additionalData);

// The envelope checks, in order. `skewMilliseconds` receives now − ts when ts is a number.
enum class Verdict { accepted, badVersion, noTimestamp, clockSkew, beforeStart, notAddressed };
Verdict check(const QJsonObject& envelope, double nowMilliseconds, double startedAtMilliseconds,
              const QString& device, double* skewMilliseconds = nullptr);

// Milliseconds since 1970 of a clock time, fraction dropped (as `ts` is written).
qint64 wholeMilliseconds(Platform::TimePoint time);
double milliseconds(Platform::TimePoint time);

// The nonces of the frames accepted in the last 600 s. Entries are pruned each time a frame is
// admitted; a frame old enough to have left the cache is refused by the time window anyway.
class ReplayCache {
public:
    // Prunes, then records `nonce` and gives true, or gives false when it was seen within the window.
    bool admit(const QByteArray& nonce, Platform::TimePoint now);
    [[nodiscard]] std::size_t size() const { return m_seen.size(); }
    // Whether an entry accepted at `acceptedAt` is still in the window at `now`.
    static bool isRecent(Platform::TimePoint acceptedAt, Platform::TimePoint now);

private:
    std::map<QByteArray, Platform::TimePoint> m_seen;
};

} // namespace SealedFrames
