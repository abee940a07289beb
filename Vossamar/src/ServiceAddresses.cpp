#include "ServiceAddresses.h"

#include "Platform/Info/Info.h"

#include <QHostAddress>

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

bool mayCarryCredentials(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ws"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace Vossamar::ServiceAddresses
