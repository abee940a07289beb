/*
 * Drives a real client's room through joining, data exchange, refusal, reconnecting and giving up,
 * against a server in the same process. Each test builds its own fixture, so servers, recorders
 * and rooms are not shared between tests. Several tests compare the complete sequence of recorded
 * events, joined with "|", so an extra, missing or reordered notification fails them. They wait
 * for the last expected line before comparing, and the reconnect tests clear the record before
 * they drop the connection.
 */
#include "Platform/tests/LiveKitFixture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/Waits.h"

using namespace Platform;
using tavrin::testing::RoomServerStandIn;

using tavrin::testing::quickReconnects;
using tavrin::testing::waitUntil;
using Fixture = tavrin::testing::LiveKitFixture;

TEST(LiveKitRoom, JoinsSeesTheAgentAndExchangesDataPackets) {
    Fixture f;
    // Joining ahead of the client makes the agent part of the room the client finds. That is why
    // no "joined agent" line appears in the sequence checked below.
    const auto agent = f.server.join(QStringLiteral("room-1"), QStringLiteral("agent"));
    ASSERT_EQ(f.connect(f.server.issueToken(QStringLiteral("room-1"), QStringLiteral("user-1"))),
              std::nullopt);
    EXPECT_EQ(f.room->connectionState(), ConnectionState::connected);
    EXPECT_EQ(f.room->localParticipant()->identity(), QStringLiteral("user-1"));
    ASSERT_EQ(f.room->remoteParticipants().size(), 1);
    EXPECT_EQ(f.room->remoteParticipants().first()->identity(), QStringLiteral("agent"));
    // This line is the last of the three expected, so the comparison that follows sees the
    // complete sequence.
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("connected")));
    EXPECT_EQ(f.events(), "state connecting|state connected|connected");

    QList<QByteArray> atAgent;
    QStringList senders;
    // Set before anything is published, so the first packet finds a handler. It stores into locals
    // of this test, which the checks below then read.
    agent->onData = [&](const QByteArray& data, const QString& from) {
        atAgent.push_back(data);
        senders.push_back(from);
    };
    tavrin::testing::awaitTask(
        f.room->localParticipant()->publishData(R"({"type":"pong"})", {.reliable = true}));
    ASSERT_TRUE(waitUntil([&] { return !atAgent.isEmpty(); }, 5000));
    EXPECT_EQ(atAgent.first(), R"({"type":"pong"})");
    EXPECT_EQ(senders.first(), QStringLiteral("user-1"));

    agent->publishData(R"({"type":"ping"})");
    agent->publishData("topical", QStringLiteral("lk.chat"));
    // Both packets must be in before the lists are compared, which also checks that they arrive in
    // the order sent.
    ASSERT_TRUE(waitUntil([&] { return f.recorder->data.size() == 2; }, 5000));
    EXPECT_EQ(f.recorder->data, (QList<QByteArray>{R"({"type":"ping"})", "topical"}));
    // The first packet was sent without a topic and shows as "-", which keeps it distinct from one
    // with an empty topic.
    EXPECT_EQ(f.recorder->dataFrom.join(QLatin1Char('|')).toStdString(), "agent/-|agent/lk.chat");
}

TEST(LiveKitRoom, ReportsParticipantsComingGoingAndSpeaking) {
    Fixture f;
    ASSERT_EQ(f.connect(f.server.issueToken(QStringLiteral("room-2"), QStringLiteral("user-2"))),
              std::nullopt);
    // Here the client is in the room first, so the agent's arrival is reported as an event instead
    // of being part of the join.
    auto agent = f.server.join(QStringLiteral("room-2"), QStringLiteral("agent-7"));
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("joined agent-7")));
    agent->setSpeaking(true);
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("speakers agent-7")));
    agent->setSpeaking(false);
    // The trailing space is intended: an empty speaker list is recorded as "speakers " with no
    // name after it.
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("speakers ")));
    agent->leave();
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("left agent-7")));
    EXPECT_TRUE(f.room->remoteParticipants().isEmpty());
}

TEST(LiveKitRoom, RefusedJoinsFailTheConnect) {
    Fixture f;
    // An empty url stands for the fixture's server. reachesServer separates tokens that the server
    // turns down from addresses that the client rejects without opening a connection to it.
    const struct {
        const char* name;
        QString token;
        QString url;
        bool reachesServer;
    } cases[] = {
        {"token signed by someone else", QStringLiteral("a.b.c"), {}, true},
        {"expired token", f.server.issueToken(QStringLiteral("r"), QStringLiteral("u"), -10), {}, true},
        {"plain ws to another machine", f.server.issueToken(QStringLiteral("r"), QStringLiteral("u")),
         QStringLiteral("ws://media.example:7880"), false},
        {"not a WebSocket address", f.server.issueToken(QStringLiteral("r"), QStringLiteral("u")),
         QStringLiteral("ftp://127.0.0.1/"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the count includes the connections of earlier cases.
        const int before = f.server.connectionCount();
        const std::optional<QString> error = f.connect(c.token, std::nullopt, c.url);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->contains(c.token)) << "the token leaked into the error";
        // All cases share one room, so each failed connect has to leave it disconnected and ready
        // for the next.
        EXPECT_EQ(f.room->connectionState(), ConnectionState::disconnected);
        EXPECT_EQ(f.server.connectionCount() > before, c.reachesServer);
    }
}

// A server that turns the connection away is named, with what it refused and what to check: the
// user can act on it. The token never appears.
TEST(LiveKitRoom, ARefusalNamesTheServerWhyAndWhatToCheck) {
    Fixture f;
    tavrin::testing::LoopbackHttpServer web; // a web server where the media server should be
    ASSERT_TRUE(web.listen());
    // This server knows the path but answers 401, while the next one has no route at all and
    // answers 404. The two must lead to different advice.
    web.route("GET", u"/rtc", tavrin::testing::HttpReply{.status = 401});
    tavrin::testing::LoopbackHttpServer other; // one without the media server's path: 404
    ASSERT_TRUE(other.listen());
    // Listening once and then closing yields a port number that was free a moment ago, so a
    // connection to it is refused. The port has to be read before the reset destroys the server.
    auto closed = std::make_optional<tavrin::testing::LoopbackHttpServer>();
    ASSERT_TRUE(closed->listen());
    const quint16 closedPort = closed->baseUrl().port();
    closed.reset(); // nobody listens there any more
    const auto ws = [](quint16 port) { return QStringLiteral("ws://127.0.0.1:%1").arg(port); };
    const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
    const quint16 media = QUrl(f.server.url()).port();
    // The expected text is only the beginning of the message, with %1 replaced by host and port,
    // so the error may go on with further detail.
    const struct {
        const char* name;
        QString url;
        QString says;
    } cases[] = {
        {"a token it does not accept", QString(),
         QStringLiteral("The media server at %1 did not accept this call's access token. Try the call again; if "
                        "it keeps failing, the call service hands out tokens for another media server than "
                        "this one")
             .arg(at(media))},
        {"a web server that wants other credentials", ws(web.baseUrl().port()),
         QStringLiteral("The media server at %1 did not accept this call's access token (HTTP 401).")
             .arg(at(web.baseUrl().port()))},
        {"a web server without the media server", ws(other.baseUrl().port()),
         QStringLiteral("The media server at %1 turned the call away (HTTP 404). Check that this is the call "
                        "service's media server address")
             .arg(at(other.baseUrl().port()))},
        {"nobody there", ws(closedPort),
         QStringLiteral("Nothing answers at the media server %1. Check your connection and the media server "
                        "address")
             .arg(at(closedPort))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same malformed token serves all cases. It decides the outcome only in the first,
        // where the url is empty and the fixture's own server checks it.
        const QString token = QStringLiteral("a.b.c");
        const std::optional<QString> error = f.connect(token, std::nullopt, c.url);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->startsWith(c.says)) << error->toStdString();
        EXPECT_FALSE(error->contains(token)) << "the token leaked into the error";
    }
}

TEST(LiveKitRoom, ADroppedServerConnectionIsReportedAndRejoined) {
    Fixture f;
    auto agent = f.server.join(QStringLiteral("room-3"), QStringLiteral("agent"));
    ASSERT_EQ(f.connect(f.server.issueToken(QStringLiteral("room-3"), QStringLiteral("user-3")),
                        quickReconnects(5)),
              std::nullopt);
    // Wait for the join's last line before clearing. If it came after the clear, it would end up
    // in the sequence compared below.
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("connected")));
    f.recorder->events.clear();
    f.server.dropClients(QStringLiteral("room-3"));
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("state connected")));
    // A rejoin shows as two state changes only: the agent is not reported as leaving and coming
    // back, and there is no second "connected" line.
    EXPECT_EQ(f.events(), "state reconnecting|state connected");
    // The user is listed once, so the dropped connection left no stale participant behind.
    EXPECT_EQ(f.server.identities(QStringLiteral("room-3")).join(QLatin1Char(',')).toStdString(),
              "agent,user-3");

    // The conversation goes on over the new connection.
    QList<QByteArray> atAgent;
    // This is the agent object from before the drop; only the client's connection was cut, so it
    // can still send and receive.
    agent->onData = [&](const QByteArray& data, const QString&) { atAgent.push_back(data); };
    tavrin::testing::awaitTask(f.room->localParticipant()->publishData("after", {.reliable = true}));
    ASSERT_TRUE(waitUntil([&] { return !atAgent.isEmpty(); }, 5000));
    agent->publishData("back");
    ASSERT_TRUE(waitUntil([&] { return f.recorder->data.contains("back"); }, 5000));
}

TEST(LiveKitRoom, ARoomThatCannotRejoinEndsDisconnected) {
    Fixture f;
    auto agent = f.server.join(QStringLiteral("room-4"), QStringLiteral("agent"));
    ASSERT_EQ(f.connect(f.server.issueToken(QStringLiteral("room-4"), QStringLiteral("user-4")),
                        quickReconnects(2)),
              std::nullopt);
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("connected")));
    f.recorder->events.clear();
    // Refusal is switched on before the drop, otherwise a quick first attempt could get back in.
    f.server.refuseJoins = QStringLiteral("closed for the test");
    // Counted after the first join, so the difference covers the reconnect attempts alone.
    const int before = f.server.connectionCount();
    f.server.dropClients(QStringLiteral("room-4"));
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("state disconnected")));
    EXPECT_EQ(f.server.connectionCount() - before, 2); // both attempts were made
    // When the room gives up, its remote participants are reported as gone before the final state,
    // so an observer sees the room empty first.
    EXPECT_EQ(f.events(), "state reconnecting|left agent|state disconnected");
    // Sending in a room that has ended fails with an exception instead of dropping the data
    // silently.
    EXPECT_THROW(tavrin::testing::awaitTask(f.room->localParticipant()->publishData("x", {.reliable = true})),
                 MediaRoomError);
}
