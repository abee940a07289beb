#pragma once
// LoopbackHttpServer: a small HTTP/1.1 server on 127.0.0.1 with a free port, for tests that drive our
// real HTTP code (QNetworkAccessManager and friends) against scripted replies.
//
//     LoopbackHttpServer server;
//     ASSERT_TRUE(server.listen());
//     server.route("POST", u"/v1/token", HttpReply::json(R"({"token":"t"})"));
//     server.queue("GET", u"/v1/items", HttpReply{.status = 503});   // first GET only
//     client.setBaseUrl(server.baseUrl());
//     ... run the client ...
//     ASSERT_TRUE(server.waitForRequests(2));
//     EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
//
// How a request is answered: the oldest reply queued for its method and path, else the route for its
// method and path, else 404 with an empty body. Paths are compared without the query, exactly; they may
// be given as any string (u"/v1/items", QStringLiteral, QLatin1String).
//
// Wire: request line, headers, a body by Content-Length or chunked transfer coding; keep-alive by
// default (HTTP/1.1), closed after the reply when the client asks for `Connection: close`. Requests on one
// connection are answered in order. A malformed request gets 400 and the connection is closed.
// Every reply carries Content-Length, unless it streams (`chunks` / `keepStreamOpen`).
//
// Note: QNetworkAccessManager resends a request whose connection closed before any reply (`drop`), so a
// dropping route may be hit more than once per client call; queue drops or count accordingly.
//
// Threads: construct, use and destroy on the main (GUI) thread; handlers and signals run there.
// Ownership: the server owns its listening socket and every accepted connection; all are closed when it
// is destroyed, after the application's network managers with no request running have closed their
// idle connections (see the destructor). A held or delayed reply whose connection has gone is
// discarded.

#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTcpSocket;

namespace tavrin::testing {

struct HttpRequest {
    QByteArray method;                    // as sent, e.g. "GET"
    QString path;                         // decoded path without the query, e.g. "/v1/items"
    QUrlQuery query;                      // the query part, if any
    QMap<QByteArray, QByteArray> headers; // names in lower case; repeated headers joined by ", "
    QByteArray body;                      // decoded (chunked bodies are joined)

    // The value of a header by any-case name, or an empty array.
    [[nodiscard]] QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct HttpReply {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent as given, in order
    QByteArray body;
    std::chrono::milliseconds delay{0}; // wait this long (real time) before answering
    bool hold = false;                  // never answers until releaseHeld()
    bool drop = false;                  // closes the connection without answering
    // Streaming: when `chunks` is non-empty or `keepStreamOpen` is set, the reply uses chunked transfer
    // coding: `body` (if any) then each chunk is written as its own chunk, in order. With
    // `keepStreamOpen` the reply stays open afterwards; sendChunk() adds to it and finishStreams() ends it.
    QList<QByteArray> chunks;
    bool keepStreamOpen = false;

    [[nodiscard]] static HttpReply json(QByteArray body, int status = 200);
    [[nodiscard]] static HttpReply text(QByteArray body, int status = 200);
};

// The application's network managers close their idle connections (Platform::closeIdleConnections, which
// says why) before a server closes its side and after each test (the test main); one with a request still
// running is left alone. GUI thread.
void closeIdleClientConnections();

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 with a port chosen by the system. False when that fails.
    [[nodiscard]] bool listen();
    [[nodiscard]] quint16 port() const;
    // "http://127.0.0.1:PORT/"
    [[nodiscard]] QUrl baseUrl() const;
    // baseUrl() with `path` (starting with "/") and an optional query.
    [[nodiscard]] QUrl url(QAnyStringView path) const;

    // The standing answer for `method` `path` (replaces an earlier one).
    void route(const QByteArray& method, QAnyStringView path, HttpReply reply);
    // A scripted answer, called once per matching request on the main thread.
    void route(const QByteArray& method, QAnyStringView path, Handler handler);
    // A one-shot answer, used before the route; several are used in the order queued.
    void queue(const QByteArray& method, QAnyStringView path, HttpReply reply);

    // Every complete request received so far, in arrival order.
    [[nodiscard]] const QList<HttpRequest>& requests() const { return m_requests; }
    // Only those for `method` `path`.
    [[nodiscard]] QList<HttpRequest> requests(const QByteArray& method, QAnyStringView path) const;
    // Runs the event loop until at least `count` requests have arrived; false after `timeout`, stretched
    // for this build and machine (testing/Waits.h).
    [[nodiscard]] bool waitForRequests(qsizetype count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Answers every held request with its reply (as if `hold` had been false).
    void releaseHeld();
    // Streaming replies still open (`keepStreamOpen`): add a chunk to each, or end them all.
    void sendChunk(const QByteArray& data);
    void finishStreams();
    [[nodiscard]] int openStreamCount() const;
    // Connections currently open.
    [[nodiscard]] int connectionCount() const;

Q_SIGNALS:
    // A complete request arrived (already recorded in requests(), not yet answered).
    void requestReceived(const tavrin::testing::HttpRequest& request);

private:
    struct Connection;
    struct Route {
        Handler handler;
    };

    void accept();
    void readFrom(Connection& connection);
    void answerNext(Connection& connection);
    HttpReply replyFor(const HttpRequest& request);
    void send(Connection& connection, const HttpReply& reply);
    void finishReply(Connection& connection);
    // A snapshot, since answering may add or remove connections.
    QList<QTcpSocket*> socketsWhere(const std::function<bool(const Connection&)>& test) const;
    Connection* find(QTcpSocket* socket);
    void forget(QTcpSocket* socket);

    QTcpServer m_server;
    std::map<std::pair<QByteArray, QString>, Route> m_routes;
    std::map<std::pair<QByteArray, QString>, QList<HttpReply>> m_queued;
    QList<HttpRequest> m_requests;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> m_connections;
};

} // namespace tavrin::testing

Q_DECLARE_METATYPE(tavrin::testing::HttpRequest)
