// The example program end to end: the built vossamar-cli talks to the hosted-agent stand-in over a real
// web socket; the test plays the agent and the user at the terminal.

#include "testing/HostedAgentStandIn.h"
#include "testing/RoomServerStandIn.h"
#include "testing/Waits.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::StandInAgent;
using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

class VossamarCli : public ::testing::Test {
protected:
    void SetUp() override {
        // With TAVRIN_BINARY_DIR unset the path becomes /bin/vossamar-cli, which normally does not
        // exist, so the test is skipped rather than failed.
        binary = qEnvironmentVariable("TAVRIN_BINARY_DIR") + QStringLiteral("/bin/vossamar-cli");
        if (!QFile::exists(binary))
            GTEST_SKIP() << "vossamar-cli is not built";
        ASSERT_TRUE(standIn.listen());
        // Connected once for the fixture's lifetime, so it also serves a test that starts the
        // process several times. An unfinished line stays in the process's buffer until its
        // newline arrives; chopped(1) then removes that newline.
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, [this] {
            while (cli.canReadLine())
                printed.push_back(QString::fromUtf8(cli.readLine()).chopped(1));
        });
    }
    void TearDown() override {
        // Reading standard error consumes it, so this shows just what the test body has not read
        // already.
        if (HasFailure())
            std::cerr << "vossamar-cli's standard error:\n" << cli.readAllStandardError().toStdString();
        // A failed ASSERT leaves the test body early with the child still running. It has to be
        // gone before the members are destroyed, since its output handler writes to `printed`.
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(waitLimit(5000));
        }
    }

    void start(const QStringList& arguments, QStringList environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The name is the part before the first '=' and the value is all the rest, so "A=b=c" sets
        // A to "b=c" and an address with a query string survives.
        for (const QString& entry : (environment.isEmpty() ? standIn.environment() : environment))
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        cli.setProcessEnvironment(env);
        cli.start(binary, arguments);
        ASSERT_TRUE(cli.waitForStarted(waitLimit(5000)));
    }
    // The printed lines parsed as JSON objects.
    [[nodiscard]] QList<QJsonObject> events() const {
        // Parsed afresh on each call, with one object per printed line in the same order. A line
        // that is not a JSON object becomes an empty object, which matches no type.
        QList<QJsonObject> out;
        for (const QString& line : printed)
            out.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return out;
    }
    // `count` is the total since `printed` was last empty, not the number of new events since the
    // previous wait. To wait for a second event of the same type, pass 2.
    [[nodiscard]] bool waitForPrinted(const QString& type, int count = 1) {
        return waitUntil(
            [&] {
                int n = 0;
                for (const auto& event : events())
                    n += event.value(QStringLiteral("type")).toString() == type ? 1 : 0;
                return n >= count;
            },
            10000);
    }
    // Looks just at the process state, so a crash satisfies it too; callers check the exit status
    // and code afterwards.
    [[nodiscard]] bool waitForExit() {
        return waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10000);
    }

    QString binary;
    HostedAgentStandIn standIn;
    QProcess cli;
    QStringList printed;
};

TEST_F(VossamarCli, HoldsAConversationAndExitsWhenTheAgentEndsIt) {
    // Both values come back later in the test: the text after --tool-result as the answer to the
    // tool call, and the last argument as the agent_id of the web socket's query.
    start({QStringLiteral("--tool-result"), QStringLiteral("Opened the book"), QStringLiteral("agent-42")});
    ASSERT_TRUE(standIn.waitForAgents(1, std::chrono::seconds(10)));
    StandInAgent& agent = standIn.agent();
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1));
    EXPECT_TRUE(agent.initiationCameFirst());
    EXPECT_EQ(standIn.webSocket()
                  .connection(standIn.connectionOf(agent))
                  .query.queryItemValue(QStringLiteral("agent_id")),
              QStringLiteral("agent-42"));
    ASSERT_TRUE(waitForPrinted(QStringLiteral("conversation_initiation_metadata")));

    // The newline ends the message and is not part of it: the agent is expected to receive "hello
    // there" alone.
    cli.write("hello there\n");
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("user_message"), 1, std::chrono::seconds(10)));
    EXPECT_EQ(agent.clientEvents(QStringLiteral("user_message"))[0].value(QStringLiteral("text")).toString(),
              QStringLiteral("hello there"));
    ASSERT_TRUE(waitForPrinted(QStringLiteral("agent_response")));
    // last() works because the reply is the newest printed event at this point. The tool calls
    // below print further events, so this check has to stay ahead of them.
    EXPECT_EQ(events()
                  .last()
                  .value(QStringLiteral("agent_response_event"))
                  .toObject()
                  .value(QStringLiteral("agent_response")),
              QStringLiteral("You said: hello there"));

    agent.sendPing();
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("pong"), 1, std::chrono::seconds(10)));
    // The call that expects no response goes first. If it were answered in turn, its result would
    // take index 0 below, where call-1 is expected.
    agent.sendClientToolCall(QStringLiteral("note"), QStringLiteral("quiet-1"), {}, false);
    agent.sendClientToolCall(QStringLiteral("open_book"), QStringLiteral("call-1"),
                             {{QStringLiteral("page"), 3}}, true);
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("client_tool_result"), 1, std::chrono::seconds(10)));
    const QJsonObject result = agent.clientEvents(QStringLiteral("client_tool_result"))[0];
    EXPECT_EQ(result.value(QStringLiteral("tool_call_id")).toString(), QStringLiteral("call-1"));
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("Opened the book"));
    EXPECT_FALSE(result.value(QStringLiteral("is_error")).toBool());
    // Two, because both calls are printed, including the one that gets no answer.
    ASSERT_TRUE(waitForPrinted(QStringLiteral("client_tool_call"), 2));

    // Standard input is still open here, so the exit that follows comes from the agent's ending
    // and not from the end of input.
    agent.sendEndCall();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0);
    // Counted again after the exit, so that a late answer to quiet-1 would show up too.
    EXPECT_EQ(agent.clientEvents(QStringLiteral("client_tool_result")).size(), 1)
        << "a call that expects no response is not answered";
    for (const QString& line : printed)
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull())
            << "not one JSON line: " << line.toStdString();
}

TEST_F(VossamarCli, HoldsAVoiceConversationInTheAgentsLiveKitRoom) {
    // Declared before the voice service, which is built on it, so that it is destroyed after the
    // service.
    tavrin::testing::RoomServerStandIn rooms;
    ASSERT_TRUE(rooms.listen());
    HostedAgentStandIn voiceService(rooms);
    ASSERT_TRUE(voiceService.listen());
    start({QStringLiteral("--voice"), QStringLiteral("agent-9")}, voiceService.environment());
    ASSERT_TRUE(voiceService.waitForAgents(1, std::chrono::seconds(15)));
    StandInAgent& agent = voiceService.agent();
    EXPECT_EQ(agent.channel(), StandInAgent::Channel::mediaRoom);
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1,
                                          std::chrono::seconds(15)));
    EXPECT_TRUE(agent.initiationCameFirst());
    EXPECT_EQ(rooms.identities(voiceService.rooms().last()),
              QStringList({QStringLiteral("agent"), QStringLiteral("user-1")}));
    agent.sendClientToolCall(QStringLiteral("open_book"), QStringLiteral("call-1"), {}, true);
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("client_tool_result"), 1, std::chrono::seconds(10)));
    ASSERT_TRUE(waitForPrinted(QStringLiteral("client_tool_call")));
    agent.sendEndCall();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
}

TEST_F(VossamarCli, TheEndOfInputHangsUp) {
    start({QStringLiteral("agent-1")});
    ASSERT_TRUE(standIn.waitForAgents(1, std::chrono::seconds(10)));
    ASSERT_TRUE(waitForPrinted(QStringLiteral("conversation_initiation_metadata")));
    // The second line has no newline. Closing the channel must still send it as a message of its
    // own, before the conversation is hung up.
    cli.write("one\ntwo");
    cli.closeWriteChannel();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitCode(), 0);
    const int id = standIn.connectionOf(standIn.agent());
    ASSERT_TRUE(standIn.webSocket().waitForClosed(id));
    EXPECT_EQ(standIn.webSocket().connection(id).closeCode, QWebSocketProtocol::CloseCodeNormal);
    QStringList sent;
    for (const auto& event : standIn.agent().clientEvents(QStringLiteral("user_message")))
        sent.push_back(event.value(QStringLiteral("text")).toString());
    EXPECT_EQ(sent, QStringList({QStringLiteral("one"), QStringLiteral("two")}));
}

TEST_F(VossamarCli, CtrlCHangsUpCleanly) {
    start({QStringLiteral("agent-1")});
    ASSERT_TRUE(standIn.waitForAgents(1, std::chrono::seconds(10)));
    // Waiting for this event puts the signal into a running conversation; a signal during the
    // start is a separate case with another exit code.
    ASSERT_TRUE(waitForPrinted(QStringLiteral("conversation_initiation_metadata")));
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(waitForExit());
    // A process killed by an unhandled SIGINT would report CrashExit, so this shows that the
    // signal was caught.
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0);
    const int id = standIn.connectionOf(standIn.agent());
    ASSERT_TRUE(standIn.webSocket().waitForClosed(id));
    EXPECT_EQ(standIn.webSocket().connection(id).closeCode, QWebSocketProtocol::CloseCodeNormal);
}

// Ctrl-C while a voice start waits for its token (the service holds the request) quits with 130 and
// ends that start first, so nothing of it is left suspended at the exit (a sanitizer build reports such
// a start as a leak).
TEST_F(VossamarCli, CtrlCWhileConnectingEndsTheStartAndQuits) {
    // Set before start(), so that the very first token request is already held.
    standIn.tokenReply = tavrin::testing::HttpReply{.hold = true};
    start({QStringLiteral("--voice"), QStringLiteral("agent-1")});
    // The signal may go out only once the request has arrived; earlier, it could hit the process
    // before the start had begun to wait.
    ASSERT_TRUE(waitUntil([&] { return standIn.tokenRequests().size() == 1; }, 10000));
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_EQ(cli.readAllStandardError().toStdString(), "") << "an ended start is no failure";
    // The reply is let go after the checks, so the process cannot have quit because a token came.
    standIn.http().releaseHeld();
}

TEST_F(VossamarCli, TheConnectionEndingFromTheOtherSideIsAnError) {
    int agents = 0;
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "dropped" : "closed by the server");
        start({QStringLiteral("agent-1")});
        ASSERT_TRUE(standIn.waitForAgents(++agents, std::chrono::seconds(10)));
        ASSERT_TRUE(waitForPrinted(QStringLiteral("conversation_initiation_metadata")));
        const int id = standIn.connectionOf(standIn.agent());
        if (dropped)
            standIn.webSocket().drop(id);
        else
            standIn.webSocket().close(QWebSocketProtocol::CloseCodeGoingAway, QString(), id);
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(cli.exitCode(), 1);
        EXPECT_EQ(cli.readAllStandardError().toStdString(),
                  "vossamar-cli: the connection was closed from the other side\n");
        // Without this the first pass's metadata event would satisfy the second pass's wait at
        // once.
        printed.clear();
    }
}

TEST_F(VossamarCli, LogLinesGoToStandardError) {
    start({QStringLiteral("--log-level"), QStringLiteral("info"), QStringLiteral("agent-1")});
    ASSERT_TRUE(standIn.waitForAgents(1, std::chrono::seconds(10)));
    ASSERT_TRUE(waitForPrinted(QStringLiteral("conversation_initiation_metadata")));
    // Closing the input without writing anything is enough to end the conversation.
    cli.closeWriteChannel();
    ASSERT_TRUE(waitForExit());
    const QString errors = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "[com.vossamar.sdk:Vossamar] [Vossamar] [agentId=agent-1] Starting text-only conversation\n")))
        << errors.toStdString();
    for (const QString& line : printed)
        EXPECT_FALSE(line.contains(QStringLiteral("[Vossamar]"))) << "standard output holds only events";
}

TEST_F(VossamarCli, AStartThatFailsExitsWithTheErrorsText) {
    // Listening and closing again yields a port that was free a moment ago, so a connection to it
    // should be refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    start({QStringLiteral("agent-1")}, {QStringLiteral("TAVRIN_VOSSAMAR_SOCKET_URL=") + address});
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(cli.readAllStandardError())
                    .startsWith(QStringLiteral("vossamar-cli: Connection failed: ")));

    // A plain ws address on a host that is not loopback is refused before any connection. The
    // whole of standard error is compared, so one extra log line would fail the test.
    start({QStringLiteral("agent-1")}, {QStringLiteral("TAVRIN_VOSSAMAR_SOCKET_URL=ws://agents.example")});
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(cli.readAllStandardError().toStdString(),
              "[com.vossamar.sdk:Vossamar] [Vossamar] "
              "[address=ws://agents.example/v1/agents/conversation?<private>] "
              "Refusing a conversation address that is neither wss nor loopback\n"
              "vossamar-cli: Authentication failed: Invalid conversation URL\n")
        << "the warning (the default level) and the error";

    // No arguments at all, so not even an agent id: exit code 2 sets wrong usage apart from the 1
    // of a start that failed.
    start({});
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(cli.exitCode(), 2);
}

} // namespace
