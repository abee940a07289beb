/*
 * Exchanges a call's memory with the service in two POST requests. open() sends the install key
 * and lets openedFrom() turn the reply into a session value, which the caller keeps.
 * uploadEpisode() takes that value back, has transcriptOf() reduce the lines to text and sends it
 * under the session's token. The two halves share only the base address and the clock, so an
 * upload needs nothing that open() left behind in this object.
 */
#include "PlimMac/Call/CloudMemory.h"

#include "Platform/Clock/CheckedTime.h"
#include "Platform/Info/Info.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/ServiceRequest.h"
#include "PlimMac/Call/VoiceCalls.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QNetworkRequest sessionRequest(const QUrl& base) {
    QNetworkRequest request(serviceAddress(base, u"v1/session"));
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         QByteArrayLiteral("Bearer ") + VoiceCalls::installKey().toUtf8());
    return request;
}

QNetworkRequest episodeRequest(const QUrl& base, const QString& token) {
    QNetworkRequest request(serviceAddress(base, u"v1/episodes"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    return request;
}

} // namespace

CloudMemory::CloudMemory(std::optional<QUrl> base, Platform::Clock& clock)
    : m_base(std::move(base))
    , m_clock(clock) {}

// The static is built on the first call, so the address is read once and a later change of the
// setting does not reach this client.
CloudMemory& CloudMemory::shared() {
    static CloudMemory memory(Platform::Info::serviceUrl(QStringLiteral("MemoryURL")));
    return memory;
}

std::optional<CloudMemory::Opened> CloudMemory::openedFrom(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(QStringLiteral("token"));
    const QJsonValue expires = object.value(QStringLiteral("expires"));
    const QJsonValue digest = object.value(QStringLiteral("digest"));
    if (!token.isString() || !expires.isDouble() || !digest.isString())
        return std::nullopt;
    // Milliseconds after 1970 that a time holds; anything else (negative, past 2262) is no expiry.
    const double milliseconds = expires.toDouble();
    // 1.8e12 ms becomes 1.8e9 s, a moment in January 2027. The separate test for more than 0 also
    // turns away 0 itself, which is a real time in 1970.
    const auto until = Platform::checkedFromSecondsSince1970(milliseconds / 1000.0);
    if (!until || !(milliseconds > 0)) {
        Platform::SystemLog::warning(QStringLiteral("CloudMemory"),
                                     QStringLiteral("The memory service's session expires at %1 ms, which is "
                                                    "no time: the call goes on without memory")
                                         .arg(milliseconds));
        return std::nullopt;
    }
    return Opened{token.toString(), digest.toString(), *until};
}

QCoro::Task<std::optional<CloudMemory::Opened>> CloudMemory::open() {
    if (!m_base)
        co_return std::nullopt;
    const ServiceReply reply =
        co_await postToService(sessionRequest(*m_base), std::nullopt, kSessionTimeout, m_clock);
    if (reply.status != 200 || !reply.body)
        co_return std::nullopt;
    co_return openedFrom(*reply.body);
}

std::optional<QString> CloudMemory::transcriptOf(const QList<AvatarSession::Line>& lines) {
    using Kind = AvatarSession::Line::Who::Kind;
    QStringList entries;
    bool personSpoke = false;
    // Lines "Hi" (person), "Timer done" (computer) and "Hello" (assistant) give "person:
    // Hi\nassistant: Hello"; the assistant's line alone would give nothing.
    for (const auto& line : lines) {
        if (line.who.kind == Kind::person) {
            entries.append(QStringLiteral("person: ") + line.text);
            personSpoke = true;
        } else if (line.who.kind == Kind::assistant) {
            entries.append(QStringLiteral("assistant: ") + line.text);
        }
    }
    if (!personSpoke)
        return std::nullopt;
    return entries.join(u'\n');
}

QCoro::Task<void> CloudMemory::uploadEpisode(QList<AvatarSession::Line> lines, QString device,
                                             Opened session) {
    // An expiry equal to now already counts as past. The parameters are taken by value so that
    // they live in the coroutine's frame while the request is out.
    if (!m_base || session.expires <= m_clock.now())
        co_return;
    const auto transcript = transcriptOf(lines);
    if (!transcript)
        co_return;
    const QJsonObject body{{QStringLiteral("source"), QString(QStringLiteral("call from ") + device)},
                           {QStringLiteral("transcript"), *transcript}};
    auto sending =
        postToService(episodeRequest(*m_base, session.token),
                      QJsonDocument(body).toJson(QJsonDocument::Compact), kEpisodeTimeout, m_clock);
    // No member may be used after this wait, because the client can be destroyed before the reply
    // comes.
    co_await sending;
}
