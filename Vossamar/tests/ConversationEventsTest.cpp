// What each incoming event does to a running Conversation: the message log, the agent state, the
// tool-call lists, the metadata and audio fields, the agent's end-call tool and the option callbacks.

#include "ConversationFixture.h"

using namespace Vossamar;
using tavrin::testing::ConversationTest;
using tavrin::testing::TaskProbe;
using Role = Message::Role;

namespace {

class ConversationEvents : public ConversationTest {
protected:
    void SetUp() override {
        make();
        startVoice();
        callbacks.clear();
    }

    // The log as "role:content" lines, with a trailing "…" on entries that are still growing.
    [[nodiscard]] QStringList logLines() const {
        QStringList lines;
        for (const Message& m : conversation->messages())
            lines.append(QStringLiteral("%1:%2%3").arg(
                m.role == Role::user ? QStringLiteral("user") : QStringLiteral("agent"), m.content,
                m.isFinal ? QString() : QStringLiteral("…")));
        return lines;
    }
};

AgentResponseEvent response(const char* text, qint64 eventId, const char* responseId) {
    return {QString::fromUtf8(text), eventId, QString::fromUtf8(responseId)};
}
AgentChatResponsePartEvent part(const char* text, AgentChatResponsePartType type, const char* responseId) {
    return {QString::fromUtf8(text), type, 5, QString::fromUtf8(responseId)};
}
ClientToolCallEvent toolCall(const char* id, const char* name = "computer_task") {
    return {QString::fromUtf8(name), QString::fromUtf8(id), QByteArrayLiteral("{\"task\":\"tidy\"}"), 3,
            true};
}
MCPToolCallEvent mcpCall(const char* id, MCPToolCallEvent::State state) {
    MCPToolCallEvent e;
    e.serviceId = QStringLiteral("svc");
    e.toolCallId = QString::fromUtf8(id);
    e.toolName = QStringLiteral("search");
    e.parametersData = QByteArrayLiteral("{}");
    e.timestamp = QStringLiteral("2025-01-01T10:00:00Z");
    e.state = state;
    return e;
}
AgentToolResponseEvent toolResponse(const char* name) {
    return {QString::fromUtf8(name), QStringLiteral("t1"), QStringLiteral("system"), false, 17};
}

} // namespace

// ---- Message log ----------------------------------------------------------------------------------

TEST_F(ConversationEvents, AUserTranscriptIsShownBeforeTheAgentsReplyToTheSameTurn) {
    receive(response("Sure.", 4, "r4"));
    receive(UserTranscriptEvent{QStringLiteral("Tidy my desk"), 4});
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("user:Tidy my desk"), QStringLiteral("agent:Sure.")}));
    EXPECT_EQ(conversation->messages().first().eventId, 4);
    EXPECT_FALSE(conversation->messages().first().responseId);
}

TEST_F(ConversationEvents, AUserTranscriptMatchingNoReplyGoesToTheEndWhateverItsEventId) {
    receive(response("One", 7, "r7"));
    receive(response("Two", 8, "r8"));
    receive(UserTranscriptEvent{QStringLiteral("late"), 2});
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("agent:One"), QStringLiteral("agent:Two"),
                                       QStringLiteral("user:late")}));
}

TEST_F(ConversationEvents, StreamedPartsGrowOneEntryUntilTheStopPartAndLaterPartsAreIgnored) {
    receive(part("Sure", AgentChatResponsePartType::start, "r5"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("agent:Sure…")});
    receive(part(", on ", AgentChatResponsePartType::delta, "r5"));
    receive(part("it.", AgentChatResponsePartType::stop, "r5"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("agent:Sure, on it.")});
    receive(part(" More", AgentChatResponsePartType::delta, "r5"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("agent:Sure, on it.")});
    EXPECT_TRUE(callbacks.lines.isEmpty()) << "streamed parts call nothing";
}

TEST_F(ConversationEvents, AResponseFinalizesAGrowingReplyKeepingItsIdentity) {
    receive(part("Sure, on", AgentChatResponsePartType::delta, "r5"));
    const Message growing = conversation->messages().first();
    clock.advanceSeconds(2.0);
    receive(response("Sure, on it.", 5, "r5"));
    ASSERT_EQ(conversation->messages().size(), 1);
    const Message done = conversation->messages().first();
    EXPECT_EQ(done.content, QStringLiteral("Sure, on it."));
    EXPECT_TRUE(done.isFinal);
    EXPECT_EQ(done.id, growing.id);
    EXPECT_EQ(done.timestamp, growing.timestamp);
}

TEST_F(ConversationEvents, ACorrectionReplacesTheTextOfTheReplyItNamesOrAddsOne) {
    receive(response("Sure, on it. I will", 5, "r5"));
    receive(AgentResponseCorrectionEvent{QStringLiteral("Sure, on it. I will"),
                                         QStringLiteral("Sure, on it."), 5, QStringLiteral("r5")});
    receive(AgentResponseCorrectionEvent{QStringLiteral("x"), QStringLiteral("Unknown reply"), 6,
                                         QStringLiteral("r6")});
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("agent:Sure, on it."), QStringLiteral("agent:Unknown reply")}));
    EXPECT_EQ(callbacks.lines.last(), QStringLiteral("correction(x,Unknown reply,6)"));
}

TEST_F(ConversationEvents, EntriesGetFreshUpperCaseIdsAndTheClocksTime) {
    receive(UserTranscriptEvent{QStringLiteral("a"), 1});
    clock.advanceSeconds(1.5);
    receive(UserTranscriptEvent{QStringLiteral("b"), 2});
    const auto& log = conversation->messages();
    ASSERT_EQ(log.size(), 2);
    EXPECT_NE(log[0].id, log[1].id);
    EXPECT_EQ(log[0].id.size(), 36);
    EXPECT_EQ(log[0].id, log[0].id.toUpper());
    EXPECT_EQ(log[1].timestamp - log[0].timestamp, Platform::seconds(1.5));
}

// ---- Agent state and feedback ---------------------------------------------------------------------

TEST_F(ConversationEvents, WithoutAManagerOnlyInterruptionsAndTheAgentsToolsMoveTheAgentState) {
    receive(UserTranscriptEvent{QStringLiteral("hi"), 1});
    receive(response("Hello", 1, "r1"));
    EXPECT_EQ(conversation->agentState(), AgentState::listening);
    receive(
        AgentToolRequestEvent{QStringLiteral("lookup"), QStringLiteral("t1"), QStringLiteral("system"), 2});
    EXPECT_EQ(conversation->agentState(), AgentState::thinking);
    receive(toolResponse("lookup"));
    EXPECT_EQ(conversation->agentState(), AgentState::listening);
    receive(
        AgentToolRequestEvent{QStringLiteral("lookup"), QStringLiteral("t2"), QStringLiteral("system"), 3});
    receive(InterruptionEvent{4});
    EXPECT_EQ(conversation->agentState(), AgentState::listening);
    EXPECT_EQ(callbacks.lines.filter(QStringLiteral("agentState(")).size(), 0);
}

TEST_F(ConversationEvents, AnInterruptionCancelsTheSpeakingTimeout) {
    agent->voice.reportSpeaking(true);
    agent->voice.reportSpeaking(false);
    deliverQueuedReports();
    receive(InterruptionEvent{4});
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_EQ(callbacks.lines,
              (QStringList{QStringLiteral("interruption(4)"), QStringLiteral("canSendFeedback(false)")}));
}

TEST_F(ConversationEvents, WithAManagerEventsFeedItAndItsChangesAreReported) {
    TaskProbe<void>(conversation->endConversation());
    ConversationOptions withManager;
    withManager.agentStateConfiguration = AgentStateConfiguration::defaults();
    startVoice(withManager);
    callbacks.clear();

    receive(UserTranscriptEvent{QStringLiteral("hi"), 1});
    EXPECT_EQ(conversation->agentState(), AgentState::thinking);
    receive(TentativeAgentResponseEvent{QStringLiteral("Let me")});
    EXPECT_EQ(conversation->agentState(), AgentState::speaking);
    receive(VadScoreEvent{0.9});
    clock.advanceSeconds(0.15);
    EXPECT_EQ(conversation->agentState(), AgentState::listening);
    EXPECT_EQ(callbacks.lines.filter(QStringLiteral("agentState(")),
              (QStringList{QStringLiteral("agentState(thinking)"), QStringLiteral("agentState(speaking)"),
                           QStringLiteral("agentState(listening)")}));
    EXPECT_TRUE(callbacks.lines.contains(QStringLiteral("vadScore(0.9)")));
}

TEST_F(ConversationEvents, EveryResponseNotYetRatedAnnouncesThatFeedbackIsPossible) {
    receive(response("One", 9, "r9"));
    receive(response("Two", 10, "r10"));
    EXPECT_EQ(
        callbacks.lines,
        (QStringList{QStringLiteral("agentResponse(One,9)"), QStringLiteral("canSendFeedback(true)"),
                     QStringLiteral("agentResponse(Two,10)"), QStringLiteral("canSendFeedback(true)")}));
    callbacks.clear();
    receive(
        AgentResponseCorrectionEvent{QStringLiteral("Two"), QStringLiteral("Tw"), 10, QStringLiteral("r10")});
    EXPECT_EQ(callbacks.count(QStringLiteral("canSendFeedback(true)")), 0) << "corrections do not count";
}

// ---- Tool calls and other lists ------------------------------------------------------------------

TEST_F(ConversationEvents, EveryClientToolCallIsToldAndKeptEvenWithARepeatedId) {
    receive(toolCall("call_1"));
    receive(toolCall("call_1"));
    EXPECT_EQ(conversation->pendingToolCalls(),
              (QList<ClientToolCallEvent>{toolCall("call_1"), toolCall("call_1")}));
    EXPECT_EQ(callbacks.count(QStringLiteral("clientToolCall(call_1)")), 2);
}

TEST_F(ConversationEvents, TheToolCallIsToldBeforeItJoinsThePendingList) {
    qsizetype pendingWhenTold = -1;
    TaskProbe<void>(conversation->endConversation());
    ConversationOptions options = voiceOptions();
    options.onUnhandledClientToolCall = [&](const ClientToolCallEvent&) {
        pendingWhenTold = conversation->pendingToolCalls().size();
    };
    startActive(options);
    receive(toolCall("call_2"));
    EXPECT_EQ(pendingWhenTold, 0);
    EXPECT_EQ(conversation->pendingToolCalls().size(), 1);
}

TEST_F(ConversationEvents, AnMCPCallForAKnownIdIsReplacedInPlace) {
    receive(mcpCall("m1", MCPToolCallEvent::State::loading));
    receive(mcpCall("m2", MCPToolCallEvent::State::loading));
    receive(mcpCall("m1", MCPToolCallEvent::State::success));
    EXPECT_EQ(conversation->mcpToolCalls(),
              (QList<MCPToolCallEvent>{mcpCall("m1", MCPToolCallEvent::State::success),
                                       mcpCall("m2", MCPToolCallEvent::State::loading)}));
    const MCPConnectionStatusEvent status{{{QStringLiteral("i1"), QStringLiteral("mcp_server"), true, 4}}};
    receive(status);
    EXPECT_EQ(conversation->mcpConnectionStatus(), status);
    EXPECT_TRUE(callbacks.lines.isEmpty());
}

TEST_F(ConversationEvents, AudioKeepsTheLatestEventAndAnEventWithoutAlignmentClearsIt) {
    const AudioAlignment hi{{QStringLiteral("H"), QStringLiteral("i")}, {0, 80}, {80, 90}};
    const AudioEvent withAlignment{QStringLiteral("UklGR"), 14, hi};
    receive(withAlignment);
    EXPECT_EQ(conversation->latestAudioEvent(), withAlignment);
    EXPECT_EQ(conversation->latestAudioAlignment(), hi);
    EXPECT_EQ(callbacks.lines, QStringList{QStringLiteral("audioAlignment(Hi)")});

    const AudioEvent bare{QStringLiteral("UklGR"), 15, std::nullopt};
    receive(bare);
    EXPECT_EQ(conversation->latestAudioEvent(), bare);
    EXPECT_FALSE(conversation->latestAudioAlignment());
    EXPECT_EQ(callbacks.lines.size(), 1);
}

TEST_F(ConversationEvents, MetadataIsKeptAndTold) {
    const ConversationMetadataEvent metadata{QStringLiteral("conv_1"), QStringLiteral("pcm_16000"),
                                             QStringLiteral("pcm_16000")};
    receive(metadata);
    receive(AgentResponseMetadataEvent{5, QByteArrayLiteral("{\"model\":\"m1\"}")});
    EXPECT_EQ(conversation->conversationMetadata(), metadata);
    EXPECT_EQ(callbacks.lines, (QStringList{QStringLiteral("conversationMetadata(conv_1)"),
                                            QStringLiteral("responseMetadata({\"model\":\"m1\"},5)")}));
}

TEST_F(ConversationEvents, IgnoredKindsChangeNothing) {
    receive(TentativeUserTranscriptEvent{QStringLiteral("Hel"), 1});
    receive(ASRInitiationMetadataEvent{QByteArrayLiteral("{\"model\":\"asr-2\"}")});
    EXPECT_TRUE(conversation->messages().isEmpty());
    EXPECT_TRUE(callbacks.lines.isEmpty());
}

// ---- The agent's tools, errors --------------------------------------------------------------------

TEST_F(ConversationEvents, TheEndCallToolEndsTheConversationBeforeItIsTold) {
    agent->voice.disconnectGate.close();
    receive(toolResponse("end_call"));
    EXPECT_EQ(conversation->state(), ConversationState::ended(EndReason::userEnded));
    EXPECT_EQ(callbacks.count(QStringLiteral("agentToolResponse(end_call)")), 0) << "waits for the end";

    agent->voice.disconnectGate.open();
    EXPECT_EQ(callbacks.lines.mid(callbacks.lines.indexOf(QStringLiteral("disconnect(user)"))),
              (QStringList{QStringLiteral("disconnect(user)"), QStringLiteral("canSendFeedback(false)"),
                           QStringLiteral("agentToolResponse(end_call)")}));
}

TEST_F(ConversationEvents, OtherAgentToolsOnlyMoveTheStateAndAreTold) {
    receive(toolResponse("transfer_to_agent"));
    EXPECT_TRUE(conversation->state().isActive());
    EXPECT_EQ(callbacks.lines, QStringList{QStringLiteral("agentToolResponse(transfer_to_agent)")});
}

TEST_F(ConversationEvents, AnErrorEventIsLoggedAndToldButChangesNothing) {
    receive(ErrorEvent{1008, QStringLiteral("Quota exceeded"), QStringLiteral("quota_exceeded")});
    receive(ErrorEvent{});
    EXPECT_TRUE(log.contains(
        QStringLiteral("[Vossamar] Received error event from server: code=1008, message=Quota exceeded")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[Vossamar] Received error event from server: code=1011, message=none")));
    ASSERT_EQ(callbacks.errors.size(), 2);
    EXPECT_EQ(callbacks.errors.first(),
              ConversationError::serverError(
                  ErrorEvent{1008, QStringLiteral("Quota exceeded"), QStringLiteral("quota_exceeded")}));
    EXPECT_TRUE(conversation->state().isActive());
}
