/*
 * Builds the service's addresses from configured settings with built-in defaults. The token and
 * socket addresses get a fixed path appended; the media server address is returned just as
 * configured.
 */
#include "ServiceAddresses.h"

#include "Platform/Info/Info.h"

namespace Vossamar::ServiceAddresses {

namespace {

QString setting(const QString& key, const QString& fallback) {
    return Platform::Info::string(key).value_or(fallback);
}

// `base` with `path` added below its own path ("http://h:1/api" + "v1/x" → "http://h:1/api/v1/x").
QString below(const QString& base, const QString& path) {
    QString out = base;
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out + QLatin1Char('/') + path;
}

} // namespace

QString defaultTokenAddress() {
    return below(setting(QStringLiteral("VossamarApiURL"), QStringLiteral("https://api.vossamar.example")),
                 QStringLiteral("v1/agents/conversation/token"));
}

QString conversationSocketAddress() {
    return below(setting(QStringLiteral("VossamarSocketURL"), QStringLiteral("wss://api.vossamar.example")),
                 QStringLiteral("v1/agents/conversation"));
}

QString defaultMediaServerAddress() {
    return setting(QStringLiteral("VossamarRoomURL"), QStringLiteral("wss://livekit.vossamar.example"));
}

} // namespace Vossamar::ServiceAddresses
