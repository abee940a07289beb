/*
 * Exercises LoopbackWebSocketServer by connecting QWebSocket clients to it over loopback and
 * comparing what each end saw. A test opens a client, sends frames or ends the connection from one
 * side, waits for a signal or a server condition, then reads the server's record for that
 * connection id. Waiting comes before reading throughout, because frames and closes arrive through
 * the event loop and not inside the call that sends them. Ids count up from 0 in the order the
 * clients connected.
 */
#include "testing/LoopbackWebSocketServer.h"

#include "testing/Waits.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QWebSocket>
#include <gtest/gtest.h>

using tavrin::testing::LoopbackWebSocketServer;
using tavrin::testing::waitLimit;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own server and its
// first client is connection 0.
class LoopbackWebSocketServerTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that is not listening.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Opens `client` on `path` and waits until both ends see the connection.
    void open(QWebSocket& client, const QString& path, const QByteArray& token = {}) {
        QNetworkRequest request(server.url(path));
        // An empty token leaves the Authorization header out altogether.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        // The spy must exist before open() is called, or it could miss the signal it waits for.
        QSignalSpy connected(&client, &QWebSocket::connected);
        // Read before the client connects, so the target is relative: with one client already
        // there, before is 1 and the wait is for 2.
        const int before = server.connectionCount();
        client.open(request);
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(connected.wait(waitLimit(5000)));
        ASSERT_TRUE(server.waitForConnections(before + 1));
    }

    // As a fixture member the server outlives the clients, which are locals of the test bodies.
    LoopbackWebSocketServer server;
};

TEST_F(LoopbackWebSocketServerTest, UrlIsLoopbackWithPathAndQuery) {
    EXPECT_EQ(server.url(QStringLiteral("/rtc?a=1")).toString(),
              QStringLiteral("ws://127.0.0.1:%1/rtc?a=1").arg(server.port()));
}

TEST_F(LoopbackWebSocketServerTest, RecordsTheHandshakeAndEveryFrame) {
    QWebSocket client;
    open(client, QStringLiteral("/rtc?access_token=t1&auto_subscribe=1"), "secret");
    // A reference taken before any frame is sent: the checks on texts and binaries further down
    // read what arrived later through it.
    const auto& record = server.connection(0);
    EXPECT_EQ(record.path, QStringLiteral("/rtc"));
    EXPECT_EQ(record.query.queryItemValue(QStringLiteral("access_token")), QStringLiteral("t1"));
    EXPECT_EQ(record.query.queryItemValue(QStringLiteral("auto_subscribe")), QStringLiteral("1"));
    // Looked up in lower case although the request set "Authorization", so this also checks that
    // header names match without regard to case.
    EXPECT_EQ(record.header("authorization"), "Bearer secret");
    EXPECT_EQ(record.header("Upgrade").toLower(), "websocket");

    client.sendTextMessage(QStringLiteral("hello"));
    // The explicit length is needed because the data starts with a zero byte; read as a C string
    // it would be empty.
    client.sendBinaryMessage(QByteArray("\x00\x01\xff", 3));
    client.sendTextMessage(QStringLiteral("ünïcode"));
    ASSERT_TRUE(server.waitForTexts(2));
    ASSERT_TRUE(server.waitForBinaries(1));
    EXPECT_EQ(record.texts, QStringList({QStringLiteral("hello"), QStringLiteral("ünïcode")}));
    EXPECT_EQ(record.binaries, QList<QByteArray>({QByteArray("\x00\x01\xff", 3)}));
    EXPECT_TRUE(record.open);
}

TEST_F(LoopbackWebSocketServerTest, ScriptedRepliesAnswerEachFrame) {
    // The reply passes on the id it was given, so it goes back to the connection that sent the
    // frame.
    server.onText = [&](int id, const QString& text) { server.sendText(text.toUpper(), id); };
    server.onBinary = [&](int id, const QByteArray& data) { server.sendBinary(data + data, id); };
    QWebSocket client;
    QStringList texts;
    QList<QByteArray> binaries;
    // Connected before the spies below. Qt calls slots in connection order, so once a spy has
    // counted a message, the list already holds it.
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { texts.append(t); });
    QObject::connect(&client, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& b) { binaries.append(b); });
    open(client, QStringLiteral("/"));

    QSignalSpy gotText(&client, &QWebSocket::textMessageReceived);
    QSignalSpy gotBinary(&client, &QWebSocket::binaryMessageReceived);
    client.sendTextMessage(QStringLiteral("ping"));
    client.sendBinaryMessage("ab");
    // QSignalSpy::wait() waits for a further emission. Either reply may come in during the other's
    // wait, so the count is looked at first; otherwise a reply already received would be waited
    // for until the time limit.
    ASSERT_TRUE(gotText.count() > 0 || gotText.wait(waitLimit(5000)));
    ASSERT_TRUE(gotBinary.count() > 0 || gotBinary.wait(waitLimit(5000)));
    EXPECT_EQ(texts, QStringList{QStringLiteral("PING")});
    EXPECT_EQ(binaries, QList<QByteArray>{"abab"});
}

TEST_F(LoopbackWebSocketServerTest, FramesGoToTheNewestConnectionUnlessAnIdIsGiven) {
    QWebSocket first;
    QWebSocket second;
    open(first, QStringLiteral("/one"));
    open(second, QStringLiteral("/two"));
    EXPECT_EQ(server.connection(1).path, QStringLiteral("/two"));

    QSignalSpy toFirst(&first, &QWebSocket::textMessageReceived);
    QSignalSpy toSecond(&second, &QWebSocket::textMessageReceived);
    // Without an id the frame goes to connection 1, the newest; the next call names connection 0.
    server.sendText(QStringLiteral("newest"));
    server.sendText(QStringLiteral("oldest"), 0);
    ASSERT_TRUE(toSecond.wait(waitLimit(5000)));
    // The first client's message may have arrived during the wait above, hence the count before
    // the wait.
    ASSERT_TRUE(toFirst.count() > 0 || toFirst.wait(waitLimit(5000)));
    EXPECT_EQ(toSecond.at(0).at(0).toString(), QStringLiteral("newest"));
    EXPECT_EQ(toFirst.at(0).at(0).toString(), QStringLiteral("oldest"));
    EXPECT_EQ(server.openCount(), 2);
}

TEST_F(LoopbackWebSocketServerTest, ServerCloseSendsTheCodeAndReason) {
    QWebSocket client;
    open(client, QStringLiteral("/"));
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    server.close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("go away"));
    ASSERT_TRUE(closed.wait(waitLimit(5000)));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(client.closeReason(), QStringLiteral("go away"));
    // The client can see the end before the server has finished its side, so the server's record
    // is read only after this wait.
    ASSERT_TRUE(server.waitForClosed(0));
    EXPECT_EQ(server.connection(0).closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
}

TEST_F(LoopbackWebSocketServerTest, ClientCloseCodeIsRecorded) {
    QWebSocket client;
    open(client, QStringLiteral("/"));
    QSignalSpy serverSawIt(&server, &LoopbackWebSocketServer::disconnected);
    client.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
    ASSERT_TRUE(server.waitForClosed(0));
    // Read straight after waitForClosed(), so the test relies on the signal having been emitted by
    // the time that wait returns.
    EXPECT_EQ(serverSawIt.count(), 1);
    EXPECT_EQ(server.connection(0).closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(server.connection(0).closeReason, QStringLiteral("bye"));
    // The open count drops to 0 while the record of connection 0 can still be read.
    EXPECT_EQ(server.openCount(), 0);
}

TEST_F(LoopbackWebSocketServerTest, DropEndsTheConnectionWithoutACloseFrame) {
    QWebSocket client;
    open(client, QStringLiteral("/"));
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    server.drop();
    ASSERT_TRUE(closed.wait(waitLimit(5000)));
    EXPECT_TRUE(server.waitForClosed());
    // This is code 1006, which the WebSocket protocol reserves for a connection that ended without
    // a close frame; it is never sent, so the server has to fill it in itself.
    EXPECT_EQ(server.connection(0).closeCode, QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    // Sending after the end does nothing.
    server.sendText(QStringLiteral("late"));
    server.close();
}

TEST_F(LoopbackWebSocketServerTest, ClientThatVanishesIsRecordedAsAbnormalClosure) {
    QWebSocket client;
    open(client, QStringLiteral("/"));
    // abort() resets the socket at once with no closing handshake, so the server gets neither a
    // code nor a reason from the client.
    client.abort();
    ASSERT_TRUE(server.waitForClosed(0));
    EXPECT_EQ(server.connection(0).closeCode, QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    EXPECT_TRUE(server.connection(0).closeReason.isEmpty());
}

// Does without the fixture because the server has to be destroyed in the middle of the test, while
// the client lives on.
TEST(LoopbackWebSocketServerLifetime, DestroyingTheServerEndsOpenConnections) {
    QWebSocket client;
    {
        LoopbackWebSocketServer server;
        ASSERT_TRUE(server.listen());
        QSignalSpy connected(&client, &QWebSocket::connected);
        client.open(server.url());
        ASSERT_TRUE(connected.wait(waitLimit(5000)));
        ASSERT_TRUE(server.waitForConnections(1));
    }
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    // The client may have disconnected before the spy was made, and that signal would be lost to
    // it; the state is therefore tested first.
    ASSERT_TRUE(client.state() == QAbstractSocket::UnconnectedState || closed.wait(waitLimit(5000)));
}

} // namespace
