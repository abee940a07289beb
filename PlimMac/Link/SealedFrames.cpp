#include "PlimMac/Link/SealedFrames.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Link/LinkKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace SealedFrames {

namespace {

bool isRepresentable(const QJsonValue& value);

bool isRepresentableArray(const QJsonArray& array) {
    for (const QJsonValue& item : array)
        if (!isRepresentable(item))
            return false;
    return true;
}

bool isRepresentable(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        return isRepresentableArray(value.toArray());
    case QJsonValue::Object:
        return SealedFrames::isRepresentable(value.toObject());
    case QJsonValue::Undefined:
        return false;
    default:
        return true;
    }
}

std::optional<QJsonObject> parseObject(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QByteArray additionalData(const QString& room, Direction direction) {
    return room.toUtf8() +
           (direction == Direction::macToPhone ? QByteArrayLiteral("|m2p") : QByteArrayLiteral("|p2m"));
}

QJsonObject envelope(QJsonObject body, const QString& type, const QString& from, const QString& to,
                     qint64 timestampMilliseconds) {
    body.insert(QStringLiteral("v"), 1);
    body.insert(QStringLiteral("ts"), timestampMilliseconds);
    body.insert(QStringLiteral("from"), from);
    body.insert(QStringLiteral("to"), to);
    body.insert(QStringLiteral("t"), type);
    return body;
}

bool isRepresentable(const QJsonObject& object) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!isRepresentable(it.value()))
            return false;
    return true;
}

std::optional<QString> seal(const QJsonObject& envelope, QByteArrayView sealKey,
                            QByteArrayView additionalData, QByteArrayView nonce) {
    if (!isRepresentable(envelope) || nonce.size() != kNonceSize)
        return std::nullopt;
    const QByteArray plaintext = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    const auto sealed = Platform::Crypto::aesGcmSeal(sealKey, nonce, plaintext, additionalData);
    if (!sealed)
        return std::nullopt;
    QByteArray blob = nonce.toByteArray();
    blob.append(*sealed);
    const QJsonObject frame{{QStringLiteral("b"), LinkKeys::base64URL(blob)}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

Received read(const QString& text) {
    if (text == QLatin1String("pong"))
        return Ignored{};
    const auto object = parseObject(text.toUtf8());
    if (!object)
        return Ignored{};
    const QJsonValue control = object->value(QStringLiteral("ctl"));
    if (control.isString() && control.toString() == QLatin1String("peer")) {
        Presence presence;
        const QJsonValue mac = object->value(QStringLiteral("mac"));
        presence.mac = mac.isBool() && mac.toBool();
        // A count a room can have: a negative or huge number (which would not even fit the count's
        // type) says nothing about the room.
        const QJsonValue phones = object->value(QStringLiteral("phones"));
        if (phones.isDouble()) {
            const double count = std::trunc(phones.toDouble());
            if (count >= 0 && count <= kMostPhones)
                presence.phones = static_cast<qint64>(count);
            else
                Platform::SystemLog::warning(QStringLiteral("Link"),
                                             QStringLiteral("The relay counts %1 phones in the room; read as "
                                                            "none")
                                                 .arg(phones.toDouble()));
        }
        const QJsonValue devices = object->value(QStringLiteral("devices"));
        if (devices.isArray()) {
            QStringList names;
            bool allText = true;
            for (const QJsonValue& name : devices.toArray()) {
                allText = allText && name.isString();
                names.append(name.toString());
            }
            if (allText)
                presence.devices = names;
        }
        return presence;
    }
    const QJsonValue b = object->value(QStringLiteral("b"));
    if (!b.isString())
        return Ignored{};
    auto blob = LinkKeys::base64URLDecode(b.toString());
    if (!blob || blob->size() < kMinimumBlob)
        return Ignored{};
    return Sealed{std::move(*blob)};
}

std::optional<QJsonObject> open(QByteArrayView blob, QByteArrayView sealKey, QByteArrayView additionalData) {
    if (blob.size() < kMinimumBlob)
        return std::nullopt;
    const auto plaintext = Platform::Crypto::aesGcmOpen(sealKey, blob.first(kNonceSize),
                                                        blob.sliced(kNonceSize), additionalData);
    if (!plaintext)
        return std::nullopt;
    return parseObject(*plaintext);
}

Verdict check(const QJsonObject& envelope, double nowMilliseconds, double startedAtMilliseconds,
              const QString& device, double* skewMilliseconds) {
    const QJsonValue v = envelope.value(QStringLiteral("v"));
    if (!v.isDouble() || std::trunc(v.toDouble()) != 1)
        return Verdict::badVersion;
    const QJsonValue ts = envelope.value(QStringLiteral("ts"));
    if (!ts.isDouble())
        return Verdict::noTimestamp;
    const double stamp = ts.toDouble();
    if (skewMilliseconds)
        *skewMilliseconds = nowMilliseconds - stamp;
    if (!(std::abs(nowMilliseconds - stamp) <= kClockSkewMilliseconds))
        return Verdict::clockSkew;
    if (!(stamp >= startedAtMilliseconds - kBeforeStartMilliseconds))
        return Verdict::beforeStart;
    const QJsonValue to = envelope.value(QStringLiteral("to"));
    if (!to.isString() || (to.toString() != device && to.toString() != QLatin1String("*")))
        return Verdict::notAddressed;
    return Verdict::accepted;
}

qint64 wholeMilliseconds(Platform::TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

double milliseconds(Platform::TimePoint time) {
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

bool ReplayCache::isRecent(Platform::TimePoint acceptedAt, Platform::TimePoint now) {
    return now - acceptedAt < kReplayWindow;
}

bool ReplayCache::admit(const QByteArray& nonce, Platform::TimePoint now) {
    std::erase_if(m_seen, [&](const auto& entry) { return !isRecent(entry.second, now); });
    return m_seen.emplace(nonce, now).second;
}

} // namespace SealedFrames
