// The text-only transport against the stand-in's conversation web socket, over real sockets on loopback.

#include "WebSocketConnectionManager.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/SystemLog/SystemLog.h"
#include "QtPrinters.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/Errors.h"
#include "testing/AwaitTask.h"
#include "testing/HostedAgentStandIn.h"
#include "testing/Waits.h"
#include "testing/vossamar/TaskProbe.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace Vossamar {
namespace {

using tavrin::testing::awaitTask;
using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::StandInAgent;
using tavrin::testing::TaskProbe;
using tavrin::testing::waitUntil;

class WebSocketConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standIn.listen());
        addresses = standIn.useAsServiceAddresses();
        manager.onEventReceived = [this](const IncomingEvent& event) { events.push_back(event); };
        manager.onDisconnected = [this] { ++departures; };
        manager.errorHandler = [this](std::exception_ptr) { ++errors; };
    }

    static VossamarConfiguration agent(const QString& id = QStringLiteral("a1")) {
        return VossamarConfiguration::fromPublicAgentId(id, QStringLiteral("user"));
    }
    StartupResult start(const VossamarConfiguration& configuration = agent()) {
        return awaitTask(manager.startConversation(configuration, ConversationConfig{}.toOptions()));
    }
    // Runs a start that is expected to fail and hands back the failure for inspection. If the
    // start succeeds, the test is marked as failed and a placeholder is returned, because the
    // caller needs some value to go on with. Other exception types pass through.
    StartupFailure failure(const VossamarConfiguration& configuration) {
        try {
            start(configuration);
        } catch (const StartupFailure& f) {
            return f;
        }
        ADD_FAILURE() << "the start did not fail";
        return StartupFailure(ConversationStartupFailure::agentTimeout(), ConversationError::notConnected(),
                              {});
    }
    // Gives the id by which the web socket server knows the current agent's connection. It is
    // needed to look at the handshake, send odd frames or close from the server's side.
    int connection() { return standIn.connectionOf(standIn.agent()); }

    HostedAgentStandIn standIn;
    std::unique_ptr<HostedAgentStandIn::Addresses> addresses;
    Platform::ManualClock clock;
    Platform::MemorySink sink;
    std::shared_ptr<const Logging> logger = std::make_shared<SDKLogger>(LogLevel::debug);
    WebSocketConnectionManager manager{logger, clock};
    QList<IncomingEvent> events;
    int departures = 0;
    int errors = 0;
};

TEST_F(WebSocketConnectionManagerTest, APublicAgentsConversationStartsWithTheInitiation) {
    // The space in the id checks the encoding: it must survive the query string and come back as
    // "a b" on the server.
    const StartupResult result = start(agent(QStringLiteral("a b")));
    EXPECT_EQ(result.agentId, QStringLiteral("a b"));
    EXPECT_EQ(result.metrics.conversationInitAttempts, 1);
    // The total is present but 0, as the clock stands still. The three figures below stay empty,
    // since this transport fetches no token, joins no room and waits for no agent.
    EXPECT_EQ(result.metrics.total, 0.0);
    EXPECT_FALSE(result.metrics.tokenFetch || result.metrics.roomConnect || result.metrics.agentReady);

    const auto& handshake = standIn.webSocket().connection(connection());
    EXPECT_EQ(handshake.path, QStringLiteral("/v1/agents/conversation"));
    EXPECT_EQ(handshake.query.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{QStringLiteral("agent_id"), QStringLiteral("a b")}}));
    StandInAgent& agent = standIn.agent();
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1));
    // The initiation has to be the first thing the client sends.
    EXPECT_TRUE(agent.initiationCameFirst());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }, 5000));
    EXPECT_TRUE(std::holds_alternative<ConversationMetadataEvent>(events[0]));
}

// A signature covers the exact text, so the query must arrive byte for byte. "s%2Bg" shows it:
// decoded and written again it could become "s+g", which means something else in a query. The
// agent id in the result comes from the address itself.
TEST_F(WebSocketConnectionManagerTest, ASignedAddressIsUsedExactlyAsGiven) {
    QUrl signedUrl = standIn.socketBase();
    signedUrl.setPath(QStringLiteral("/v1/agents/conversation"));
    signedUrl.setQuery(QStringLiteral("agent_id=signed-1&conversation_signature=s%2Bg"));
    const StartupResult result = start(
        VossamarConfiguration::fromSignedURL(signedUrl.toString(QUrl::FullyEncoded), QStringLiteral("user")));
    EXPECT_EQ(result.agentId, QStringLiteral("signed-1"));
    const auto& handshake = standIn.webSocket().connection(connection());
    EXPECT_EQ(handshake.query.toString(QUrl::FullyEncoded),
              QStringLiteral("agent_id=signed-1&conversation_signature=s%2Bg"));
}

// All of these are refused before a socket exists, and reported as a token failure with an
// authentication error. That is why the attempts stay at 0 while the total time is still filled
// in.
TEST_F(WebSocketConnectionManagerTest, AddressesThatCannotBeUsed) {
    struct Case {
        const char* name;
        VossamarConfiguration configuration;
        QString message;
    };
    // Shared by the two token cases: a conversation token cannot open this socket, whether it is
    // given directly or through a provider.
    const QString requiresAgent =
        QStringLiteral("Text-only conversations require a public agent ID or signed WebSocket URL.");
    const Case cases[] = {
        {"a conversation token", VossamarConfiguration::fromConversationToken(QStringLiteral("t"), {}),
         requiresAgent},
        {"a token provider",
         VossamarConfiguration::fromTokenProvider([]() -> QCoro::Task<QString> { co_return QString(); }, {}),
         requiresAgent},
        {"a signed address that is no URL",
         VossamarConfiguration{
             VossamarConfiguration::SignedWebSocketURL{QStringLiteral("ws://[::1"), QStringLiteral("a")},
             QStringLiteral("user"), std::nullopt},
         QStringLiteral("Invalid signed WebSocket URL")},
        {"a plain signed address off the machine",
         VossamarConfiguration::fromSignedURL(
             QStringLiteral("ws://agents.example/v1/agents/conversation?agent_id=a&sig=s3cret"),
             QStringLiteral("user")),
         QStringLiteral("Invalid signed WebSocket URL")},
    };
    // One manager serves all the cases, so a failed start must also leave it fit for the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StartupFailure f = failure(c.configuration);
        const auto expected = ConversationError::authenticationFailed(c.message);
        EXPECT_EQ(f.reason, ConversationStartupFailure::token(expected));
        EXPECT_EQ(f.error, expected);
        EXPECT_EQ(f.metrics.conversationInitAttempts, 0);
        EXPECT_TRUE(f.metrics.total);
        EXPECT_FALSE(manager.hasSocket());
    }
    EXPECT_EQ(standIn.webSocket().connectionCount(), 0) << "no socket is opened";
    EXPECT_TRUE(sink.contains(QStringLiteral("neither wss nor loopback")));
    // The refused address carries a signature in its query, and the log may tell the reason but
    // not that value.
    EXPECT_FALSE(sink.contains(QStringLiteral("s3cret")));

    // A plain service address off the machine is refused for a public agent as well, but with a
    // message of its own, since no signed address is involved.
    const tavrin::testing::ScopedEnv plainService("TAVRIN_VOSSAMAR_SOCKET_URL",
                                                  QByteArray("ws://agents.example"));
    EXPECT_EQ(failure(agent()).error,
              ConversationError::authenticationFailed(QStringLiteral("Invalid conversation URL")));
}

TEST_F(WebSocketConnectionManagerTest, AnOpeningThatFailsIsAnInitiationFailure) {
    // Listening briefly gets a port number from the system, and closing it again leaves a port
    // where nobody answers, so the connection is refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QByteArray address = QStringLiteral("ws://127.0.0.1:%1").arg(closed.serverPort()).toUtf8();
    closed.close();
    const tavrin::testing::ScopedEnv refused("TAVRIN_VOSSAMAR_SOCKET_URL", address);
    const StartupFailure f = failure(agent());
    EXPECT_EQ(f.reason.kind, ConversationStartupFailure::Kind::conversationInit);
    EXPECT_EQ(f.error.kind(), ConversationError::Kind::connectionFailed);
    EXPECT_FALSE(manager.hasSocket());
    // The failure reaches the caller through the exception alone. Reporting it to the handlers too
    // would make an owner treat one failure twice.
    EXPECT_EQ(errors + departures, 0) << "a failed start reports nothing to the owner";
}

// A server that accepts the connection and never answers the handshake, as the conversation address.
class SilentServer : public WebSocketConnectionManagerTest {
protected:
    void SetUp() override {
        WebSocketConnectionManagerTest::SetUp();
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        address.emplace("TAVRIN_VOSSAMAR_SOCKET_URL",
                        QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
    }
    QTcpServer silent;
    std::optional<tavrin::testing::ScopedEnv> address;
};

TEST_F(SilentServer, AnOpeningThatHangsTimesOutOnTheClock) {
    TaskProbe<StartupResult> starting(manager.startConversation(agent(), ConversationConfig{}.toOptions()));
    // Waiting for the TCP connection makes sure that the opening is under way before the clock
    // moves.
    ASSERT_TRUE(silent.waitForNewConnection(5000));
    // The limit is 60 seconds: at 59 the start must still be pending, and one more second ends it.
    clock.advanceSeconds(59.0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(starting.done());
    clock.advanceSeconds(1.0);
    ASSERT_TRUE(waitUntil([&] { return starting.done(); }, 5000));
    EXPECT_EQ(starting.error<StartupFailure>()->error,
              ConversationError::connectionFailed(QStringLiteral("The connection timed out")));
}

// Having a socket is not the same as being connected: hasSocket is true during the handshake, yet
// both ways of sending refuse. send throws the manager's error, and sendEvent gives the
// conversation's notConnected.
TEST_F(SilentServer, ASendWhileTheSocketIsStillOpeningIsNotConnected) {
    TaskProbe<StartupResult> starting(manager.startConversation(agent(), ConversationConfig{}.toOptions()));
    ASSERT_TRUE(silent.waitForNewConnection(5000));
    ASSERT_TRUE(manager.hasSocket());
    EXPECT_THROW(awaitTask(manager.send("{}")), ConnectionManagerError);
    TaskProbe<void> sending(manager.sendEvent(UserActivityEvent{}));
    EXPECT_EQ(sending.error<ConversationError>(), ConversationError::notConnected());
    // The pending start would otherwise outlast the test, so it is ended here and awaited below.
    awaitTask(manager.disconnect());
    ASSERT_TRUE(waitUntil([&] { return starting.done(); }, 5000));
}

// The cancelled start ends with CancellationError and not with StartupFailure, so a caller can
// tell its own disconnect from a server that could not be reached.
TEST_F(WebSocketConnectionManagerTest, ADisconnectDuringTheOpeningCancelsTheStart) {
    TaskProbe<StartupResult> starting(manager.startConversation(agent(), ConversationConfig{}.toOptions()));
    awaitTask(manager.disconnect());
    ASSERT_TRUE(waitUntil([&] { return starting.done(); }, 5000));
    EXPECT_TRUE(starting.error<CancellationError>());
}

TEST_F(WebSocketConnectionManagerTest, FramesBeforeTheInitiationWaitAndBinaryOrBadFramesAreDropped) {
    // Must be set before the start, because the ping is sent as soon as the agent appears. The
    // metadata is turned off so that the ping is the first event and the count below comes to 2.
    standIn.onAgent = [](StandInAgent& agent) {
        agent.sendsMetadata = false;
        agent.sendPing(); // may arrive before the initiation has left
    };
    start();
    StandInAgent& agent = standIn.agent();
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1));
    EXPECT_TRUE(agent.initiationCameFirst());

    // Three frames that yield no event, followed by a good one. Frames on one socket keep their
    // order, so once the response arrives the three before it have been handled and the connection
    // has survived them.
    standIn.webSocket().sendBinary("\x01\x02", connection());
    agent.sendRaw("{not json");
    agent.sendRaw(R"({"type":"novel","novel_event":{}})");
    agent.sendAgentResponse(QStringLiteral("still here"));
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }, 5000));
    EXPECT_TRUE(std::holds_alternative<PingEvent>(events[0]));
    EXPECT_TRUE(std::holds_alternative<AgentResponseEvent>(events[1]));
    EXPECT_TRUE(sink.contains(QStringLiteral("[Vossamar] Ignoring binary WebSocket message")));
    EXPECT_TRUE(sink.contains(QStringLiteral("Failed to parse incoming event")));
    // "{not json" has 9 characters, the size given for the frame that failed to parse.
    EXPECT_TRUE(sink.contains(QStringLiteral("[Vossamar] [bytes=9] Incoming raw data bytes")));
    EXPECT_TRUE(
        sink.contains(QStringLiteral("[Vossamar] [type=novel] Ignoring unknown incoming event type")));
}

TEST_F(WebSocketConnectionManagerTest, TheServersCloseIsReportedOnceAndLaterSendsFail) {
    start();
    awaitTask(manager.send(R"({"type":"user_activity"})"));
    ASSERT_TRUE(standIn.agent().waitForClientEvents(QStringLiteral("user_activity"), 1));
    // The connection is closed by the server with a code other than the normal one. The owner gets
    // one error and one departure, and the socket is dropped, so the next send is refused.
    standIn.webSocket().close(QWebSocketProtocol::CloseCodeGoingAway, QString(), connection());
    ASSERT_TRUE(waitUntil([&] { return departures == 1; }, 5000));
    // One more turn of the event loop, so that a second report would show up in the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(departures, 1);
    EXPECT_FALSE(manager.hasSocket());
    EXPECT_THROW(awaitTask(manager.send("{}")), ConnectionManagerError);
}

TEST_F(WebSocketConnectionManagerTest, ADisconnectClosesNormallyAndReportsNothing) {
    EXPECT_THROW(awaitTask(manager.send("{}")), ConnectionManagerError);
    start();
    // Read while the conversation is still open, to look up the same connection after the
    // disconnect.
    const int id = connection();
    awaitTask(manager.disconnect());
    ASSERT_TRUE(standIn.webSocket().waitForClosed(id));
    EXPECT_EQ(standIn.webSocket().connection(id).closeCode, QWebSocketProtocol::CloseCodeNormal);
    QCoreApplication::processEvents();
    // A close that the owner asked for is neither an error nor a departure, in contrast to the
    // server's close above.
    EXPECT_EQ(errors + departures, 0);
    EXPECT_FALSE(manager.onEventReceived);
    // A repeated disconnect without a socket must simply complete.
    awaitTask(manager.disconnect());
}

// A text frame has to be valid UTF-8, so a stray byte is replaced by U+FFFD instead of failing the
// send. The rest of the message arrives intact.
TEST_F(WebSocketConnectionManagerTest, InvalidUtf8IsSentWithReplacementCharacters) {
    start();
    // The byte is joined on from an ordinary literal, since a raw string would send the four
    // characters of the escape instead.
    awaitTask(manager.send(QByteArray(R"({"type":"user_message","text":"a)") + "\xff" + R"("})"));
    ASSERT_TRUE(standIn.agent().waitForClientEvents(QStringLiteral("user_message"), 1));
    EXPECT_EQ(standIn.agent()
                  .clientEvents(QStringLiteral("user_message"))[0]
                  .value(QStringLiteral("text"))
                  .toString(),
              QStringLiteral("a\uFFFD"));
}

} // namespace
} // namespace Vossamar
