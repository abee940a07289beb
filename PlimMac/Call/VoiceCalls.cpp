/*
 * Fetches the token for a call from the backend. start() refuses at once when unconfiguredText()
 * returns a text; otherwise post() sends the request through send(), and startedFrom() turns the
 * reply into a Started or throws. Each send() asks for the address anew, while the install key,
 * read from its file or made on first use, stays in a static for the life of the process. A 401 is
 * the one status that makes post() register that key and try again.
 */
#include "PlimMac/Call/VoiceCalls.h"

#include "Platform/Files/PrivateFile.h"
#include "Platform/Info/Info.h"
#include "Platform/Paths/Paths.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <array>

namespace VoiceCalls {

namespace {

const QString kCategory = QStringLiteral("VoiceCalls");

QNetworkRequest requestFor(const QUrl& base, const QString& path, bool authorized) {
    QNetworkRequest request(serviceAddress(base, path));
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    if (authorized)
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             QByteArrayLiteral("Bearer ") + installKey().toUtf8());
    return request;
}

// A missing body, malformed JSON and a top level that is not an object all give an empty object,
// so the lookups in startedFrom() find undefined values and need no checks of their own.
QJsonObject objectIn(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    return document.isObject() ? document.object() : QJsonObject{};
}

// GCC 12 miscompiles string literals inside coroutine bodies ("array used as initializer"), so the
// coroutines below take their texts from these plain functions.
QString registerPath() {
    return QStringLiteral("v1/app/register");
}

QString voiceSessionPath() {
    return QStringLiteral("v1/app/voice-session");
}

QJsonObject registrationBody() {
    return QJsonObject{{QStringLiteral("key"), installKey()}};
}

// The start's outcome from the backend's reply (see start()).
Started startedFrom(const ServiceReply& reply) {
    const QJsonObject object = objectIn(reply.body);
    const QJsonValue token = object.value(QStringLiteral("conversation_token"));
    // A 200 alone is not enough: without a string token the checks below decide, so a 200 with an
    // empty object ends in "Couldn't start a call (200)".
    if (reply.status == 200 && token.isString()) {
        const QJsonValue id = object.value(QStringLiteral("conversation_id"));
        return Started{token.toString(), id.isString() ? std::optional(id.toString()) : std::nullopt};
    }
    // Comes before the status checks, so the backend's own words win over the general text at any
    // status.
    if (const QJsonValue error = object.value(QStringLiteral("error")); error.isString())
        throw Refused(error.toString());
    if (reply.status != 0)
        throw Refused(QStringLiteral("Couldn't start a call (") + QString::number(reply.status) +
                      QStringLiteral("). Try again in a minute."));
    throw Refused(QStringLiteral("Couldn't reach Tavrin. Check your connection and try again."));
}

// What to do about a backend address that is not set up, naming the setting.
QString setTheAddress() {
    return QStringLiteral(" Set BackendURL in Tavrin's Info.json, or the TAVRIN_BACKEND_URL environment "
                          "variable, to the hosted service's https address.");
}

} // namespace

std::optional<QString> unconfiguredText() {
    switch (Platform::Info::serviceUrlState(QStringLiteral("BackendURL"))) {
    case Platform::Info::AddressState::set:
        return std::nullopt;
    case Platform::Info::AddressState::unset:
        return QStringLiteral("Calls aren't set up: Tavrin has no address for its call service.") +
               setTheAddress();
    case Platform::Info::AddressState::placeholder:
        return QStringLiteral("Calls aren't set up: the call service's address is still the example "
                              "placeholder.") +
               setTheAddress();
    case Platform::Info::AddressState::refused:
        return QStringLiteral("Calls aren't set up: the call service's address is not an https address.") +
               setTheAddress();
    }
    return std::nullopt;
}

QString hexString(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

bool isInstallKey(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

QString keyFilePath() {
    return QDir(Platform::Paths::applicationSupport()).filePath(QStringLiteral("store.key"));
}

std::optional<QString> readKeyFile() {
    QFile file(keyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}

void writeKeyFile(const QString& key) {
    QString error;
    if (!Platform::PrivateFile::write(keyFilePath(), key.toUtf8(), &error))
        Platform::SystemLog::warning(kCategory, QStringLiteral("Couldn't save the install key: ") + error);
}

QString loadOrMakeInstallKey() {
    // Anything but 64 lower-case hexadecimal digits, such as a key in capitals, counts as no key,
    // and the file is written anew.
    if (const auto saved = readKeyFile(); saved && isInstallKey(*saved))
        return *saved;
    std::array<quint32, 8> words{}; // 32 bytes from the system's cryptographic source
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Eight 32-bit words seen as 32 raw bytes become 64 lower-case digits, the form isInstallKey()
    // accepts when the file is read by a later process.
    const QString key = hexString(
        QByteArrayView(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof(words))));
    writeKeyFile(key);
    return key;
}

QString installKey() {
    static const QString key = loadOrMakeInstallKey(); // a thread-safe one-time initialisation
    return key;
}

std::optional<QUrl> baseURL() {
    if (Platform::Info::serviceUrlState(QStringLiteral("BackendURL")) != Platform::Info::AddressState::set)
        return std::nullopt;
    return Platform::Info::serviceUrl(QStringLiteral("BackendURL"));
}

// Path and body are taken by value so that the coroutine's frame owns them across the wait, even
// when the caller passed temporaries, as start() does through post().
QCoro::Task<ServiceReply> send(QString path, QJsonObject body, bool authorized) {
    const auto base = baseURL();
    if (!base)
        co_return ServiceReply{};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    co_return co_await postToService(requestFor(*base, path, authorized), bytes, kTimeout,
                                     Platform::Clock::shared());
}

QCoro::Task<ServiceReply> post(QString path, QJsonObject body) {
    // Path and body are copied here, not moved, because the last line may send both again.
    ServiceReply first = co_await send(path, body, true);
    if (first.status != 401)
        co_return first;
    ServiceReply registration = co_await send(registerPath(), registrationBody(), false);
    if (registration.status != 200)
        co_return registration;
    // There is no loop: a second 401 goes back to the caller as it is. Each of the up to three
    // sends is given its own kTimeout of 20 s, so a whole exchange can take about a minute.
    co_return co_await send(path, body, true);
}

QCoro::Task<Started> start() {
    // Thrown inside a coroutine, so Refused reaches the caller when it awaits the task, not at the
    // call to start().
    if (const std::optional<QString> unconfigured = unconfiguredText())
        throw Refused(*unconfigured);
    co_return startedFrom(co_await post(voiceSessionPath(), QJsonObject{}));
}

} // namespace VoiceCalls
