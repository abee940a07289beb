#pragma once
// MakerBackendStandIn: the maker's backend as a real HTTP server on loopback, for tests of the call
// token client and the voice call session. It speaks the backend's three requests:
//
//     POST /v1/app/register            {"key": "<64 lower-case hex>"}  → 200 {} and the key is known;
//                                      400 {"error": …} for a malformed key
//     POST /v1/app/voice-session       {} with "Authorization: Bearer <known key>"
//                                      → 200 {"conversation_token": …, "conversation_id": "conv-<n>"}
//     POST /v1/app/voice-session/end   {"conversation_id": …} with the bearer key → 200 {}
//
// A bearer key that was never registered gets 401 {"error": "Unknown install key."}, so a fresh install
// goes through register-and-retry. Refusals are scripted: queued replies answer the next requests of a
// path (after the key check for the two authorized paths), oldest first.
//
// Threads: main thread only. Ownership: owns its server.

#include "testing/LoopbackHttpServer.h"

#include <QSet>
#include <QStringList>

namespace tavrin::testing {

class MakerBackendStandIn {
public:
    MakerBackendStandIn();
    MakerBackendStandIn(const MakerBackendStandIn&) = delete;
    MakerBackendStandIn& operator=(const MakerBackendStandIn&) = delete;

    [[nodiscard]] bool listen() { return m_server.listen(); }
    [[nodiscard]] QUrl baseUrl() const { return m_server.baseUrl(); }
    [[nodiscard]] LoopbackHttpServer& server() { return m_server; }

    // Registers `key` as if the client had done so.
    void knowKey(const QString& key) { m_known.insert(key); }
    [[nodiscard]] bool knows(const QString& key) const { return m_known.contains(key); }

    // The conversation token handed out with every start (the hosted agent's stand-in must accept it).
    void setCallToken(QString token) { m_callToken = std::move(token); }
    // Whether a start reply carries a "conversation_id" (on by default).
    void setGivesConversationIds(bool gives) { m_givesIds = gives; }

    // The next start / registration is answered with `reply` instead (after the key check for starts).
    void refuseNextStart(HttpReply reply) { m_startRefusals.append(std::move(reply)); }
    void refuseNextRegistration(HttpReply reply) { m_registrationRefusals.append(std::move(reply)); }

    [[nodiscard]] QList<HttpRequest> starts() const;
    [[nodiscard]] QList<HttpRequest> registrations() const;
    [[nodiscard]] QList<HttpRequest> ends() const;
    // The conversation ids handed out, in order, and those reported ended, in arrival order.
    [[nodiscard]] QStringList issuedConversations() const { return m_issued; }
    [[nodiscard]] QStringList endedConversations() const { return m_ended; }
    // Runs the event loop until `count` end reports have arrived; false once `timeout` (stretched for
    // the sanitizer build, testing/Waits.h) has passed first.
    [[nodiscard]] bool waitForEnds(qsizetype count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    // Whether `request` carries a known install key as its bearer credential.
    [[nodiscard]] bool authorized(const HttpRequest& request) const;
    HttpReply answerStart(const HttpRequest& request);
    HttpReply answerEnd(const HttpRequest& request);
    HttpReply answerRegistration(const HttpRequest& request);

    LoopbackHttpServer m_server;
    QSet<QString> m_known;
    QString m_callToken = QStringLiteral("call-token");
    bool m_givesIds = true;
    QList<HttpReply> m_startRefusals;
    QList<HttpReply> m_registrationRefusals;
    QStringList m_issued;
    QStringList m_ended;
};

} // namespace tavrin::testing
