#pragma once
// MemoryServiceStandIn: the maker's memory service as a real HTTP server on loopback, for tests of the
// memory client and the voice call session:
//
//     POST /v1/session    "Authorization: Bearer <64 lower-case hex install key>", no body
//                         → 200 {"token": "mem-<n>", "expires": <ms since 1970>, "digest": "…"}
//                         401 {"error": …} without a well-formed install key
//     POST /v1/episodes   "Authorization: Bearer <a token it issued>",
//                         {"source": "call from Mac", "transcript": "person: …\nassistant: …"}
//                         → 200 {}; 401 for a token it never issued (the episode is still recorded)
//
// Delay mode: while sessions are held, a session request gets no answer until releaseSessions(), so a
// test can run the client's 2-second limit out on its manual clock. Other session replies can be
// scripted (refuseNextSession). Every episode received is recorded with the token it came with.
//
// Threads: main thread only. Ownership: owns its server.

#include "testing/LoopbackHttpServer.h"

#include <QStringList>

namespace tavrin::testing {

class MemoryServiceStandIn {
public:
    struct Episode {
        QString token; // the bearer token it came with
        QByteArray contentType;
        QString source;     // the body's "source"
        QString transcript; // the body's "transcript"
        QByteArray body;    // as received
    };

    MemoryServiceStandIn();
    MemoryServiceStandIn(const MemoryServiceStandIn&) = delete;
    MemoryServiceStandIn& operator=(const MemoryServiceStandIn&) = delete;

    [[nodiscard]] bool listen() { return m_server.listen(); }
    [[nodiscard]] QUrl baseUrl() const { return m_server.baseUrl(); }
    [[nodiscard]] LoopbackHttpServer& server() { return m_server; }

    // What the next sessions say: the digest and the expiry in milliseconds since 1970.
    void setDigest(QString digest) { m_digest = std::move(digest); }
    void setExpires(double millisecondsSince1970) { m_expires = millisecondsSince1970; }
    // The next session request is answered with `reply` instead.
    void refuseNextSession(HttpReply reply) { m_sessionRefusals.append(std::move(reply)); }
    // Delay mode: session requests wait for releaseSessions() (answered then, if still connected).
    void holdSessions() { m_holding = true; }
    void releaseSessions();

    [[nodiscard]] QList<HttpRequest> sessionRequests() const;
    [[nodiscard]] QStringList issuedTokens() const { return m_issued; }
    [[nodiscard]] const QList<Episode>& episodes() const { return m_episodes; }
    // Runs the event loop until `count` episodes have arrived; false once `timeout` (stretched for the
    // sanitizer build, testing/Waits.h) has passed first.
    [[nodiscard]] bool waitForEpisodes(qsizetype count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    HttpReply answerSession(const HttpRequest& request);
    HttpReply answerEpisode(const HttpRequest& request);

    LoopbackHttpServer m_server;
    QString m_digest = QStringLiteral("They like tea.");
    double m_expires = 4'102'444'800'000.0; // 2100-01-01
    QList<HttpReply> m_sessionRefusals;
    bool m_holding = false;
    QStringList m_issued;
    QList<Episode> m_episodes;
};

} // namespace tavrin::testing
