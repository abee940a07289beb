// The package's start operations and whole conversations over real sockets: text conversations over the
// stand-in's web socket, voice conversations over the loopback room with the stand-in's agent. The
// service addresses come from the settings (pointed at the stand-in); time is a manual clock.

#include "Dependencies.h"
#include "Platform/Clock/ManualClock.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/SystemLog/SystemLog.h"
#include "QtPrinters.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/Vossamar.h"
#include "testing/AwaitTask.h"
#include "testing/HostedAgentStandIn.h"
#include "testing/Waits.h"
#include "testing/vossamar/TaskProbe.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace Vossamar {
namespace {

using State = ConversationStartupState;
using tavrin::testing::awaitTask;
using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::StandInAgent;
using tavrin::testing::TaskProbe;
using tavrin::testing::waitUntil;

// The message expected when a text-only start is given a room token, whether directly or through a
// provider.
const QString kPrivate =
    QStringLiteral("Text-only conversations require a public agent ID or signed WebSocket URL.");

class EntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, but TearDown still runs, so the resets
        // there have to work on a half-prepared fixture.
        ASSERT_TRUE(standIn.listen());
        addresses = standIn.useAsServiceAddresses();
        // The shared clock and media client are plain pointers to members of this fixture, so
        // TearDown has to take them back before the members are destroyed.
        Platform::Clock::setShared(&clock);
        Platform::MediaRoomClient::setShared(&client);
        client.loopbackAudioManager().setDevices({{QStringLiteral("mic"), QStringLiteral("Mic"), true}},
                                                 QStringLiteral("mic"), QStringLiteral("mic"));
    }
    void TearDown() override {
        // The conversation goes first, while the clock and media client it was started with are
        // still installed. The settings come last, so that a test which calls configure() leaves
        // nothing behind for the next one.
        conversation.reset();
        Platform::MediaRoomClient::setShared(nullptr);
        Platform::Clock::setShared(nullptr);
        configure(Configuration::defaults());
    }

    static ConversationConfig textOnly() {
        return ConversationConfig{.conversationOverrides = ConversationOverrides{.textOnly = true}};
    }
    // Records every startup state; runs `whileWaiting` once the start reaches `waitAt` (by default, once
    // it waits for the agent).
    ConversationConfig observed(ConversationConfig config = {}) {
        // The callback reads waitAt and whileWaiting at each state change, not when observed() is
        // called, so a test may set them afterwards as long as the start has not yet reached that
        // state. A handler already in the given config is replaced.
        config.onStartupStateChange = [this](const State& state) {
            states.push_back(state);
            // The action is queued rather than called, so it runs from the event loop after this
            // callback has returned. A test can therefore end the conversation or join the agent
            // without re-entering the start in the middle of its own state change.
            if (state.kind == waitAt && whileWaiting)
                QMetaObject::invokeMethod(QCoreApplication::instance(), whileWaiting, Qt::QueuedConnection);
        };
        return config;
    }
    // Runs a start that is expected to throw. When it does, the assignment never happens and the
    // conversation member keeps its earlier value, which is how a test can check that nothing was
    // returned.
    ConversationError startError(QCoro::Task<std::unique_ptr<Conversation>> start) {
        try {
            conversation = awaitTask(std::move(start));
        } catch (const ConversationError& e) {
            return e;
        }
        // An unexpected success fails the test without stopping it. The conversation stays in the
        // fixture for TearDown to drop, and the value below only satisfies the return type.
        ADD_FAILURE() << "the start succeeded";
        return ConversationError::notConnected();
    }
    [[nodiscard]] QJsonObject initiation() {
        // The wait is a non-fatal check, since a fatal one cannot be used in a function that
        // returns a value. If no event came, value(0) gives an empty object instead of reading
        // past the end of the list.
        EXPECT_TRUE(
            standIn.agent().waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1));
        return standIn.agent().clientEvents(QStringLiteral("conversation_initiation_client_data")).value(0);
    }

    HostedAgentStandIn standIn;
    std::unique_ptr<HostedAgentStandIn::Addresses> addresses;
    Platform::LoopbackMediaClient client{standIn.mediaServer()};
    Platform::ManualClock clock;
    // Two tests search the collected log lines to show that a start ended by the user leaves no
    // "Agent not ready" line.
    Platform::MemorySink sink;
    std::unique_ptr<Conversation> conversation;
    QList<State> states;
    // Empty unless a test sets it, and observed() then posts nothing. Tests capture their locals
    // by reference, so the action has to run before the test body returns.
    std::function<void()> whileWaiting;
    State::Kind waitAt = State::Kind::waitingForAgent;
};

TEST_F(EntryPointsTest, ATextConversationEndToEnd) {
    QList<DisconnectionReason> disconnects;
    conversation =
        awaitTask(startConversationWithAgentId(QStringLiteral("a1"), observed(textOnly()), {},
                                               [&](DisconnectionReason r) { disconnects.push_back(r); }));
    ASSERT_TRUE(conversation->state().isActive());
    EXPECT_EQ(conversation->state().callInfo.agentId, QStringLiteral("a1"));
    // A text start opens with connectingRoom. It has no resolvingToken step before it, unlike the
    // voice start in the next test.
    EXPECT_EQ(states.first(), State::connectingRoom());
    EXPECT_EQ(states.last().kind, State::Kind::active);
    StandInAgent& agent = standIn.agent();
    EXPECT_EQ(agent.channel(), StandInAgent::Channel::webSocket);
    EXPECT_TRUE(initiation()
                    .value(QStringLiteral("conversation_config_override"))
                    .toObject()
                    .value(QStringLiteral("conversation"))
                    .toObject()
                    .value(QStringLiteral("text_only"))
                    .toBool());
    EXPECT_TRUE(agent.initiationCameFirst());
    // The metadata is a message from the agent and may arrive after the start has returned, so it
    // is waited for instead of checked at once.
    ASSERT_TRUE(waitUntil([&] { return conversation->conversationMetadata().has_value(); }, 5000));

    agent.sendPing(40);
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("pong"), 1));
    // The pong has to carry the id of the ping it answers. lastEventId() still names that ping
    // because the test has the agent send nothing in between.
    EXPECT_EQ(agent.clientEvents(QStringLiteral("pong"))[0].value(QStringLiteral("event_id")).toInt(),
              agent.lastEventId());

    agent.sendClientToolCall(QStringLiteral("open_book"), QStringLiteral("call-1"),
                             {{QStringLiteral("page"), 3}}, true);
    ASSERT_TRUE(waitUntil([&] { return conversation->pendingToolCalls().size() == 1; }, 5000));
    awaitTask(conversation->sendToolResult(QStringLiteral("call-1"), QStringLiteral("Opened")));
    // The call has left the pending list by the time sendToolResult completes, so no wait is
    // needed here. The agent's side does need one, because the result still has to cross a real
    // socket.
    EXPECT_TRUE(conversation->pendingToolCalls().isEmpty());
    ASSERT_TRUE(agent.waitForClientEvents(QStringLiteral("client_tool_result"), 1));
    const QJsonObject result = agent.clientEvents(QStringLiteral("client_tool_result"))[0];
    EXPECT_EQ(result.value(QStringLiteral("tool_call_id")).toString(), QStringLiteral("call-1"));
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("Opened"));

    awaitTask(conversation->sendMessage(QStringLiteral("hello")));
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 2; }, 5000));
    EXPECT_EQ(conversation->messages()[1].content, QStringLiteral("You said: hello"));

    standIn.webSocket().close(QWebSocketProtocol::CloseCodeNormal, QString(), standIn.connectionOf(agent));
    ASSERT_TRUE(
        waitUntil([&] { return conversation->state().kind == ConversationState::Kind::ended; }, 5000));
    EXPECT_EQ(conversation->state().endReason, EndReason::remoteDisconnected);
    // One more turn of the event loop lets a late second report arrive before the list is
    // compared, so a close that was handled twice would show up as two entries.
    QCoreApplication::processEvents();
    EXPECT_EQ(disconnects, QList<DisconnectionReason>{DisconnectionReason::agent})
        << "the close is handled once";
    // The ended conversation can still be asked for its state, but sending has to throw. The
    // failure line inside the try block catches a send that quietly succeeds.
    try {
        awaitTask(conversation->sendMessage(QStringLiteral("anyone?")));
        ADD_FAILURE() << "sent after the end";
    } catch (const ConversationError& e) {
        EXPECT_EQ(e, ConversationError::notConnected());
    }
}

TEST_F(EntryPointsTest, AVoiceConversationEndToEnd) {
    int ready = 0;
    QList<DisconnectionReason> disconnects;
    conversation = awaitTask(startConversationWithAgentId(
        QStringLiteral("a1"), observed(), [&] { ++ready; },
        [&](DisconnectionReason r) { disconnects.push_back(r); }));
    ASSERT_TRUE(conversation->state().isActive());
    EXPECT_EQ(ready, 1);
    // The whole sequence is compared, so an extra, missing or reordered state fails. The wait
    // limit is 3.0 seconds, the agent is ready after 0.0 because nobody moves the manual clock,
    // and the first initiation attempt is enough.
    EXPECT_EQ(states,
              (QList<State>{State::resolvingToken(), State::connectingRoom(), State::waitingForAgent(3.0),
                            State::agentReady({0.0, false, false}), State::sendingConversationInit(1),
                            State::active(CallInfo{QStringLiteral("a1")}, *conversation->startupMetrics())}));
    EXPECT_EQ(conversation->startupMetrics()->conversationInitAttempts, 1);
    EXPECT_FALSE(conversation->isMuted());
    EXPECT_TRUE(conversation->remoteAudioTrack());

    StandInAgent& agent = standIn.agent();
    EXPECT_EQ(agent.channel(), StandInAgent::Channel::mediaRoom);
    EXPECT_TRUE(initiation().contains(QStringLiteral("source_info")));
    agent.sendAgentResponse(QStringLiteral("Hi there"));
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 1; }, 5000));

    // Someone else in the room cannot call the client's tools.
    const auto stranger = standIn.mediaServer().join(standIn.rooms().last(), QStringLiteral("guest"));
    // This call is well formed and differs from a real one only in its sender. It goes out before
    // the agent's own call, so if it were accepted, the pending list would hold two calls or start
    // with id "x" instead of "call-1".
    stranger->publishData(
        R"({"type":"client_tool_call","client_tool_call":{"tool_name":"run_task","tool_call_id":"x",)"
        R"("parameters":{},"event_id":1,"expects_response":true}})");
    agent.sendClientToolCall(QStringLiteral("open_book"), QStringLiteral("call-1"), {}, false);
    ASSERT_TRUE(waitUntil([&] { return conversation->pendingToolCalls().size() == 1; }, 5000));
    EXPECT_EQ(conversation->pendingToolCalls()[0].toolCallId, QStringLiteral("call-1"));

    // Only the agent leaves, while the room itself stays up. That alone has to end the
    // conversation, with the same reasons as a closed web socket, and take the remote audio track
    // away.
    standIn.agentPeer()->leave();
    ASSERT_TRUE(
        waitUntil([&] { return conversation->state().kind == ConversationState::Kind::ended; }, 5000));
    EXPECT_EQ(conversation->state().endReason, EndReason::remoteDisconnected);
    QCoreApplication::processEvents();
    EXPECT_EQ(disconnects, QList<DisconnectionReason>{DisconnectionReason::agent});
    EXPECT_FALSE(conversation->remoteAudioTrack());
}

TEST_F(EntryPointsTest, AVoiceConversationWhoseAgentJoinsLate) {
    standIn.agentJoin = HostedAgentStandIn::AgentJoin::manually;
    // The clock moves before the agent joins, so the measured wait is 2.5 seconds, still below the
    // limit of 3.0. In the opposite order the agent could be found ready at 0.0.
    whileWaiting = [this] {
        clock.advanceSeconds(2.5);
        standIn.joinAgent();
    };
    conversation = awaitTask(startConversationWithAgentId(QStringLiteral("a1"), observed()));
    // Index 3 follows resolvingToken, connectingRoom and waitingForAgent. value() gives a default
    // state if the list is shorter, so a failed start shows as a mismatch.
    EXPECT_EQ(states.value(3), State::agentReady({2.5, false, false}));
    EXPECT_EQ(conversation->startupMetrics()->agentReady, 2.5);
    // The total equals the agent's wait because no other step of the start moves the manual clock.
    EXPECT_EQ(conversation->startupMetrics()->total, 2.5);
}

TEST_F(EntryPointsTest, AVoiceConversationWhoseAgentNeverJoins) {
    standIn.agentJoin = HostedAgentStandIn::AgentJoin::manually;
    // Moving the clock by exactly the 3.0 seconds of the limit is enough to end the wait, so the
    // time-out costs no real time.
    whileWaiting = [this] { clock.advanceSeconds(3.0); };
    int errors = 0;
    ConversationConfig config = observed();
    config.onError = [&](const ConversationError&) { ++errors; };
    EXPECT_EQ(startError(startConversationWithAgentId(QStringLiteral("a1"), config)),
              ConversationError::agentTimeout());
    EXPECT_FALSE(conversation) << "a failed start returns no conversation";
    EXPECT_EQ(states.last().kind, State::Kind::failed);
    EXPECT_EQ(states.last().failure, ConversationStartupFailure::agentTimeout());
    // The failure reaches the caller twice, thrown from the start and passed to onError, but
    // onError hears it only once.
    EXPECT_EQ(errors, 1);
}

TEST_F(EntryPointsTest, AHangUpWhileWaitingForTheAgentCancelsTheStart) {
    standIn.agentJoin = HostedAgentStandIn::AgentJoin::manually;
    ConversationConfig config = observed();
    int errors = 0;
    config.onError = [&](const ConversationError&) { ++errors; };
    const ConversationOptions options = config.toOptions();
    // The conversation is made directly instead of through a start operation, because a failed
    // start operation returns nothing and the test needs the object afterwards to read its final
    // state.
    Conversation call(std::make_unique<Dependencies>(), options);
    // QCoro tasks begin to run when they are called, so the hang-up goes ahead although its task
    // is dropped. The action refers to the local conversation, which outlives the wait below.
    whileWaiting = [&] { (void)call.endConversation(); };
    TaskProbe<void> start(call.startConversation(
        VossamarConfiguration::fromPublicAgentId(QStringLiteral("a1"), QStringLiteral("user")), options));
    ASSERT_TRUE(waitUntil([&] { return start.done(); }, 5000));
    // The error type is what tells the two outcomes apart. A hang-up gives CancellationError,
    // while an agent that stays away gives a ConversationError.
    EXPECT_TRUE(start.error<CancellationError>()) << "a hang-up is not an agent time-out";
    EXPECT_EQ(call.state(), ConversationState::ended(EndReason::userEnded));
    EXPECT_EQ(errors, 0);
    EXPECT_FALSE(sink.contains(QStringLiteral("Agent not ready")));
}

// The caller of a start operation can end the start through the conversation it is offered, wherever
// the start waits (for its token, held by the service; for an agent that does not come): the wait ends
// at once (no time passes), the operation fails with CancellationError and drops the conversation, and
// nobody hears of an error.
TEST_F(EntryPointsTest, TheCallerEndsAStartThroughTheConversationItIsOffered) {
    standIn.agentJoin = HostedAgentStandIn::AgentJoin::manually;
    for (const State::Kind at : {State::Kind::resolvingToken, State::Kind::waitingForAgent}) {
        SCOPED_TRACE(static_cast<int>(at));
        // The end is requested as soon as this state is published, so each round interrupts a
        // different wait.
        waitAt = at;
        // A held reply keeps the token request open and the start stuck in resolvingToken. The
        // second round resets it so that the start gets its token and goes on to wait for the
        // agent.
        if (at == State::Kind::resolvingToken)
            standIn.tokenReply = tavrin::testing::HttpReply{.hold = true};
        else
            standIn.tokenReply.reset();
        // The list belongs to the fixture and would otherwise still hold the first round's states.
        states.clear();
        ConversationConfig config = observed();
        int errors = 0;
        config.onError = [&](const ConversationError&) { ++errors; };
        // A QPointer becomes null when the conversation is deleted. It lets the test see that the
        // start has dropped its conversation without keeping that conversation alive.
        QPointer<Conversation> offered;
        std::optional<ConversationState> stateWhenOffered;
        config.onConversationCreated = [&](Conversation& made) {
            offered = &made;
            stateWhenOffered = made.state();
        };
        // The probe can only be made once endConversation() is called, so it starts out empty. It
        // is declared outside the action so that the ending can still be followed after the action
        // has returned.
        std::optional<TaskProbe<void>> ending;
        whileWaiting = [&] { ending.emplace(offered->endConversation()); };
        const Platform::TimePoint before = clock.now();

        const TaskProbe<std::unique_ptr<Conversation>> start(
            startConversationWithAgentId(QStringLiteral("a1"), config));
        // No event loop has run since the start was called, so the offer has to be made within
        // that call, before the start first gives up control.
        ASSERT_TRUE(offered);
        EXPECT_EQ(stateWhenOffered, ConversationState::connecting()) << "offered once its start has begun";
        ASSERT_TRUE(waitUntil([&] { return start.done(); }, 5000));
        EXPECT_TRUE(start.error<CancellationError>());
        EXPECT_FALSE(offered) << "the ended start drops its conversation";
        EXPECT_EQ(clock.now(), before);
        EXPECT_EQ(errors, 0);
        // The last state is still the one in which the start was interrupted, so a cancelled start
        // does not publish a failed state.
        EXPECT_EQ(states.last().kind, at) << "nothing published after the end";
        EXPECT_FALSE(sink.contains(QStringLiteral("Agent not ready")));
        ASSERT_TRUE(ending);
        // The ending has to complete too, even though its conversation has already been dropped.
        EXPECT_TRUE(waitUntil([&] { return ending->done(); }, 5000));
    }
    standIn.http().releaseHeld();
}

TEST_F(EntryPointsTest, ARoomThatDropsWhileWaitingForTheAgentFailsTheStartWithAnAgentTimeOut) {
    standIn.agentJoin = HostedAgentStandIn::AgentJoin::manually;
    ConversationConfig config = observed();
    QList<ConversationError> errors;
    QList<DisconnectionReason> disconnects;
    config.onError = [&](const ConversationError& e) { errors.push_back(e); };
    config.onDisconnect = [&](DisconnectionReason reason) { disconnects.push_back(reason); };
    const ConversationOptions options = config.toOptions();
    Conversation call(std::make_unique<Dependencies>(), options);
    // The server drops the clients of the room, so the connection is lost without anyone having
    // called endConversation().
    whileWaiting = [this] { standIn.mediaServer().dropClients(standIn.rooms().last()); };
    TaskProbe<void> start(call.startConversation(
        VossamarConfiguration::fromPublicAgentId(QStringLiteral("a1"), QStringLiteral("user")), options));
    ASSERT_TRUE(waitUntil([&] { return start.done(); }, 5000));
    EXPECT_EQ(start.error<ConversationError>(), ConversationError::agentTimeout())
        << "a dropped room is no hang-up";
    EXPECT_EQ(errors, QList<ConversationError>{ConversationError::agentTimeout()});
    // The conversation never became active, so there is no disconnection to report. Its state goes
    // back to idle rather than ended, and the startup state keeps the failure.
    EXPECT_TRUE(disconnects.isEmpty());
    EXPECT_EQ(call.state(), ConversationState::idle());
    EXPECT_EQ(call.startupState(),
              State::failed(ConversationStartupFailure::agentTimeout(), *call.startupMetrics()));
    EXPECT_EQ(states.last(), call.startupState());
}

TEST_F(EntryPointsTest, TheCallbackArgumentsReplaceTheConfigs) {
    int fromConfig = 0;
    int fromArgument = 0;
    ConversationConfig config;
    config.onAgentReady = [&] { ++fromConfig; };
    const QString token = standIn.mediaServer().issueToken(QStringLiteral("backend"), QStringLiteral("user"));
    // The test puts an agent into the room itself and keeps the peer in a local, so that it stays
    // there for both token starts.
    const auto agent = standIn.mediaServer().join(QStringLiteral("backend"), QStringLiteral("agent"));
    // No callback is passed, and that counts as a replacement too. The config's onAgentReady is
    // cleared rather than used as a fallback.
    conversation = awaitTask(startConversationWithToken(token, config));
    EXPECT_FALSE(conversation->options().onAgentReady);
    EXPECT_EQ(fromConfig, 0);
    conversation.reset();

    const QString second =
        standIn.mediaServer().issueToken(QStringLiteral("backend"), QStringLiteral("user-2"));
    // The lambda's captures live in the closure and not in the coroutine. That is enough here,
    // because the body returns the token without suspending first.
    conversation = awaitTask(startConversationWithTokenProvider(
        [second]() -> QCoro::Task<QString> { co_return second; }, config, [&] { ++fromArgument; }));
    EXPECT_EQ(fromArgument, 1);
    EXPECT_EQ(fromConfig, 0);
    // A token start is given no agent id, so the call info holds this placeholder.
    EXPECT_EQ(conversation->state().callInfo.agentId, QStringLiteral("unknown"));
    conversation.reset();

    conversation = awaitTask(startConversationWithConfiguration(
        VossamarConfiguration::fromPublicAgentId(QStringLiteral("a2"), QStringLiteral("user")), config));
    EXPECT_EQ(fromConfig, 1) << "startConversationWithConfiguration keeps the config's callbacks";
}

TEST_F(EntryPointsTest, ASignedAddressAlwaysMakesATextConversation) {
    QUrl signedUrl = standIn.socketBase();
    signedUrl.setPath(QStringLiteral("/v1/agents/conversation"));
    signedUrl.setQuery(QStringLiteral("agent_id=s1&signature=abc"));
    conversation = awaitTask(startConversationWithSignedURL(signedUrl.toString(), {}));
    // The config was left at its defaults, so it is the start operation that switches text-only
    // on. The agent id comes from the address's query, and no token is requested.
    EXPECT_TRUE(conversation->options().conversationOverrides.textOnly);
    EXPECT_FALSE(conversation->options().conversationOverrides.clientEvents);
    EXPECT_EQ(conversation->state().callInfo.agentId, QStringLiteral("s1"));
    EXPECT_TRUE(standIn.tokenRequests().isEmpty());
    conversation.reset();

    ConversationConfig withEvents;
    // Only the client events are set. The start has to add text-only to these overrides and keep
    // the rest, both in the options and in what the agent receives.
    withEvents.conversationOverrides =
        ConversationOverrides{.clientEvents = QStringList{QStringLiteral("audio")}};
    conversation = awaitTask(startConversationWithSignedURL(signedUrl.toString(), withEvents));
    EXPECT_TRUE(conversation->options().conversationOverrides.textOnly);
    EXPECT_EQ(conversation->options().conversationOverrides.clientEvents,
              QStringList{QStringLiteral("audio")});
    EXPECT_EQ(initiation()
                  .value(QStringLiteral("conversation_config_override"))
                  .toObject()
                  .value(QStringLiteral("conversation"))
                  .toObject()
                  .value(QStringLiteral("client_events"))
                  .toArray(),
              QJsonArray{QStringLiteral("audio")});
}

TEST_F(EntryPointsTest, StartsThatCannotWork) {
    // A signature or token in the address is not enough, since the agent id is read from the
    // query.
    EXPECT_EQ(
        startError(startConversationWithSignedURL(QStringLiteral("wss://agents.example/v1?token=t"), {})),
        ConversationError::authenticationFailed(
            QStringLiteral("Signed WebSocket URL is missing the agent_id query parameter.")));
    // Unlike startConversationWithSignedURL, this operation does not switch text-only on. A signed
    // address with a default config therefore asks for a voice conversation and is refused.
    EXPECT_EQ(startError(startConversationWithConfiguration(
                  VossamarConfiguration::fromSignedURL(QStringLiteral("wss://agents.example/v1?agent_id=a"),
                                                       QStringLiteral("user")),
                  {})),
              ConversationError::authenticationFailed(
                  QStringLiteral("Signed WebSocket URLs are only supported for text-only conversations.")));
    EXPECT_EQ(startError(startConversationWithToken(QStringLiteral("t"), textOnly())),
              ConversationError::authenticationFailed(kPrivate));
    EXPECT_EQ(startError(startConversationWithTokenProvider(
                  []() -> QCoro::Task<QString> { co_return QString(); }, textOnly())),
              ConversationError::authenticationFailed(kPrivate));
    EXPECT_EQ(standIn.webSocket().connectionCount(), 0);
}

TEST_F(EntryPointsTest, EachConversationReadsThePackageSettingsWhenItIsMade) {
    // The settings are read when Dependencies is constructed. This object is made before the
    // change and the next one after it, and each has to keep its own values.
    const Dependencies before;
    EXPECT_EQ(before.logLevel(), LogLevel::warning);
    EXPECT_FALSE(before.tokenService().configuration().apiEndpoint) << "the service's default token address";
    EXPECT_FALSE(before.tokenService().configuration().websocketURL) << "and its default media room server";

    // Only the two named settings are changed from the defaults. TearDown puts the defaults back
    // for the tests that follow.
    configure(Configuration::defaults().updating(
        {.apiEndpoint = QUrl(QStringLiteral("https://tokens.example/t?x=1")), .logLevel = LogLevel::debug}));
    const Dependencies after;
    EXPECT_EQ(after.logLevel(), LogLevel::debug);
    EXPECT_EQ(after.tokenService().configuration().apiEndpoint,
              QStringLiteral("https://tokens.example/t?x=1"));
    EXPECT_EQ(before.logLevel(), LogLevel::warning) << "a conversation keeps what it read";
}

} // namespace
} // namespace Vossamar
