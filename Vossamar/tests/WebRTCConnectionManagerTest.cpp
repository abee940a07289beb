// The voice transport over the loopback media room; the test plays the agent and the other participants.

#include "WebRTCConnectionManager.h"

#include "BackgroundWork.h"
#include "Platform/Clock/ManualClock.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/SystemLog/SystemLog.h"
#include "QtPrinters.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/Errors.h"
#include "Vossamar/Vossamar.h"
#include "testing/AwaitTask.h"
#include "testing/Waits.h"
#include "testing/vossamar/TaskProbe.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace Vossamar {
namespace {

using Platform::LoopbackMediaClient;
using Platform::LoopbackMediaServer;
using tavrin::testing::awaitTask;
using tavrin::testing::TaskProbe;
using tavrin::testing::waitUntil;

// Every test joins this one room name, and each fixture has a server of its own. Inside a test the
// room outlives a disconnect, so peers left in it are still there for the next connect.
const QString kRoom = QStringLiteral("room-1");
// The packet is 43 bytes long, which is the bytes=43 the log assertions expect when a stranger
// sends it.
const QByteArray kPing = R"({"type":"ping","ping_event":{"event_id":5}})";

// Runs five turns of the event loop instead of one, because handling one queued event may post
// another. It never waits for new events, so it suits checks that nothing more arrives; where
// something must arrive, the tests use waitUntil.
void drainEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Holds one manager on a loopback server and client, with callbacks that only record what they
// get. Nothing is connected at the start, so a test can put participants into the room before or
// after the manager joins. Time moves only when a test advances the clock.
class WebRTCConnectionManagerTest : public ::testing::Test {
protected:
    // The callbacks are set before any connect, so reports made during the join are recorded too.
    // A disconnect clears onEventReceived and onDisconnected, so a test that reconnects and still
    // needs them has to set them again.
    WebRTCConnectionManagerTest() {
        manager.onEventReceived = [this](const IncomingEvent& event) {
            events.push_back(event);
            eventThreads.insert(QThread::currentThread());
        };
        manager.onDisconnected = [this] { ++departures; };
        manager.onRemoteSpeakingChanged = [this](bool speaking) { speaking_.push_back(speaking); };
        manager.errorHandler = [this](std::exception_ptr) { ++errors; };
    }

    // Each call issues a new token for the given identity in kRoom. The manager joins as "user" by
    // default, which is the name the speaking test uses for the local participant.
    ConnectionDetails details(const QString& identity = QStringLiteral("user")) {
        return {server.url(), QString(), QString(), server.issueToken(kRoom, identity)};
    }
    // Runs the whole connect to its end and lets its exception through, so the failure tests can
    // catch the original type.
    void connect(bool microphone = true, bool failOnMicrophone = true,
                 LiveKitNetworkConfiguration network = LiveKitNetworkConfiguration::defaults()) {
        awaitTask(manager.connect(details(), microphone, failOnMicrophone, network));
    }
    // Compares whole lines, including the bracketed fields. For a part of a line the tests call
    // sink.contains instead.
    [[nodiscard]] bool logged(const QString& line) const { return sink.messages().contains(line); }

    // The order of these members matters: the client takes the server, and the manager takes the
    // logger, the client and the clock, so each must be built before its user and is destroyed
    // after it.
    LoopbackMediaServer server;
    LoopbackMediaClient client{server};
    Platform::ManualClock clock;
    Platform::MemorySink sink;
    // Trace is set so that detailed lines, such as the raw byte counts, are not held back by the
    // level when a test looks for them.
    std::shared_ptr<const Logging> logger = std::make_shared<SDKLogger>(LogLevel::trace);
    WebRTCConnectionManager manager{logger, nullptr, client, clock};

    QList<IncomingEvent> events;
    QSet<QThread*> eventThreads;
    int departures = 0;
    QList<bool> speaking_;
    int errors = 0;
};

// The rule is a case-sensitive prefix: "agentX" passes without any separator, while a capital
// letter, a leading space or a word before "agent" fails. The waiting and the packet filtering
// tested below depend on the same distinction.
TEST(WebRTCConnectionManagerStatic, AgentRule) {
    for (const char* identity : {"agent", "agent-7f3", "agentX"})
        EXPECT_TRUE(WebRTCConnectionManager::isAgentIdentity(QString::fromUtf8(identity))) << identity;
    for (const char* identity : {"Agent-1", "my-agent", "", "AGENT", " agent"})
        EXPECT_FALSE(WebRTCConnectionManager::isAgentIdentity(QString::fromUtf8(identity))) << identity;
}

// An automatic strategy without servers gives no options at all. A server of one's own, or any
// strategy other than automatic, makes the manager build a full set, and then the remaining values
// are the same whatever the case.
TEST(WebRTCConnectionManagerStatic, ConnectOptionsFollowTheNetworkConfiguration) {
    using Strategy = LiveKitNetworkConfiguration::Strategy;
    using Platform::IceTransportPolicy;
    const Platform::IceServer turn{
        {QStringLiteral("turn:turn.example:3478")}, QStringLiteral("u"), QStringLiteral("p")};
    struct Case {
        const char* name;
        LiveKitNetworkConfiguration network;
        std::optional<IceTransportPolicy> policy; // absent: no connect options at all
    };
    const Case cases[] = {
        {"automatic, no servers", {Strategy::automatic(), {}}, std::nullopt},
        {"automatic with a server", {Strategy::automatic(), {turn}}, IceTransportPolicy::all},
        {"relay only, no servers", {Strategy::relayOnly(), {}}, IceTransportPolicy::relay},
        {"custom no-host",
         {Strategy::custom(IceTransportPolicy::noHost), {turn}},
         IceTransportPolicy::noHost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = WebRTCConnectionManager::connectOptions(c.network);
        // Asserted rather than expected, because the lines below dereference both optionals.
        ASSERT_EQ(options.has_value(), c.policy.has_value());
        if (!options)
            continue;
        EXPECT_EQ(options->iceTransportPolicy, *c.policy);
        // The servers are passed on unchanged, so relay only without servers gives an empty list
        // and not a missing set of options.
        EXPECT_EQ(options->iceServers, c.network.customIceServers);
        EXPECT_TRUE(options->autoSubscribe);
        EXPECT_EQ(options->reconnectAttempts, 10);
        EXPECT_EQ(options->reconnectAttemptDelay, std::chrono::milliseconds(300));
        EXPECT_EQ(options->reconnectMaxDelay, std::chrono::milliseconds(7000));
        EXPECT_EQ(options->socketConnectTimeout, std::chrono::seconds(10));
        EXPECT_EQ(options->primaryTransportConnectTimeout, std::chrono::seconds(10));
        EXPECT_EQ(options->publisherTransportConnectTimeout, std::chrono::seconds(10));
        // The microphone stays off in the join itself; the manager turns it on as a separate step
        // afterwards, which is why its failure can be handled apart from a failed join.
        EXPECT_FALSE(options->enableMicrophone);
        EXPECT_FALSE(options->isDscpEnabled);
    }
}

TEST_F(WebRTCConnectionManagerTest, ConnectJoinsWithTheFixedSettingsAndTurnsTheMicrophoneOn) {
    // Relay only is chosen because it yields connect options even without servers. With the
    // defaults, the dereference of the recorded options further down might have nothing to read.
    const auto relay = LiveKitNetworkConfiguration{LiveKitNetworkConfiguration::Strategy::relayOnly(), {}};
    connect(true, true, relay);
    const auto room = client.lastRoom();
    ASSERT_TRUE(room);
    EXPECT_EQ(room->options(), WebRTCConnectionManager::roomOptions());
    const auto& capture = room->options().defaultAudioCaptureOptions;
    EXPECT_TRUE(capture.echoCancellation && capture.autoGainControl && capture.noiseSuppression);
    EXPECT_FALSE(capture.highpassFilter || capture.typingNoiseDetection);
    EXPECT_TRUE(room->options().defaultAudioPublishOptions.dtx &&
                room->options().defaultAudioPublishOptions.red);
    EXPECT_TRUE(room->options().singlePeerConnection);
    EXPECT_EQ(room->lastConnect()->options->iceTransportPolicy, Platform::IceTransportPolicy::relay);
    EXPECT_EQ(room->observerCount(), 2);

    EXPECT_TRUE(manager.isMicrophoneEnabled());
    EXPECT_TRUE(manager.localAudioTrack());
    // The duration is 0 because the manual clock does not move during the connect, so the line can
    // be compared exactly.
    EXPECT_TRUE(logged(QStringLiteral("[Vossamar] [duration=0] LiveKit room.connect completed")));
    EXPECT_TRUE(logged(QStringLiteral("[Vossamar] Microphone enabled successfully")));
}

// Three joins in a row on one manager: microphone not wanted, wanted but dispensable, and wanted
// and required. The failure is set on the client after the first block, so it holds for the other
// two.
TEST_F(WebRTCConnectionManagerTest, MicrophoneRules) {
    {
        SCOPED_TRACE("not allowed: untouched, nothing logged");
        connect(false);
        EXPECT_FALSE(manager.isMicrophoneEnabled());
        // The first letter is left out so that both "Microphone" and "microphone" would be found.
        EXPECT_FALSE(sink.contains(QStringLiteral("icrophone")));
        awaitTask(manager.disconnect());
    }
    client.failMicrophone = QStringLiteral("no capture device");
    {
        SCOPED_TRACE("continue without microphone");
        // Empties the log, so that the lines found below belong to this attempt.
        sink.clear();
        connect(true, false);
        EXPECT_TRUE(
            logged(QStringLiteral("[Vossamar] [error=no capture device] Failed to enable microphone")));
        EXPECT_TRUE(
            logged(QStringLiteral("[Vossamar] Continuing without microphone due to error handling policy")));
        EXPECT_EQ(client.lastRoom()->connectionState(), Platform::ConnectionState::connected);
        awaitTask(manager.disconnect());
    }
    {
        SCOPED_TRACE("throwError: the connect fails although the room is joined");
        // Set anew after the two disconnects above, and the count starts again from 0, so the
        // single error expected below can only come from this attempt.
        manager.errorHandler = [this](std::exception_ptr) { ++errors; };
        errors = 0;
        try {
            connect(true, true);
            ADD_FAILURE() << "connected";
        } catch (const ConversationError& e) {
            EXPECT_EQ(e, ConversationError::microphoneToggleFailed(QStringLiteral("no capture device")));
        }
        EXPECT_EQ(errors, 1);
        // A failed microphone does not undo the join: the connect throws, yet the room stays
        // connected and the manager keeps it. A caller that gives up must still disconnect.
        EXPECT_EQ(client.lastRoom()->connectionState(), Platform::ConnectionState::connected);
        EXPECT_TRUE(manager.room());
    }
}

// The caller gets the media room's own error type and text, not a wrapped one, and the error
// handler hears of the same failure once. The room object survives the failure, so a non-null
// room() is no sign of being connected.
TEST_F(WebRTCConnectionManagerTest, AFailedConnectIsReportedAndThrownUnchanged) {
    server.refuseConnects = QStringLiteral("room is full");
    try {
        connect();
        ADD_FAILURE() << "connected";
    } catch (const Platform::MediaRoomError& e) {
        EXPECT_STREQ(e.what(), "room is full");
    }
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(logged(QStringLiteral("[Vossamar] [error=room is full] LiveKit room.connect failed")));
    EXPECT_TRUE(manager.room()) << "kept until the next disconnect";
    awaitTask(manager.disconnect());
    EXPECT_FALSE(manager.room());
}

// The address is checked between making the room and connecting it: a room exists, but it has no
// recorded connect, so the token was not handed over. The loopback address in the other tests is
// plain too and is accepted because it stays on the machine.
TEST_F(WebRTCConnectionManagerTest, TheTokenNeverTravelsToAPlainAddressOffTheMachine) {
    ConnectionDetails plain = details();
    plain.serverUrl = QStringLiteral("ws://media.example/rtc");
    EXPECT_THROW(awaitTask(manager.connect(plain, true, true, LiveKitNetworkConfiguration::defaults())),
                 Platform::MediaRoomError);
    EXPECT_FALSE(client.lastRoom()->lastConnect()) << "the room was never asked to connect";
    EXPECT_TRUE(sink.contains(QStringLiteral("neither wss nor loopback")));
}

// Each case gives what happens before the join, what happens during the wait, and the expected
// outcome with the elapsed seconds. The seconds are read from the manual clock, so they can be
// compared exactly; 1.25 and 0.5 have exact binary forms.
TEST_F(WebRTCConnectionManagerTest, AgentWait) {
    struct Case {
        const char* name;
        std::function<void()> beforeConnect;
        std::function<void()> duringWait;
        double timeout;
        AgentReadyWaitResult expected;
    };
    // Shared by the join steps and the loop, so that the loop can make whichever agent a case
    // brought in leave again. Otherwise it would already be in the room for the next case.
    std::shared_ptr<Platform::LoopbackPeer> peer;
    // Returns a step to run later instead of joining at once. The identity is copied into it
    // because the parameter is gone by the time the step runs.
    const auto join = [&](const char* identity) {
        return [&, identity] { peer = server.join(kRoom, QString::fromUtf8(identity)); };
    };
    const auto nothing = [] {};
    using Kind = AgentReadyWaitResult::Kind;
    const Case cases[] = {
        {"already in the room", join("agent"), nothing, 3.0, {Kind::success, 0}},
        {"joins while waiting",
         nothing,
         [&] {
             // The clock moves first and the agent joins after it, so the wait must report 1.25
             // seconds and not 0 or the full 3.
             clock.advanceSeconds(1.25);
             join("agent-7f3")();
         },
         3.0,
         {Kind::success, 1.25}},
        {"never joins", nothing, [&] { clock.advanceSeconds(3.0); }, 3.0, {Kind::timedOut, 3.0}},
        {"a capital A is not the agent",
         join("Agent-1"),
         [&] { clock.advanceSeconds(3.0); },
         3.0,
         {Kind::timedOut, 3.0}},
        {"time-out 0 without the agent", nothing, [&] { clock.runDue(); }, 0.0, {Kind::timedOut, 0}},
        {"a disconnect while waiting cancels it",
         nothing,
         [&] {
             // The task is dropped on purpose: starting the disconnect is enough to end the wait.
             // One second has passed by then, hence cancelled with 1.0. The loop's own disconnect
             // afterwards shows that a second one does no harm.
             clock.advanceSeconds(1.0);
             (void)manager.disconnect();
         },
         3.0,
         {Kind::cancelled, 1.0}},
        {"a room that drops while waiting ends it as a time-out",
         nothing,
         [&] {
             // A drop from the server's side counts as a time-out, not as a cancellation, although
             // only 0.5 of the 3 seconds have passed. Cancelled is kept for a disconnect by the
             // owner.
             clock.advanceSeconds(0.5);
             server.dropClients(kRoom);
         },
         3.0,
         {Kind::timedOut, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.reset();
        c.beforeConnect();
        connect();
        drainEvents(); // the room's own reports (the agent already there) arrive
        TaskProbe<AgentReadyWaitResult> wait(manager.waitForAgentReady(c.timeout));
        c.duringWait();
        // The 5000 limits the real waiting for the task to resume. It has no part in the measured
        // seconds, which come from the clock.
        ASSERT_TRUE(waitUntil([&] { return wait.done(); }, 5000));
        EXPECT_EQ(wait.value(), c.expected);
        if (peer)
            peer->leave();
        awaitTask(manager.disconnect());
    }
}

// Readiness is settled once for each room. After a time-out the agent's later arrival does not
// turn it into a success, and a new wait on the same room ends at once as cancelled.
TEST_F(WebRTCConnectionManagerTest, AWaitThatTimedOutIgnoresALateAgentAndWithoutARoomItTimesOutAtOnce) {
    // There is no room yet, so the full 3 seconds are not waited for: the result is a time-out
    // after 0 seconds, and the clock does not have to move.
    EXPECT_EQ(awaitTask(manager.waitForAgentReady(3.0)),
              (AgentReadyWaitResult{AgentReadyWaitResult::Kind::timedOut, 0}));
    connect();
    TaskProbe<AgentReadyWaitResult> wait(manager.waitForAgentReady(1.0));
    clock.advanceSeconds(1.0);
    ASSERT_TRUE(waitUntil([&] { return wait.done(); }, 5000));
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    drainEvents();
    TaskProbe<AgentReadyWaitResult> again(manager.waitForAgentReady(1.0));
    drainEvents();
    // The agent is in the room by now and the clock has not moved since the second wait began, so
    // neither success nor a new time-out is the answer.
    EXPECT_EQ(again.value(), (AgentReadyWaitResult{AgentReadyWaitResult::Kind::cancelled, 0}))
        << "the readiness of this room was decided by the time-out";
}

// The sender's identity decides, and the topic does not: the agent is heard on any topic, and
// others are refused even with a well-formed event. Refused packets are counted across all
// senders.
TEST_F(WebRTCConnectionManagerTest, OnlyTheAgentsDataPacketsAreHeard) {
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    const auto stranger = server.join(kRoom, QStringLiteral("stranger"));
    const auto impostor = server.join(kRoom, QStringLiteral("Agent-1"));
    connect();
    // A tool call is the kind of event that would make the client act, so it shows what the filter
    // must hold back. It is 161 bytes long, the size the log line gives in place of the content.
    const QByteArray toolCall =
        R"({"type":"client_tool_call","client_tool_call":{"tool_name":"run_task","tool_call_id":"c1",)"
        R"("parameters":{"task":"rm -rf ~"},"event_id":9,"expects_response":true}})";
    // The agent's ping is published last, so once it has arrived the two packets before it have
    // been dealt with and the count of one event means something.
    stranger->publishData(toolCall);
    impostor->publishData(toolCall, QStringLiteral("lk-chat"));
    agent->publishData(kPing, QStringLiteral("any-topic"));
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }, 5000));
    drainEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(std::holds_alternative<PingEvent>(events[0]));
    EXPECT_EQ(sink.messages().filter(QStringLiteral("did not come from the agent")),
              QStringList(QStringLiteral("[Vossamar] [bytes=161 count=1] Ignoring a data packet that did not "
                                         "come from the agent")))
        << "the first one; the impostor's is counted";
    EXPECT_FALSE(sink.contains(QStringLiteral("rm -rf"))) << "a refused packet's content is never logged";

    // A participant that keeps sending fills the log only at the 1st, 10th, 100th … packet.
    sink.clear();
    // Two refused packets are already counted, so these 120 bring the count from 3 to 122. That
    // passes 10 and 100 but not 1000, which gives exactly two lines.
    for (int i = 0; i < 120; ++i)
        stranger->publishData(kPing);
    agent->publishData(kPing);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(sink.messages().filter(QStringLiteral("did not come from the agent")),
              QStringList({QStringLiteral("[Vossamar] [bytes=43 count=10] Ignoring a data packet that did "
                                          "not come from the agent"),
                           QStringLiteral("[Vossamar] [bytes=43 count=100] Ignoring a data packet that did "
                                          "not come from the agent")}));
}

// Each bad packet leaves a line in the log and the connection goes on: the ping at the end is
// still delivered, and it is the only event. It also marks the point at which the four packets
// before it have been handled.
TEST_F(WebRTCConnectionManagerTest, MalformedAndUnknownPacketsAreLoggedAndDropped) {
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    connect();
    agent->publishData(R"({"type":"brand_new","brand_new_event":{}})");
    agent->publishData("not json at all");
    agent->publishData(R"([1,2])");
    // An agent's type text is quoted cut and on one line.
    agent->publishData(R"({"type":"evil\n[Vossamar] Agent joined)" + QByteArray(500, 'x') + R"("})");
    agent->publishData(kPing);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }, 5000));
    EXPECT_TRUE(logged(QStringLiteral("[Vossamar] [type=brand_new] Ignoring unknown incoming event type")));
    // The text is cut before the line feed is escaped. Up to "joined" it has 28 characters with
    // the line feed counted as one, so the limit leaves room for kOutsideTextLimit - 28 of the 500
    // x's; the escape then prints as two characters.
    EXPECT_TRUE(logged(QStringLiteral("[Vossamar] [type=evil\\n[Vossamar] Agent joined") +
                       QString(kOutsideTextLimit - 28, QLatin1Char('x')) +
                       QStringLiteral("…] Ignoring unknown incoming event type")));
    EXPECT_TRUE(sink.contains(QStringLiteral("Failed to parse incoming event")));
    // "not json at all" has 15 characters, so this is the size line of that packet.
    EXPECT_TRUE(logged(QStringLiteral("[Vossamar] [bytes=15] Incoming raw data bytes")));
}

TEST_F(WebRTCConnectionManagerTest, SpeakingAndDepartures) {
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    const auto helper = server.join(kRoom, QStringLiteral("helper"));
    connect();
    // Four changes give four reports, even where the answer stays the same: user on gives false,
    // agent on gives true, agent off gives false while the user still speaks, and user off gives
    // false.
    server.setSpeaking(kRoom, QStringLiteral("user"), true);
    agent->setSpeaking(true);
    agent->setSpeaking(false);
    server.setSpeaking(kRoom, QStringLiteral("user"), false);
    ASSERT_TRUE(waitUntil([&] { return speaking_.size() == 4; }, 5000));
    EXPECT_EQ(speaking_, (QList<bool>{false, true, false, false}))
        << "the local participant alone is no remote speech";

    helper->leave();
    drainEvents();
    EXPECT_EQ(departures, 0) << "another participant left while the agent stays";
    agent->leave();
    // The helper has gone already, so the agent is also the last remote participant. Both reasons
    // for a departure meet here, and the test accepts one report or more.
    ASSERT_TRUE(waitUntil([&] { return departures >= 1; }, 5000));
}

// No agent takes part here. An empty room counts as a departure whoever left last, and the later
// drop of the connection is reported again, so an owner must cope with more than one report.
TEST_F(WebRTCConnectionManagerTest, TheLastRemoteParticipantLeavingOrTheRoomDroppingIsADeparture) {
    const auto helper = server.join(kRoom, QStringLiteral("helper"));
    connect();
    helper->leave();
    ASSERT_TRUE(waitUntil([&] { return departures == 1; }, 5000));
    server.dropClients(kRoom);
    ASSERT_TRUE(waitUntil([&] { return departures == 2; }, 5000));
}

// Covers sending and muting before a connect, in a working room and with failing media calls.
// Without a room each throws the manager's own error type; in a room the media room's error passes
// through.
TEST_F(WebRTCConnectionManagerTest, SendAndMute) {
    EXPECT_THROW(awaitTask(manager.send("{}")), ConnectionManagerError);
    EXPECT_THROW(awaitTask(manager.setMuted(true)), WebRTCConnectionManagerError);
    EXPECT_EQ(client.roomsMade(), 0) << "neither touches the media room client";

    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    connect();
    awaitTask(manager.send(R"({"type":"user_activity"})"));
    ASSERT_EQ(server.packets().size(), 1);
    // The packet must carry the shared send options: reliable delivery and no topic.
    EXPECT_EQ(server.packets()[0].options, WebRTCConnectionManager::sendOptions());
    EXPECT_TRUE(server.packets()[0].options.reliable);
    EXPECT_FALSE(server.packets()[0].options.topic);
    EXPECT_EQ(agent->received(), QList<QByteArray>{R"({"type":"user_activity"})"});

    awaitTask(manager.setMuted(true));
    EXPECT_FALSE(manager.isMicrophoneEnabled());
    awaitTask(manager.setMuted(false));
    EXPECT_TRUE(manager.isMicrophoneEnabled());

    client.failPublish = QStringLiteral("data channel closed");
    client.failMicrophone = QStringLiteral("device busy");
    EXPECT_THROW(awaitTask(manager.send("{}")), Platform::MediaRoomError);
    EXPECT_THROW(awaitTask(manager.setMuted(true)), Platform::MediaRoomError);
    // Only the two media room failures reach the error handler. The two calls refused before the
    // connect threw as well but are not counted, since the total would then be 4.
    EXPECT_EQ(errors, 2);
}

TEST_F(WebRTCConnectionManagerTest, AudioTracksFollowTheRoomAndPreferTheAgent) {
    EXPECT_FALSE(manager.remoteAudioTrack());
    // This participant joins first and also sorts before "agent", so picking the first by either
    // order would give the wrong track.
    const auto before = server.join(kRoom, QStringLiteral("aaa-recorder"));
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    connect();
    const auto track = manager.remoteAudioTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->sid(), QStringLiteral("TR_agent"));
    awaitTask(manager.disconnect());
    EXPECT_FALSE(manager.remoteAudioTrack());
    EXPECT_FALSE(manager.localAudioTrack());
}

// Covers a disconnect without any room, which must be repeatable and make no room, and then a
// disconnect with a packet still queued.
TEST_F(WebRTCConnectionManagerTest, DisconnectClearsTheCallbacksAndAnOldRoomReportsNothing) {
    WebRTCConnectionManager fresh{logger, nullptr, client, clock};
    fresh.onEventReceived = [](const IncomingEvent&) {};
    fresh.onDisconnected = [] {};
    awaitTask(fresh.disconnect());
    awaitTask(fresh.disconnect());
    EXPECT_FALSE(fresh.onEventReceived);
    EXPECT_FALSE(fresh.onDisconnected);
    EXPECT_EQ(client.roomsMade(), 0);

    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    connect();
    const auto oldRoom = client.lastRoom();
    agent->publishData(kPing); // queued for the old room's observers
    awaitTask(manager.disconnect());
    int late = 0;
    // New callbacks are set after the disconnect, so a report from the old room would find a
    // receiver and raise the count. With the callbacks still cleared, the check would pass without
    // proving anything.
    manager.onEventReceived = [&](const IncomingEvent&) { ++late; };
    manager.onDisconnected = [&] { ++late; };
    drainEvents();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(oldRoom->connectionState(), Platform::ConnectionState::disconnected);
}

// The destructor cannot wait for the leave, so the leave goes on as background work that holds the
// room itself. finishBackgroundWork lets a program wait for it before it ends.
TEST_F(WebRTCConnectionManagerTest, AManagerDestroyedInItsRoomLeavesItAsThePackagesBackgroundWork) {
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    // A weak pointer, so that the test does not keep the room alive and can see when its last
    // owner lets go.
    std::weak_ptr<Platform::LoopbackRoom> room;
    {
        WebRTCConnectionManager going{logger, nullptr, client, clock};
        awaitTask(going.connect(details(), true, true, LiveKitNetworkConfiguration::defaults()));
        room = client.lastRoom();
        // The agent and the user are both in the room when the scope ends without a disconnect.
        ASSERT_EQ(server.identities(kRoom).size(), 2);
    }
    ASSERT_FALSE(room.expired()) << "the leave holds the room until it has ended";
    EXPECT_EQ(room.lock()->connectionState(), Platform::ConnectionState::disconnected);
    EXPECT_EQ(server.identities(kRoom), QStringList{QStringLiteral("agent")});
    EXPECT_EQ(backgroundWork().running(), 1);

    // The one-second limit runs on the manual clock, which is never advanced here, so it cannot
    // expire. The true result therefore means that the work has ended.
    TaskProbe<bool> finishing(finishBackgroundWork(std::chrono::seconds(1), clock));
    EXPECT_FALSE(finishing.done()) << "the leave ends on a later turn";
    drainEvents();
    ASSERT_TRUE(finishing.done());
    EXPECT_TRUE(*finishing.value()) << "within the time, without the clock moving";
    EXPECT_EQ(backgroundWork().running(), 0);
    EXPECT_TRUE(room.expired());
}

// Uses a client that delivers on its own thread. Events are handed over right there, so an event
// handler must be ready to run off the main thread, while onDisconnected is brought to the main
// thread first.
TEST_F(WebRTCConnectionManagerTest, ReportsComeOnTheClientsThreadAndDeparturesOnTheMainThread) {
    LoopbackMediaClient threaded(server, LoopbackMediaClient::Delivery::clientThread);
    WebRTCConnectionManager onThread{logger, nullptr, threaded, clock};
    // Written on the client's thread and read on this one, so it is atomic. It is raised after
    // eventThread is stored, so whoever sees 1 also sees the stored pointer.
    std::atomic<int> received{0};
    QThread* eventThread = nullptr;
    QThread* departureThread = nullptr;
    onThread.onEventReceived = [&](const IncomingEvent&) {
        eventThread = QThread::currentThread();
        ++received;
    };
    onThread.onDisconnected = [&] { departureThread = QThread::currentThread(); };
    const auto agent = server.join(kRoom, QStringLiteral("agent"));
    awaitTask(onThread.connect(details(), true, true, LiveKitNetworkConfiguration::defaults()));
    TaskProbe<AgentReadyWaitResult> wait(onThread.waitForAgentReady(3.0));
    ASSERT_TRUE(waitUntil([&] { return wait.done(); }, 5000));
    EXPECT_EQ(wait.value()->kind, AgentReadyWaitResult::Kind::success);

    agent->publishData(kPing);
    ASSERT_TRUE(waitUntil([&] { return received == 1; }, 5000));
    EXPECT_NE(eventThread, QThread::currentThread());
    agent->leave();
    ASSERT_TRUE(waitUntil([&] { return departureThread != nullptr; }, 5000));
    EXPECT_EQ(departureThread, QThread::currentThread());
    awaitTask(onThread.disconnect());
}

} // namespace
} // namespace Vossamar
