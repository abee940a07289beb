/*
 * Answers three POST paths through handlers bound to the HTTP server, which share a set of known
 * keys and the lists of issued and ended conversation ids. A registration adds its key to the set,
 * and starts and ends are answered normally only for a bearer key found there. Queued refusals are
 * used up one per request, ahead of the normal answer.
 */
#include "testing/MakerBackendStandIn.h"

#include "testing/Waits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace tavrin::testing {

namespace {

// A body that is not a JSON object becomes an empty object, so the fields read from it come out as
// empty strings.
QJsonObject bodyOf(const HttpRequest& request) {
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    return document.isObject() ? document.object() : QJsonObject{};
}

HttpReply jsonReply(const QJsonObject& object, int status = 200) {
    return HttpReply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

HttpReply unknownKey() {
    return jsonReply({{QStringLiteral("error"), QStringLiteral("Unknown install key.")}}, 401);
}

} // namespace

MakerBackendStandIn::MakerBackendStandIn() {
    m_server.route("POST", u"/v1/app/voice-session", [this](const HttpRequest& r) { return answerStart(r); });
    m_server.route("POST", u"/v1/app/voice-session/end",
                   [this](const HttpRequest& r) { return answerEnd(r); });
    m_server.route("POST", u"/v1/app/register",
                   [this](const HttpRequest& r) { return answerRegistration(r); });
}

QList<HttpRequest> MakerBackendStandIn::starts() const {
    return m_server.requests("POST", u"/v1/app/voice-session");
}

QList<HttpRequest> MakerBackendStandIn::registrations() const {
    return m_server.requests("POST", u"/v1/app/register");
}

QList<HttpRequest> MakerBackendStandIn::ends() const {
    return m_server.requests("POST", u"/v1/app/voice-session/end");
}

bool MakerBackendStandIn::waitForEnds(qsizetype count, std::chrono::milliseconds timeout) {
    // Counts recorded ends, so an end request turned away with 401 does not bring the wait closer
    // to its goal.
    return tavrin::testing::waitUntil([&] { return m_ended.size() >= count; },
                                      static_cast<int>(timeout.count()));
}

bool MakerBackendStandIn::authorized(const HttpRequest& request) const {
    const QByteArray header = request.header("authorization");
    const QByteArray prefix = QByteArrayLiteral("Bearer ");
    // The prefix is matched exactly, including case and the single space; what follows it must
    // equal a known key in full.
    return header.startsWith(prefix) && m_known.contains(QString::fromUtf8(header.mid(prefix.size())));
}

HttpReply MakerBackendStandIn::answerStart(const HttpRequest& request) {
    // Checked before the refusal queue, so a 401 leaves a scripted refusal in place for the retry
    // that follows registration.
    if (!authorized(request))
        return unknownKey();
    if (!m_startRefusals.isEmpty())
        return m_startRefusals.takeFirst();
    QJsonObject reply{{QStringLiteral("conversation_token"), m_callToken}};
    if (m_givesIds) {
        // Numbered by ids issued, not by requests: the first is "conv-1", and a refused start or
        // one answered without an id uses up no number.
        const QString id = QStringLiteral("conv-%1").arg(m_issued.size() + 1);
        m_issued.append(id);
        reply.insert(QStringLiteral("conversation_id"), id);
    }
    return jsonReply(reply);
}

HttpReply MakerBackendStandIn::answerEnd(const HttpRequest& request) {
    if (!authorized(request))
        return unknownKey();
    // Recorded as sent, without comparing it to the issued ids; repeated reports stay as separate
    // items and a missing id is stored as an empty string.
    m_ended.append(bodyOf(request).value(QStringLiteral("conversation_id")).toString());
    return jsonReply({});
}

HttpReply MakerBackendStandIn::answerRegistration(const HttpRequest& request) {
    // Comes before the key is even read, so a refused registration leaves the key unknown.
    if (!m_registrationRefusals.isEmpty())
        return m_registrationRefusals.takeFirst();
    static const QRegularExpression keyPattern(QStringLiteral("^[a-f0-9]{64}$"));
    const QString key = bodyOf(request).value(QStringLiteral("key")).toString();
    // An upper-case digit or a length of 63 is enough for a 400, and the key is then not stored.
    if (!keyPattern.match(key).hasMatch())
        return jsonReply({{QStringLiteral("error"), QStringLiteral("Malformed install key.")}}, 400);
    // Registering the same key again changes nothing in the set and gets the same 200.
    m_known.insert(key);
    return jsonReply({});
}

} // namespace tavrin::testing
