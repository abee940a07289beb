#pragma once
// CouncilStandIn: a loopback chat-completions service that plays several council members at once, for
// tests of the council's real HTTP code.
//
// Every member gets its own LoopbackHttpServer (so holding, releasing and dropping stay per member),
// answering POST /v1/chat/completions. What a member says depends on the round the request belongs to,
// told from its system text (answers, ballots, final; anything else is `other`). For each member and
// round a test sets a standing Turn and may queue one-shot Turns before it:
//
//     CouncilStandIn council;
//     council.add(QStringLiteral("Ada"));
//     council.on(QStringLiteral("Ada"), Round::answer, {.text = QStringLiteral("<think>…</think>Use
//     rsync.")}); council.on(QStringLiteral("Ada"), Round::ballot, {.rank = {QStringLiteral("tar")},
//                                                       .note = QStringLiteral("Answer {tar} is simpler.")});
//     writeCouncilFile(council.councilJson());
//
// A ballot Turn with `rank` reads the lettered answers out of the request and replies
//     <text>{"ranking": [letters of the answers containing each fragment, in order], "note": <note>}
// where "{fragment}" in the note becomes that answer's letter. Every request is recorded with its
// round, system and user texts, headers and body.
//
// Threads: main thread only. Ownership: the stand-in owns its servers.

#include "testing/LoopbackHttpServer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace tavrin::testing {

class CouncilStandIn : public QObject {
    Q_OBJECT
public:
    enum class Round { answer, ballot, final, other };

    struct Turn {
        QString text; // the reply's message content (ballots: put before the JSON)
        int status = 200;
        std::chrono::milliseconds delay{0}; // real time before replying
        bool hold = false;                  // replies only at release(member)
        bool drop = false;                  // closes the connection without replying
        std::optional<QByteArray> rawBody;  // sent as the whole body instead of a chat completion
        QStringList rank;                   // ballots: text fragments of the answers, best first
        QString note;                       // ballots: the note, with "{fragment}" for a letter
    };

    struct Request {
        Round round = Round::other;
        QString system;
        QString user;
        QJsonObject body;
        HttpRequest http;
    };

    explicit CouncilStandIn(QObject* parent = nullptr);
    ~CouncilStandIn() override;

    // Starts a member's server; false when it cannot listen. A member without a Turn for a round
    // replies 500.
    bool add(const QString& member);
    // The member's endpoint, with `query` (e.g. "key=…") when given.
    [[nodiscard]] QUrl url(const QString& member, const QString& query = {}) const;
    // {"members": [{"name", "url", "model": "model-<name>"}, …]} in the order added, each merged with
    // `extra[name]` when given.
    [[nodiscard]] QByteArray councilJson(const std::map<QString, QJsonObject>& extra = {}) const;

    void on(const QString& member, Round round, Turn turn);
    void once(const QString& member, Round round, Turn turn);
    // Sends every held reply of the member.
    void release(const QString& member);

    [[nodiscard]] QList<Request> requests(const QString& member) const;
    [[nodiscard]] QList<Request> requests(const QString& member, Round round) const;
    [[nodiscard]] int connectionCount(const QString& member) const;
    [[nodiscard]] LoopbackHttpServer& server(const QString& member);

    // A recorded request read from the wire.
    static Request parse(const HttpRequest& http);
    // The round a system text belongs to.
    static Round roundOf(const QString& system);
    // The chat-completion body carrying `content`.
    static QByteArray completion(const QString& content);

private:
    struct Member;
    HttpReply replyFor(Member& member, const Request& request);

    QStringList m_order;
    std::map<QString, std::unique_ptr<Member>> m_members;
};

} // namespace tavrin::testing
