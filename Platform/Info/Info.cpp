#include "Platform/Info/Info.h"

#include "Platform/Paths/Paths.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace Platform::Info {

namespace {
std::mutex g_mutex;
std::optional<QJsonObject> g_loaded;

QJsonObject builtIn() {
    return QJsonObject{
        {QStringLiteral("CFBundleName"), QStringLiteral("Tavrin")},
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("app.tavrin")},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.1.0")},
    };
}

QJsonObject load() {
    const QString path = Paths::resource(QStringLiteral("Info.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SystemLog::warning(QStringLiteral("Info"), QStringLiteral("Info.json unreadable (") +
                                                       file.errorString() +
                                                       QStringLiteral("); using built-in values"));
        return builtIn();
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        SystemLog::warning(QStringLiteral("Info"), QStringLiteral("Info.json is not a JSON object (") +
                                                       error.errorString() +
                                                       QStringLiteral("); using built-in values"));
        return builtIn();
    }
    QJsonObject merged = builtIn();
    const QJsonObject fromFile = doc.object();
    for (auto it = fromFile.begin(); it != fromFile.end(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// A copy (implicitly shared, so cheap): a reference could dangle once reloadForTesting() runs.
QJsonObject loaded() {
    std::lock_guard lock(g_mutex);
    if (!g_loaded)
        g_loaded = load();
    return *g_loaded;
}
} // namespace

QString environmentName(const QString& key) {
    QString out = QStringLiteral("TAVRIN_");
    // A word starts at an upper-case letter after a lower-case one or a digit ("memoryURL" → MEMORY_URL),
    // or at the last capital of an acronym that a lower-case letter follows ("CFBundle" → CF_BUNDLE).
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (i > 0 && c.isUpper()) {
            const QChar before = key.at(i - 1);
            const bool acronymEnds = before.isUpper() && i + 1 < key.size() && key.at(i + 1).isLower();
            if (before.isLower() || before.isDigit() || acronymEnds)
                out += QLatin1Char('_');
        }
        out += c.toUpper();
    }
    return out;
}

QJsonValue value(const QString& key) {
    const QByteArray envName = environmentName(key).toUtf8();
    if (qEnvironmentVariableIsSet(envName.constData()))
        return QJsonValue(qEnvironmentVariable(envName.constData()));
    return loaded().value(key);
}

std::optional<QString> string(const QString& key) {
    const QJsonValue v = value(key);
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

std::optional<QUrl> url(const QString& key) {
    const auto s = string(key);
    if (!s)
        return std::nullopt;
    QUrl u(*s, QUrl::StrictMode);
    if (!u.isValid() || u.isRelative() || u.host().isEmpty())
        return std::nullopt;
    return u;
}

std::optional<QUrl> serviceUrl(const QString& key) {
    auto address = url(key);
    if (!address)
        return std::nullopt;
    const QString scheme = address->scheme().toLower();
    if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
        mayCarryCredentials(*address))
        return address;
    SystemLog::warning(QStringLiteral("Info"), key + QStringLiteral(" is not an https address; ignored"));
    return std::nullopt;
}

bool isPlaceholderHost(const QString& host) {
    const QString name = host.toLower();
    for (const QLatin1String reserved : {QLatin1String("example"), QLatin1String("invalid"),
                                         QLatin1String("example.com"), QLatin1String("example.net"),
                                         QLatin1String("example.org")}) {
        if (name == reserved || name.endsWith(QLatin1Char('.') + reserved))
            return true;
    }
    return false;
}

AddressState serviceUrlState(const QString& key) {
    if (!string(key))
        return AddressState::unset;
    const auto address = serviceUrl(key);
    if (!address)
        return AddressState::refused;
    return isPlaceholderHost(address->host()) ? AddressState::placeholder : AddressState::set;
}

bool mayCarryCredentials(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ws"))
        return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

void reloadForTesting() {
    std::lock_guard lock(g_mutex);
    g_loaded.reset();
}

} // namespace Platform::Info
