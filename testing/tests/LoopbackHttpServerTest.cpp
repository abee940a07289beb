#include "testing/LoopbackHttpServer.h"

#include "testing/Waits.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

using tavrin::testing::HttpReply;
using tavrin::testing::HttpRequest;
using tavrin::testing::LoopbackHttpServer;
using tavrin::testing::waitLimit;

namespace {

struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentType;
};

class LoopbackHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    std::unique_ptr<QNetworkReply> start(const QByteArray& method, const QString& path,
                                         const QByteArray& body = {},
                                         const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest request(server.url(path));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        return std::unique_ptr<QNetworkReply>(network.sendCustomRequest(request, method, body));
    }

    static Answer finish(QNetworkReply& reply) {
        if (!reply.isFinished()) {
            QSignalSpy finished(&reply, &QNetworkReply::finished);
            EXPECT_TRUE(finished.wait(waitLimit(5000)));
        }
        return {reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply.error(),
                reply.readAll(), reply.header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    }

    Answer fetch(const QByteArray& method, const QString& path, const QByteArray& body = {},
                 const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
        auto reply = start(method, path, body, headers);
        return finish(*reply);
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

// Sends raw bytes on a fresh connection and returns everything the server writes until it closes.
QByteArray rawExchange(const LoopbackHttpServer& server, const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    EXPECT_TRUE(socket.waitForConnected(waitLimit(5000)));
    socket.write(bytes);
    QByteArray received;
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    EXPECT_TRUE(closed.wait(waitLimit(5000)));
    return received + socket.readAll();
}

TEST_F(LoopbackHttpServerTest, BaseUrlIsLoopbackWithTheChosenPort) {
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.baseUrl().toString(), QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
}

TEST_F(LoopbackHttpServerTest, RouteAnswersAndEveryRequestIsRecorded) {
    server.route("GET", QStringLiteral("/v1/items"), HttpReply::json(R"({"items":[]})"));
    server.route("POST", QStringLiteral("/v1/items"), HttpReply::json(R"({"id":7})", 201));

    const Answer got = fetch("GET", QStringLiteral("/v1/items?limit=5&name=a%20b"), {},
                             {{"Authorization", "Bearer abc"}, {"X-Trace", "1"}});
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, R"({"items":[]})");
    EXPECT_EQ(got.contentType, "application/json");

    const Answer posted =
        fetch("POST", QStringLiteral("/v1/items"), R"({"name":"x"})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, R"({"id":7})");

    ASSERT_EQ(server.requests().size(), 2);
    const HttpRequest& get = server.requests()[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, QStringLiteral("/v1/items"));
    EXPECT_EQ(get.query.queryItemValue(QStringLiteral("limit")), QStringLiteral("5"));
    EXPECT_EQ(get.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("a b"));
    EXPECT_EQ(get.headers.value("authorization"), "Bearer abc");
    EXPECT_EQ(get.header("X-Trace"), "1");
    EXPECT_TRUE(get.body.isEmpty());

    const HttpRequest& post = server.requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, R"({"name":"x"})");
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(server.requests("POST", QStringLiteral("/v1/items")).size(), 1);
}

TEST_F(LoopbackHttpServerTest, QueuedRepliesGoFirstInOrderThenTheRouteAndUnknownPathsGet404) {
    server.route("GET", QStringLiteral("/status"), HttpReply::text("steady"));
    server.queue("GET", QStringLiteral("/status"), HttpReply::text("first", 503));
    server.queue("GET", QStringLiteral("/status"), HttpReply::text("second", 429));

    const struct {
        QString path;
        int status;
        QByteArray body;
    } expected[] = {
        {QStringLiteral("/status"), 503, "first"},  {QStringLiteral("/status"), 429, "second"},
        {QStringLiteral("/status"), 200, "steady"}, {QStringLiteral("/status"), 200, "steady"},
        {QStringLiteral("/elsewhere"), 404, ""},
    };
    for (const auto& step : expected) {
        const Answer got = fetch("GET", step.path);
        EXPECT_EQ(got.status, step.status) << step.path.toStdString();
        EXPECT_EQ(got.body, step.body);
    }
    // The method is part of the match.
    EXPECT_EQ(fetch("DELETE", QStringLiteral("/status")).status, 404);
}

TEST_F(LoopbackHttpServerTest, HandlerScriptsEachReplyFromTheRequest) {
    int calls = 0;
    server.route("POST", QStringLiteral("/echo"), [&](const HttpRequest& request) {
        ++calls;
        HttpReply reply = HttpReply::text(request.body.toUpper() + ' ' + QByteArray::number(calls));
        reply.headers.append({"X-Calls", QByteArray::number(calls)});
        return reply;
    });
    EXPECT_EQ(fetch("POST", QStringLiteral("/echo"), "abc").body, "ABC 1");
    auto second = start("POST", QStringLiteral("/echo"), "xyz");
    finish(*second);
    EXPECT_EQ(second->rawHeader("X-Calls"), "2");
    EXPECT_EQ(calls, 2);
}

TEST_F(LoopbackHttpServerTest, SequentialRequestsShareOneKeptAliveConnection) {
    server.route("GET", "/a", HttpReply::text("a")); // any string kind names a path
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fetch("GET", QStringLiteral("/a")).body, "a");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(LoopbackHttpServerTest, HeldReplyWaitsForRelease) {
    HttpReply held = HttpReply::text("late");
    held.hold = true;
    server.route("GET", QStringLiteral("/slow"), held);
    auto reply = start("GET", QStringLiteral("/slow"));
    ASSERT_TRUE(server.waitForRequests(1));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    EXPECT_FALSE(finished.wait(100)); // nothing may come while it is held
    server.releaseHeld();
    const Answer got = finish(*reply);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "late");
}

TEST_F(LoopbackHttpServerTest, DelayedReplyComesAfterTheRequestIsRecorded) {
    HttpReply delayed = HttpReply::text("later");
    delayed.delay = std::chrono::milliseconds(50);
    server.route("GET", QStringLiteral("/d"), delayed);
    auto reply = start("GET", QStringLiteral("/d"));
    bool finishedWhenReceived = true;
    QObject::connect(&server, &LoopbackHttpServer::requestReceived,
                     [&](const HttpRequest&) { finishedWhenReceived = reply->isFinished(); });
    EXPECT_EQ(finish(*reply).body, "later");
    EXPECT_FALSE(finishedWhenReceived);
}

TEST_F(LoopbackHttpServerTest, DroppedConnectionIsAnErrorForTheClient) {
    server.route("GET", QStringLiteral("/gone"), HttpReply{.drop = true});
    const Answer got = fetch("GET", QStringLiteral("/gone"));
    EXPECT_EQ(got.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(got.status, 0);
    EXPECT_GE(server.requests().size(), 1); // the client may retry a dropped request
}

TEST_F(LoopbackHttpServerTest, StreamedReplyArrivesPieceByPiece) {
    server.route("GET", QStringLiteral("/events"),
                 HttpReply{.headers = {{"Content-Type", "text/event-stream"}},
                           .body = "data: one\n\n",
                           .keepStreamOpen = true});
    auto reply = start("GET", QStringLiteral("/events"));
    QByteArray received;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
    QSignalSpy ready(reply.get(), &QNetworkReply::readyRead);
    ASSERT_TRUE(ready.wait(waitLimit(5000)));
    EXPECT_EQ(received, "data: one\n\n");
    EXPECT_EQ(server.openStreamCount(), 1);

    server.sendChunk("data: two\n\n");
    ASSERT_TRUE(ready.wait(waitLimit(5000)));
    EXPECT_EQ(received, "data: one\n\ndata: two\n\n");
    EXPECT_FALSE(reply->isFinished());

    server.finishStreams();
    finish(*reply);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(received, "data: one\n\ndata: two\n\n");
    EXPECT_EQ(server.openStreamCount(), 0);
}

TEST_F(LoopbackHttpServerTest, ChunkListIsSentAsOneCompleteChunkedReply) {
    server.route("GET", QStringLiteral("/c"), HttpReply{.chunks = {"ab", "cd", "ef"}});
    EXPECT_EQ(fetch("GET", QStringLiteral("/c")).body, "abcdef");
}

TEST(LoopbackHttpServerWire, PipelinedRequestsAreAnsweredInOrderAndCloseIsHonoured) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", QStringLiteral("/1"), HttpReply::text("one"));
    HttpReply slow = HttpReply::text("two");
    slow.delay = std::chrono::milliseconds(20); // a later fast reply must still wait its turn
    server.route("POST", QStringLiteral("/2"), slow);
    server.route("GET", QStringLiteral("/3"), HttpReply::text("three"));
    const QByteArray received =
        rawExchange(server, "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"
                            "POST /2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n"
                            "GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const qsizetype one = received.indexOf("one");
    const qsizetype two = received.indexOf("two");
    const qsizetype three = received.indexOf("three");
    ASSERT_TRUE(one >= 0 && two >= 0 && three >= 0) << received.toStdString();
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_TRUE(received.contains("Connection: close"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[1].body, "abcde");
}

TEST(LoopbackHttpServerWire, MalformedRequestGets400AndTheConnectionCloses) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    for (const QByteArray& bad :
         {QByteArray("NONSENSE\r\n\r\n"), QByteArray("GET /x HTTP/1.1\r\nNoColon\r\n\r\n"),
          QByteArray("POST /x HTTP/1.1\r\nContent-Length: -4\r\n\r\n"),
          QByteArray("GET relative HTTP/1.1\r\n\r\n")}) {
        const QByteArray received = rawExchange(server, bad);
        EXPECT_TRUE(received.startsWith("HTTP/1.1 400 ")) << bad.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(LoopbackHttpServerWire, Http10ClosesAfterTheReply) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", QStringLiteral("/"), HttpReply::text("hi"));
    const QByteArray received = rawExchange(server, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(received.endsWith("\r\n\r\nhi"));
}

TEST(LoopbackHttpServerLifetime, DestroyingTheServerWithHeldRequestsEndsTheirConnections) {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply;
    {
        LoopbackHttpServer server;
        ASSERT_TRUE(server.listen());
        server.route("GET", QStringLiteral("/"), HttpReply{.hold = true});
        reply.reset(network.get(QNetworkRequest(server.baseUrl())));
        ASSERT_TRUE(server.waitForRequests(1));
    }
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    ASSERT_TRUE(reply->isFinished() || finished.wait(waitLimit(5000)));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
}

} // namespace
