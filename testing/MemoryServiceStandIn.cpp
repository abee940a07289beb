/*
 * Plays both halves of a token exchange: a session request with a well-formed key is issued a
 * numbered token, and an episode is accepted when it carries one of those tokens. The list of
 * issued tokens links the two handlers. Session answers are worked out on arrival even in delay
 * mode, where they are only marked as held until releaseSessions() lets them go.
 */
#include "testing/MemoryServiceStandIn.h"

#include "testing/Waits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace tavrin::testing {

namespace {

QString bearerOf(const HttpRequest& request) {
    const QByteArray header = request.header("authorization");
    const QByteArray prefix = QByteArrayLiteral("Bearer ");
    // A missing header or another scheme yields an empty string, which fails both the key pattern
    // and the lookup among issued tokens.
    return header.startsWith(prefix) ? QString::fromUtf8(header.mid(prefix.size())) : QString();
}

HttpReply jsonReply(const QJsonObject& object, int status = 200) {
    return HttpReply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

} // namespace

MemoryServiceStandIn::MemoryServiceStandIn() {
    m_server.route("POST", u"/v1/session", [this](const HttpRequest& r) { return answerSession(r); });
    m_server.route("POST", u"/v1/episodes", [this](const HttpRequest& r) { return answerEpisode(r); });
}

void MemoryServiceStandIn::releaseSessions() {
    // Cleared first, so session requests that arrive after the release are no longer marked as
    // held.
    m_holding = false;
    m_server.releaseHeld();
}

QList<HttpRequest> MemoryServiceStandIn::sessionRequests() const {
    return m_server.requests("POST", u"/v1/session");
}

bool MemoryServiceStandIn::waitForEpisodes(qsizetype count, std::chrono::milliseconds timeout) {
    // Episodes rejected with 401 count too, since they are recorded before their token is checked.
    return tavrin::testing::waitUntil([&] { return m_episodes.size() >= count; },
                                      static_cast<int>(timeout.count()));
}

HttpReply MemoryServiceStandIn::answerSession(const HttpRequest& request) {
    static const QRegularExpression keyPattern(QStringLiteral("^[a-f0-9]{64}$"));
    HttpReply reply;
    // Only the form of the key is tested: any 64 lower-case hex digits will do, with no
    // registration beforehand. A malformed key leaves the refusal queue untouched.
    if (!keyPattern.match(bearerOf(request)).hasMatch()) {
        reply = jsonReply({{QStringLiteral("error"), QStringLiteral("Unknown install key.")}}, 401);
    } else if (!m_sessionRefusals.isEmpty()) {
        reply = m_sessionRefusals.takeFirst();
    } else {
        // With two tokens already issued the next is "mem-3"; refused requests use up no number.
        // While sessions are held, the token is listed as issued before the client receives it.
        const QString token = QStringLiteral("mem-%1").arg(m_issued.size() + 1);
        m_issued.append(token);
        reply = jsonReply({{QStringLiteral("token"), token},
                           {QStringLiteral("expires"), m_expires},
                           {QStringLiteral("digest"), m_digest}});
    }
    // Applies to all three outcomes above, including the 401. A scripted reply that asks to be
    // held itself stays so even outside delay mode.
    reply.hold = reply.hold || m_holding;
    return reply;
}

HttpReply MemoryServiceStandIn::answerEpisode(const HttpRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString token = bearerOf(request);
    // Stored before the token check so that rejected episodes can be inspected as well. If the
    // body is not a JSON object, source and transcript are empty but the raw bytes are kept.
    m_episodes.append(Episode{token, request.header("content-type"),
                              body.value(QStringLiteral("source")).toString(),
                              body.value(QStringLiteral("transcript")).toString(), request.body});
    if (!m_issued.contains(token))
        return jsonReply({{QStringLiteral("error"), QStringLiteral("Unknown session.")}}, 401);
    return jsonReply({});
}

} // namespace tavrin::testing
