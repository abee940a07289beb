#include "PlimMac/Call/AvatarSession.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/Permissions/Permissions.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/CloudMemory.h"
#include "PlimMac/Call/VoiceCalls.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/Conversation.h"
#include "Vossamar/Vossamar.h"
#include "testing/AwaitTask.h"
#include "testing/HostedAgentStandIn.h"
#include "testing/MakerBackendStandIn.h"
#include "testing/MemoryServiceStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/Waits.h"
#include "testing/vossamar/ScriptedDependencies.h"
#include "testing/vossamar/TaskProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

using tavrin::testing::awaitTask;
using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::HttpReply;
using tavrin::testing::MakerBackendStandIn;
using tavrin::testing::MemoryServiceStandIn;
using tavrin::testing::ScopedEnv;
using tavrin::testing::ScriptedDependencies;
using tavrin::testing::TaskProbe;
using Phase = AvatarSession::Phase;
using Line = AvatarSession::Line;
using Who = AvatarSession::Line::Who;
using Mood = CharacterMood;
using Status = Platform::Permissions::Status;

namespace {

// The settings are shared by the whole process, so a value that one test writes is still there for
// the next one unless it is removed.
Platform::Defaults& store() {
    return Platform::Defaults::standard();
}

// Reduces a phase to its kind and drops a failure's message, so that a sequence of phases can be
// compared as a plain list of words. The switch has no default, which lets a compiler point out a
// kind that was added but not listed.
const char* phaseName(const Phase& phase) {
    switch (phase.kind) {
    case Phase::Kind::idle:
        return "idle";
    case Phase::Kind::connecting:
        return "connecting";
    case Phase::Kind::live:
        return "live";
    case Phase::Kind::failed:
        return "failed";
    }
    return "?";
}

// A session wired to the backend and memory stand-ins on loopback; its conversations run on scripted
// transports (no media room, no real time). `prepare` sets up each call's scripted side before it starts.
class AvatarSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Values left by an earlier test would change this one: a stored name ends up in the
        // call's variables, and stored greetings in the list that the opener test compares.
        for (const char* key : {"yourName", "lastCallEnded", "lastGreetingAngle", "recentGreetings",
                                "firstMeeting", "typeInstead", "typingForMicrophone"})
            store().remove(QLatin1String(key));
        Platform::Permissions::setMicrophoneForTesting(Status::granted);
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(memoryService.listen());
        backendAddress.emplace("TAVRIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
        memory.emplace(memoryService.baseUrl(), clock);
        session.cloud = &*memory;
        // Replaces the step that would open a real conversation. The rest of the start, with its
        // token request, memory session and phases, stays the session's own code.
        session.startConversation = [this](QString token, Vossamar::ConversationConfig config) {
            return startScripted(std::move(token), std::move(config));
        };
        phases = session.phase().subscribe(
            [this](const Phase& p) { seenPhases << QString::fromLatin1(phaseName(p)); });
        // Drops whatever the subscription reported at once, so that the list begins with the first
        // change the test causes.
        seenPhases.clear();
    }
    void TearDown() override {
        // The microphone status is set for the whole process, not for this session, so the
        // override is taken back here.
        Platform::Permissions::setMicrophoneForTesting(std::nullopt);
        // Every send a hang-up started has ended: none outlives the test.
        EXPECT_TRUE(eventually([&] { return session.sendsRunning() == 0; }));
    }

    // What the package's start does, on scripted transports.
    QCoro::Task<std::unique_ptr<Vossamar::Conversation>> startScripted(QString token,
                                                                       Vossamar::ConversationConfig config) {
        auto dependencies = std::make_unique<ScriptedDependencies>(clock);
        // The raw pointer is taken before ownership moves into the conversation. Each new call
        // overwrites it, so it stands for the newest call's transports.
        scripted = dependencies.get();
        if (prepare)
            prepare(*scripted);
        // Counted before the start is awaited, so a test that holds the startup gate can wait for
        // this number to rise and know how far the start has come.
        ++conversationsMade;
        const Vossamar::ConversationOptions options = config.toOptions();
        auto conversation = std::make_unique<Vossamar::Conversation>(std::move(dependencies), options);
        // Runs before the conversation starts, so that a subscription made in the hook sees the
        // first message of the call.
        if (startedConversation)
            startedConversation(*conversation);
        // A startup error set by `prepare` leaves the coroutine here as an exception, so a failed
        // start adds no state subscription below.
        co_await conversation->startConversation(tokenConfiguration(token), options);
        // The subscription is stored in the fixture because the state of interest, such as the end
        // of a stopped call, comes after this coroutine has returned.
        conversationStates.push_back(conversation->statePublisher().subscribe(
            [this](const Vossamar::ConversationState& state) { lastConversationState = state.kind; }));
        co_return conversation;
    }
    // Passes a start through, keeping the error it fails with in `failure`.
    static QCoro::Task<std::unique_ptr<Vossamar::Conversation>>
    recordingFailure(QCoro::Task<std::unique_ptr<Vossamar::Conversation>> start,
                     std::exception_ptr& failure) {
        try {
            co_return co_await start;
        } catch (...) {
            // The error is recorded and then thrown on, so the session meets the same failure it
            // would meet without this wrapper, and the test can still look at the exception's type
            // afterwards.
            failure = std::current_exception();
            throw;
        }
    }
    static Vossamar::VossamarConfiguration tokenConfiguration(const QString& token) {
        return Vossamar::VossamarConfiguration::fromConversationToken(token, QStringLiteral("user"));
    }

    // Returns once the start has finished and the phase is live. The opening note and the waiting
    // reports may still be on their way, so tests wait for them separately. If the call did not go
    // live, the phase's message is printed.
    void startCall(bool typing = false) {
        awaitTask(session.start(typing));
        ASSERT_EQ(session.phase()->kind, Phase::Kind::live) << session.phase()->message.toStdString();
    }
    void hangUp() { awaitTask(session.hangUp()); }
    // The agent's side of the current call.
    void deliver(const Vossamar::IncomingEvent& event) { scripted->voice.deliver(event); }
    // Runs the event loop until `condition` holds (the session moves conversation news to the queue).
    static bool eventually(const std::function<bool()>& condition) {
        // The manual clock stands still during this wait. A condition that depends on session time
        // needs clock.advanceSeconds() first, or it runs into the limit.
        return tavrin::testing::waitUntil(condition, 3000);
    }
    // The texts of the user messages sent to the agent in this call, in order.
    QStringList sentUserMessages() const {
        // The list holds attempts: a message whose send was made to fail appears in it as well.
        // The note that opens the call is entry 0, which is why the tests compare from mid(1).
        QStringList texts;
        for (const auto& event : scripted->voice.sentEvents())
            if (event.value(QStringLiteral("type")).toString() == QStringLiteral("user_message"))
                texts << event.value(QStringLiteral("text")).toString();
        return texts;
    }
    // Gives the whole events and not just their text, for checks on fields such as `tool_call_id`
    // and on fields that must be absent.
    QList<QJsonObject> sentOfType(const char* type) const {
        QList<QJsonObject> found;
        for (const auto& event : scripted->voice.sentEvents())
            if (event.value(QStringLiteral("type")).toString() == QLatin1String(type))
                found << event;
        return found;
    }
    QMap<QString, QString> variables() const {
        // Needs a call with a conversation, since the pointer is followed without a check. A
        // conversation without variables gives an empty map.
        return session.conversation()->options().dynamicVariables.value_or(QMap<QString, QString>());
    }
    QStringList transcriptTexts() const {
        QStringList texts;
        for (const Line& line : session.transcript().value())
            texts << line.text;
        return texts;
    }

    Platform::ManualClock clock;
    MakerBackendStandIn backend;
    MemoryServiceStandIn memoryService;
    std::optional<ScopedEnv> backendAddress;
    std::optional<CloudMemory> memory;
    AvatarSession session{clock};
    // Not owned, and null until the first conversation is made; a call that stops before that
    // point leaves it as it was.
    ScriptedDependencies* scripted = nullptr;
    // Stays set from call to call, so a test that wants an ordinary call after a special one
    // clears or replaces it.
    std::function<void(ScriptedDependencies&)> prepare;
    std::function<void(Vossamar::Conversation&)> startedConversation; // each one made, before it starts
    int conversationsMade = 0;
    std::vector<Platform::Subscription> conversationStates;
    std::optional<Vossamar::ConversationState::Kind> lastConversationState; // of the newest started one
    Platform::Subscription phases;
    // Names of the phases since SetUp or since the test last cleared the list, oldest first.
    QStringList seenPhases;
};

// ---- State and transcript ------------------------------------------------------------------------------

TEST_F(AvatarSessionTest, AppendTrimsSkipsBlanksAndKeepsTheLastThreeHundredLines) {
    int told = 0;
    session.onLine = [&](const Line&) { ++told; };
    // Trimming leaves nothing of this text, so it adds no line and the listener is not told.
    session.append(Who::computer(), QStringLiteral(" \n\t "));
    EXPECT_TRUE(session.transcript()->isEmpty());
    EXPECT_EQ(told, 0);
    for (int i = 1; i <= 300; ++i)
        session.append(Who::person(), QStringLiteral("  line %1\n").arg(i));
    EXPECT_EQ(session.transcript()->first().text, QStringLiteral("line 1"));
    // Starting again from 0 shows that the line which pushes an old one out is still announced
    // once.
    told = 0;
    session.append(Who::assistant(), QStringLiteral("line 301"));
    EXPECT_EQ(session.transcript()->size(), 300);
    EXPECT_EQ(session.transcript()->first().text, QStringLiteral("line 2"));
    EXPECT_EQ(session.transcript()->last().who, Who::assistant());
    EXPECT_EQ(told, 1);
}

TEST_F(AvatarSessionTest, ReportsOutsideACallGoElsewhereOrWait) {
    QStringList offered;
    // Plays the other device's answer: false leaves the report with the session, true means that
    // it was taken.
    bool taken = false;
    session.elsewhere = [&](const QString& text) {
        offered << text;
        return taken;
    };
    // Shown and kept forms differ. The transcript loses both "[Computer]" tags, the one at the
    // start and the one in the middle, while the waiting report keeps its text unchanged for the
    // agent.
    awaitTask(session.report(QStringLiteral("[Computer] Task A finished. [Computer] ok"), true));
    EXPECT_EQ(transcriptTexts(), QStringList{QStringLiteral("Task A finished. ok")});
    EXPECT_EQ(session.undelivered(),
              QStringList{QStringLiteral("[Computer] Task A finished. [Computer] ok")});
    // The time of the last report is set even though the report is still waiting.
    EXPECT_EQ(session.lastReport(), clock.now());

    taken = true;
    // Moves the clock off the first report's time, so the check at the end can pass only if the
    // second report set the time anew.
    clock.advanceSeconds(5);
    awaitTask(session.report(QStringLiteral("[Plan] Step 2 done"), false));
    EXPECT_EQ(session.transcript()->size(), 1); // not shown
    EXPECT_EQ(session.undelivered().size(), 1); // the phone took it
    EXPECT_EQ(offered.last(), QStringLiteral("[Plan] Step 2 done"));
    EXPECT_EQ(session.lastReport(), clock.now());
}

TEST_F(AvatarSessionTest, TypingFollowsTheWishUnlessTheMicrophoneIsDenied) {
    awaitTask(session.setTyping(true));
    EXPECT_TRUE(session.typing().value());
    Platform::Permissions::setMicrophoneForTesting(Status::denied);
    // Asking twice shows that each refused wish gets its own explanation in the transcript and
    // that typing stays on both times.
    for (int i = 0; i < 2; ++i)
        awaitTask(session.setTyping(false));
    EXPECT_TRUE(session.typing().value());
    EXPECT_EQ(
        transcriptTexts(),
        QStringList(2, QStringLiteral("The microphone is off for Tavrin, so it can't hear you. Type here "
                                      "instead, or turn it on from Set Up in the menu.")));
    Platform::Permissions::setMicrophoneForTesting(Status::undetermined); // only a refusal keeps typing on
    awaitTask(session.setTyping(false));
    EXPECT_FALSE(session.typing().value());
}

// ---- Call start ----------------------------------------------------------------------------------------

TEST(AvatarSessionMemoryText, DigestAndLocalFactsAreJoinedWithoutPlaceholders) {
    // This sentence is a placeholder and not a memory. Wherever it comes from, digest or local
    // facts, it counts as nothing saved, and it is the result only when neither side has text. Two
    // real texts are joined with a blank line, the digest first.
    const QString none = QStringLiteral("Nothing saved yet.");
    const struct {
        std::optional<QString> digest;
        QString facts;
        QString expected;
    } cases[] = {
        {std::nullopt, QString(), none},
        {std::nullopt, none, none},
        {QString(), none, none},
        {QStringLiteral("Has a dog."), none, QStringLiteral("Has a dog.")},
        {none, QStringLiteral("- 1 May: likes tea"), QStringLiteral("- 1 May: likes tea")},
        {QStringLiteral("Has a dog."), QStringLiteral("- 1 May: likes tea"),
         QStringLiteral("Has a dog.\n\n- 1 May: likes tea")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvatarSession::memoryText(c.digest, c.facts), c.expected) << c.expected.toStdString();
}

TEST_F(AvatarSessionTest, ACallGoesLiveWithItsVariablesThenTheOpenerAndTheReportsThatWaited) {
    store().setString(QStringLiteral("yourName"), QStringLiteral("Ada"));
    // The local facts and the memory service's digest are both given, so the `memories` variable
    // has to hold the two of them joined.
    session.memories = [] { return QStringLiteral("- 1 May: likes tea"); };
    session.assistantName = QStringLiteral("Robin");
    session.voiceID = QStringLiteral("voice-7");
    memoryService.setDigest(QStringLiteral("Has a dog called Pip."));
    // No call is running and `elsewhere` is not set, so the three reports can only wait in the
    // session.
    for (const char* report : {"[Computer] Task one finished.", "[Council] Verdict.", "[Plan] Complete."})
        awaitTask(session.report(QLatin1String(report), false));
    ASSERT_EQ(session.undelivered().size(), 3);

    startCall();
    EXPECT_EQ(seenPhases, (QStringList{QStringLiteral("connecting"), QStringLiteral("live")}));
    EXPECT_EQ(session.conversationID(), QStringLiteral("conv-1"));
    // Being live does not mean that the agent has spoken: the session still waits for the first
    // reply.
    EXPECT_TRUE(session.awaitingOpener());
    // The map is compared as a whole, so a variable that is added, dropped or renamed in the
    // session fails here.
    EXPECT_EQ(variables(),
              (QMap<QString, QString>{
                  {QStringLiteral("device"), QStringLiteral("Mac")},
                  {QStringLiteral("assistant_name"), QStringLiteral("Robin")},
                  {QStringLiteral("name"), QStringLiteral("Ada")},
                  {QStringLiteral("memories"), QStringLiteral("Has a dog called Pip.\n\n- 1 May: likes tea")},
                  {QStringLiteral("secret__memory_token"), QStringLiteral("mem-1")},
              }));
    // The call overrides the first message and the voice but leaves the agent's prompt alone. The
    // voice override comes from `voiceID`; the next test, which sets none, expects no voice
    // settings at all.
    const auto& options = session.conversation()->options();
    ASSERT_TRUE(options.agentOverrides.has_value());
    EXPECT_EQ(options.agentOverrides->firstMessage, QString());
    EXPECT_FALSE(options.agentOverrides->prompt.has_value());
    ASSERT_TRUE(options.ttsOverrides.has_value());
    EXPECT_EQ(options.ttsOverrides->voiceId, QStringLiteral("voice-7"));
    EXPECT_FALSE(options.conversationOverrides.textOnly);                  // a voice conversation
    EXPECT_EQ(scripted->lastStartupConfiguration->authSource.index(), 1u); // the backend's conversation token

    // One opening note and three reports make four messages. The note must come first, so that the
    // agent has its context before the news, and the reports follow in the order they arrived.
    ASSERT_TRUE(eventually([&] { return sentUserMessages().size() == 4; }));
    const QStringList sent = sentUserMessages();
    EXPECT_TRUE(
        sent[0].startsWith(QStringLiteral("[Call started. This note is from the app, not from Ada.]")));
    EXPECT_FALSE(sent[0].contains(QStringLiteral("microphone is off")));
    EXPECT_EQ(sent.mid(1),
              (QStringList{QStringLiteral("[Computer] Task one finished."),
                           QStringLiteral("[Council] Verdict."), QStringLiteral("[Plan] Complete.")}));
    EXPECT_TRUE(session.undelivered().isEmpty());
    EXPECT_FALSE(session.typing().value());

    // A second start while live changes nothing.
    awaitTask(session.start(true));
    EXPECT_EQ(conversationsMade, 1);
    EXPECT_EQ(backend.starts().size(), 2); // the first try and the one after registering the key
}

TEST_F(AvatarSessionTest, WithoutNameOrMemoryServiceTheVariablesSayNothingSaved) {
    // Without a memory client the start skips the memory session, so there is no token variable
    // and the memory service receives no request.
    session.cloud = nullptr;
    startCall();
    // The fallback "<absent>" tells a variable that is missing from one that is there with the
    // expected value.
    EXPECT_EQ(variables().value(QStringLiteral("name"), QStringLiteral("<absent>")), QString());
    EXPECT_EQ(variables().value(QStringLiteral("memories")), QStringLiteral("Nothing saved yet."));
    EXPECT_FALSE(variables().contains(QStringLiteral("secret__memory_token")));
    EXPECT_TRUE(memoryService.sessionRequests().isEmpty());
    EXPECT_FALSE(session.conversation()->options().ttsOverrides.has_value());
}

// Runs a whole call for each combination of wish and permission. A denied microphone forces typing
// in both cases, but the opening note mentions it only when the user had wanted to talk: someone
// who chose to type needs no explanation.
TEST_F(AvatarSessionTest, TheMicrophoneDecidesTypingAndTheOpenerSaysWhenItIsOff) {
    const struct {
        const char* name;
        Status microphone;
        bool startTyping;
        bool typingAfter, noteSaysOff;
        std::optional<bool> typeInsteadSetting;
    } cases[] = {
        {"talking, allowed", Status::granted, false, false, false, std::nullopt},
        {"typing, allowed", Status::granted, true, true, false, std::nullopt},
        {"talking, denied", Status::denied, false, true, true, true},
        {"typing, denied", Status::denied, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The denied cases write settings, so each round clears them. Otherwise an expected
        // missing value could be one that an earlier round had stored.
        store().remove(QStringLiteral("typeInstead"));
        store().remove(QStringLiteral("typingForMicrophone"));
        Platform::Permissions::setMicrophoneForTesting(c.microphone);
        awaitTask(session.start(c.startTyping));
        ASSERT_EQ(session.phase()->kind, Phase::Kind::live);
        EXPECT_EQ(session.typing().value(), c.typingAfter);
        // Typing asks the transport to mute exactly once. A spoken call sends no mute request, not
        // even one to unmute.
        EXPECT_EQ(scripted->voice.muteRequests, c.typingAfter ? QList<bool>{true} : QList<bool>{});
        ASSERT_TRUE(eventually([&] { return !sentUserMessages().isEmpty(); }));
        EXPECT_EQ(sentUserMessages()[0].contains(QStringLiteral("Their microphone is off for you")),
                  c.noteSaysOff);
        // The comparison is between optionals: an empty one means that the setting was not
        // written, which is different from a stored false.
        EXPECT_EQ(store().boolValue(QStringLiteral("typeInstead")), c.typeInsteadSetting);
        // Back to idle for the next round, since a start during a live call does nothing.
        hangUp();
    }
}

TEST_F(AvatarSessionTest, ARefusedTokenFailsTheCallAndKeepsTheQueuedReports) {
    awaitTask(session.report(QStringLiteral("[Computer] Task done."), false));
    // With the key already known, the start needs no registration and no second try, so the
    // refusal below meets the request that decides the call.
    backend.knowKey(VoiceCalls::installKey());
    backend.refuseNextStart(HttpReply::json(R"({"error":"Calls are paused."})", 503));
    awaitTask(session.start(false));
    EXPECT_EQ(session.phase().value(), Phase::failed(QStringLiteral("Calls are paused.")));
    // The refused start passes through idle on its way to failed, so code that watches the phases
    // sees both changes.
    EXPECT_EQ(seenPhases,
              (QStringList{QStringLiteral("connecting"), QStringLiteral("idle"), QStringLiteral("failed")}));
    EXPECT_EQ(conversationsMade, 0);
    EXPECT_EQ(session.conversation(), nullptr);
    EXPECT_EQ(session.undelivered(), QStringList{QStringLiteral("[Computer] Task done.")});
    // The memory session is opened after the call token has arrived, so a refused token leaves the
    // memory service untouched.
    EXPECT_TRUE(memoryService.sessionRequests().isEmpty());

    // A failed phase survives a hang-up; a new start moves on from it.
    hangUp();
    // The hang-up finds no call to end and must not wipe the failure, which the user may not have
    // read yet.
    EXPECT_EQ(session.phase()->kind, Phase::Kind::failed);
    startCall();
}

TEST_F(AvatarSessionTest, AConversationThatFailsToStartTellsTheBackendTheSessionEnded) {
    // The token and the memory session succeed here; the failure comes from the conversation's own
    // start.
    prepare = [](ScriptedDependencies& agent) {
        agent.nextStartupError = std::make_exception_ptr(
            Vossamar::StartupFailure(Vossamar::ConversationStartupFailure::agentTimeout(),
                                     Vossamar::ConversationError::agentTimeout(), {}));
    };
    awaitTask(session.start(false));
    EXPECT_EQ(session.phase().value(), Phase::failed(QStringLiteral("Agent did not join in time.")));
    EXPECT_EQ(session.conversation(), nullptr);
    EXPECT_FALSE(session.conversationID().has_value());
    // The backend had already handed out conv-1, so it has to hear of the end even though the
    // conversation did not come up. The session forgets the id, and the report still carries it.
    ASSERT_TRUE(backend.waitForEnds(1));
    EXPECT_EQ(backend.endedConversations(), QStringList{QStringLiteral("conv-1")});
    EXPECT_FALSE(store().contains(QStringLiteral("lastCallEnded"))); // no conversation was held
}

// ---- Hanging up while connecting -----------------------------------------------------------------------

TEST_F(AvatarSessionTest, AHangUpWhileConnectingStopsTheCallWhereverTheStartIs) {
    // The three places where a start waits on something outside, in the order it reaches them.
    // Each round holds the start at one of them and hangs up there.
    enum class HeldAt { callToken, memorySession, conversationStart };
    for (const HeldAt held : {HeldAt::callToken, HeldAt::memorySession, HeldAt::conversationStart}) {
        SCOPED_TRACE(static_cast<int>(held));
        // A new backend for each round makes its counts start at 0, so waiting for 1 and then 2
        // ends means the same in each round. The address is put back when the round's scope
        // closes.
        MakerBackendStandIn fresh;
        ASSERT_TRUE(fresh.listen());
        ScopedEnv address("TAVRIN_BACKEND_URL", fresh.baseUrl().toString().toUtf8());
        // A known key means a single start request. With a registration in between, the count of 1
        // awaited below would be reached by the first try.
        fresh.knowKey(VoiceCalls::installKey());
        // The held answer already carries a conversation id. Once released, it gives the stopped
        // start a session that must still be reported as ended.
        if (held == HeldAt::callToken)
            fresh.server().queue(
                "POST", u"/v1/app/voice-session",
                HttpReply{.body = R"({"conversation_token":"t","conversation_id":"held-1"})", .hold = true});
        if (held == HeldAt::memorySession)
            memoryService.holdSessions();
        prepare = [&](ScriptedDependencies& agent) {
            if (held == HeldAt::conversationStart)
                agent.startupGate.close();
        };
        const int madeBefore = conversationsMade;
        const qsizetype sessionsBefore = memoryService.sessionRequests().size();
        seenPhases.clear();

        const TaskProbe<void> start(session.start(false));
        // Hanging up earlier would test a different place, so the round first waits until the
        // start has reached the point named by `held`.
        ASSERT_TRUE(eventually([&] {
            switch (held) {
            case HeldAt::callToken:
                return fresh.starts().size() == 1;
            case HeldAt::memorySession:
                return memoryService.sessionRequests().size() > sessionsBefore;
            case HeldAt::conversationStart:
                return conversationsMade > madeBefore;
            }
            return false;
        }));
        EXPECT_EQ(session.phase()->kind, Phase::Kind::connecting);
        // The hang-up has to complete while the start is still held; it cannot wait for an answer
        // that has not come.
        hangUp();
        EXPECT_EQ(session.phase()->kind, Phase::Kind::idle);

        // Whatever was held now comes through.
        fresh.server().releaseHeld();
        memoryService.releaseSessions();
        // Touched in this round alone, because the other two stop before a conversation is made.
        // In the first round the pointer is still null.
        if (held == HeldAt::conversationStart)
            scripted->startupGate.open();
        // The start must also finish after its late answer and leave no trace: no live phase, no
        // conversation and no id.
        ASSERT_TRUE(eventually([&] { return start.done(); }));
        EXPECT_EQ(session.phase()->kind, Phase::Kind::idle);
        EXPECT_EQ(session.conversation(), nullptr);
        EXPECT_FALSE(session.conversationID().has_value());
        ASSERT_TRUE(fresh.waitForEnds(1));
        EXPECT_FALSE(seenPhases.contains(QStringLiteral("live")));
        if (held == HeldAt::conversationStart) { // ended as soon as its start returned
            EXPECT_EQ(lastConversationState, Vossamar::ConversationState::Kind::ended);
        }
        // A hang-up during the token or memory request stops the start before it makes a
        // conversation. In the last round one had been made already.
        EXPECT_EQ(conversationsMade - madeBefore, held == HeldAt::conversationStart ? 1 : 0);

        // One more whole call: a second report of the first session, sent when the stopped start
        // resumed, would have reached the backend before this call's own.
        prepare = nullptr;
        // This call has an id of its own, so the two recorded ends must differ. Two equal ids
        // would mean that the stopped start had reported itself a second time.
        startCall();
        hangUp();
        ASSERT_TRUE(fresh.waitForEnds(2));
        const QStringList ended = fresh.endedConversations();
        EXPECT_EQ(ended.size(), 2);
        EXPECT_NE(ended.value(0), ended.value(1)) << "the first session's end was reported twice";
    }
}

// ---- Typed text while connecting ------------------------------------------------------------------------

TEST_F(AvatarSessionTest, TextTypedWhileConnectingIsSentOnceLiveOrShownAsNotSent) {
    prepare = [](ScriptedDependencies& agent) { agent.startupGate.close(); };
    // Held by pointer so that the second half of the test can put a new probe in its place.
    auto start = std::make_unique<TaskProbe<void>>(session.start(true));
    // The conversation exists and its start stands at the closed gate, so the phase is still
    // connecting when the text is typed.
    ASSERT_TRUE(eventually([&] { return conversationsMade == 1; }));
    // The line appears in the transcript at once and trimmed, while the text to be sent waits with
    // its spaces as typed.
    awaitTask(session.sendTyped(QStringLiteral("  what's on today? ")));
    EXPECT_EQ(session.transcript()->last().text, QStringLiteral("what's on today?"));
    EXPECT_EQ(session.lastHeardPerson(), clock.now());
    scripted->startupGate.open();
    ASSERT_TRUE(eventually([&] { return start->done(); }));
    ASSERT_TRUE(eventually([&] { return sentUserMessages().size() == 2; }));
    EXPECT_TRUE(sentUserMessages()[0].startsWith(QStringLiteral("[Call started.")));
    EXPECT_EQ(sentUserMessages()[1], QStringLiteral("  what's on today? ")); // sent as typed
    hangUp();

    // The next start fails: what was typed meanwhile is listed as not sent.
    prepare = [](ScriptedDependencies& agent) {
        // The gate leaves time to type before the startup error strikes. With the error alone, the
        // start could be over before there was any text to lose.
        agent.startupGate.close();
        agent.nextStartupError = std::make_exception_ptr(
            Vossamar::StartupFailure(Vossamar::ConversationStartupFailure::agentTimeout(),
                                     Vossamar::ConversationError::agentTimeout(), {}));
    };
    start = std::make_unique<TaskProbe<void>>(session.start(true));
    ASSERT_TRUE(eventually([&] { return conversationsMade == 2; }));
    awaitTask(session.sendTyped(QStringLiteral("hello?")));
    scripted->startupGate.open();
    ASSERT_TRUE(eventually([&] { return start->done(); }));
    EXPECT_EQ(session.phase()->kind, Phase::Kind::failed);
    // The notice comes from the computer, not from the person, and quotes the text so that the
    // user can send it again.
    EXPECT_EQ(session.transcript()->last().who, Who::computer());
    EXPECT_EQ(session.transcript()->last().text,
              QStringLiteral("Not sent, because the call didn't connect: hello?"));
}

// Every queued text is sent, listed as not sent, or said to have failed: none vanishes.
TEST_F(AvatarSessionTest, TextTypedWhileConnectingIsNeverDroppedSilently) {
    // Two ways for the queue to break in the middle, after "one" has gone out and while "three" is
    // still waiting.
    enum class Then { secondSendFails, hangUpDuringTheSecondSend };
    for (const Then then : {Then::secondSendFails, Then::hangUpDuringTheSecondSend}) {
        SCOPED_TRACE(static_cast<int>(then));
        prepare = [](ScriptedDependencies& agent) { agent.startupGate.close(); };
        // Once "one" is in the conversation's log, the send of "two" fails or is held.
        std::vector<Platform::Subscription> watches;
        // The trap is set from the message log, not after a fixed delay: when "one" becomes the
        // newest entry, the next send is the one for "two". An empty log or another newest
        // message, such as the opening note, changes nothing.
        startedConversation = [&](Vossamar::Conversation& conversation) {
            watches.push_back(
                conversation.messagesPublisher().subscribe([&](const QList<Vossamar::Message>& log) {
                    if (log.isEmpty() || log.last().content != QStringLiteral("one"))
                        return;
                    if (then == Then::secondSendFails)
                        scripted->voice.nextSendError =
                            std::make_exception_ptr(Vossamar::ConnectionManagerError::notConnected());
                    else
                        scripted->voice.sendGate.close();
                }));
        };
        const int made = conversationsMade;
        // Transcript lines from the first round are still there in the second, so only what comes
        // after this index belongs to the round.
        const qsizetype linesBefore = session.transcript()->size();
        TaskProbe<void> start(session.start(true));
        ASSERT_TRUE(eventually([&] { return conversationsMade == made + 1; }));
        for (const char* text : {"one", "two", "three"})
            awaitTask(session.sendTyped(QString::fromLatin1(text)));
        scripted->startupGate.open();
        // The wait ends in one of two ways: with a failed send the start runs on to its end, and
        // with a held send the start is stuck at the gate.
        ASSERT_TRUE(eventually([&] { return start.done() || scripted->voice.sendGate.waiting() > 0; }));
        if (then == Then::hangUpDuringTheSecondSend) {
            // Hangs up while "two" is in the middle of being sent, then lets that send finish.
            hangUp();
            scripted->voice.sendGate.open();
            ASSERT_TRUE(eventually([&] { return start.done(); }));
        }
        const QStringList lines = transcriptTexts().mid(linesBefore);
        // A failed send does not stop the queue: "three" is still tried after "two" failed. After
        // a hang-up the queue stops, so "three" is not tried and has to be listed.
        EXPECT_EQ(sentUserMessages().mid(1),
                  (then == Then::secondSendFails
                       ? QStringList({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
                       : QStringList({QStringLiteral("one"), QStringLiteral("two")})));
        if (then == Then::secondSendFails) {
            EXPECT_TRUE(lines.contains(QStringLiteral("Not sent, because the call didn't connect: two")));
            EXPECT_FALSE(lines.contains(QStringLiteral("Not sent, because the call didn't connect: three")));
            // The failed send did not end the call, so the next round needs it hung up first.
            hangUp();
        } else {
            EXPECT_TRUE(lines.contains(QStringLiteral("Not sent, because the call didn't connect: three")));
            EXPECT_FALSE(lines.contains(QStringLiteral("Not sent, because the call didn't connect: two")))
                << "two had gone out when the call ended";
        }
        // The hook refers to `watches` and `then`, which are gone after this round.
        startedConversation = nullptr;
    }
}

// ---- Call events ----------------------------------------------------------------------------------------

TEST_F(AvatarSessionTest, RepliesAndSpeechBecomeLinesAndTheFirstReplyIsTheOpener) {
    QStringList agentTexts;
    session.onAgentText = [&](const QString& text) { agentTexts << text; };
    startCall();
    // The tag in brackets goes two ways: the listener gets the text as the agent sent it, while
    // the remembered greeting is stored without "[cheerful]".
    deliver(
        Vossamar::AgentResponseEvent{QStringLiteral("[cheerful] Morning, Ada!"), 2, QStringLiteral("r1")});
    // The reply has to be handled before the person speaks, since it counts as the opener only
    // when it comes first.
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 1; }));
    deliver(Vossamar::UserTranscriptEvent{QStringLiteral("Hi there"), 3});
    deliver(Vossamar::AgentResponseEvent{QStringLiteral("What's up?"), 4, QStringLiteral("r2")});
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 3; }));
    EXPECT_EQ(session.transcript()->at(0).who, Who::assistant());
    // The id is the session's own choice, so the expected line borrows it and the comparison
    // covers the speaker and the text.
    EXPECT_EQ(session.transcript()->at(1),
              (Line{session.transcript()->at(1).id, Who::person(), QStringLiteral("Hi there")}));
    EXPECT_EQ(agentTexts,
              (QStringList{QStringLiteral("[cheerful] Morning, Ada!"), QStringLiteral("What's up?")}));
    // Of the two replies only the first is remembered. The second answers the person and is not a
    // greeting.
    EXPECT_EQ(store().array(QStringLiteral("recentGreetings")), QJsonArray{QStringLiteral("Morning, Ada!")});
    EXPECT_EQ(session.lastHeardPerson(), clock.now());
    EXPECT_FALSE(session.awaitingOpener());
    hangUp();

    // When the user speaks first, no reply of that call is remembered.
    startCall();
    deliver(Vossamar::UserTranscriptEvent{QStringLiteral("Hello?"), 2});
    deliver(Vossamar::AgentResponseEvent{QStringLiteral("Oh, hi."), 3, QStringLiteral("r1")});
    ASSERT_TRUE(eventually([&] { return session.transcript()->last().text == QStringLiteral("Oh, hi."); }));
    // The count of 1 is the greeting from the first call; "Oh, hi." was an answer to "Hello?" and
    // added nothing.
    EXPECT_EQ(store().array(QStringLiteral("recentGreetings"))->size(), 1);
}

TEST_F(AvatarSessionTest, InterruptionsAndAlignmentReachTheLipSync) {
    startCall();
    const auto& meter = session.meter();
    // Both helpers hold the lock just long enough to return a copy, so no lock is kept while the
    // event loop runs between two tries.
    const auto segments = [&] {
        const std::lock_guard guard(meter->lipSync.letters.lock);
        return meter->lipSync.letters.segments.size();
    };
    const auto mark = [&] {
        const std::lock_guard guard(meter->lipSync.lock);
        return meter->lipSync.cancelled;
    };
    // One segment is expected for each letter, so "h" and "i" make two. This gives the
    // interruption below something to clear.
    deliver(Vossamar::AudioEvent{
        QString(), 5,
        Vossamar::AudioAlignment{{QStringLiteral("h"), QStringLiteral("i")}, {0, 100}, {100, 100}}});
    ASSERT_TRUE(eventually([&] { return segments() == 2; }));
    deliver(Vossamar::InterruptionEvent{6});
    ASSERT_TRUE(eventually([&] { return mark().has_value(); }));
    EXPECT_EQ(mark()->event, 6);
    // The mark and the cleared letters come from the same cancel() call on the main thread, so
    // once the mark is visible here the letters are gone as well.
    EXPECT_EQ(segments(), 0u);
    deliver(Vossamar::AgentResponseEvent{QStringLiteral("Sorry, go on."), 6, QStringLiteral("r")});
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 1; }));
    EXPECT_TRUE(mark().has_value()); // the interrupted event itself: the mark stays
    // responseStarted() removes a mark only when its event is older: 6 is not below 6, but 6 is
    // below 7.
    deliver(Vossamar::AgentResponseEvent{QStringLiteral("Right."), 7, QStringLiteral("r")});
    ASSERT_TRUE(eventually([&] { return !mark().has_value(); }));
}

TEST_F(AvatarSessionTest, TheAgentsStateSetsTheMoodAndTheEndOfSpeechResetsTheLipSync) {
    startCall();
    ASSERT_TRUE(eventually([&] { return session.mood().value() == Mood::listening; }));
    // This counter tells one reset from two, which a look at the state after a reset could not.
    const auto generation = [&] {
        const std::lock_guard guard(session.meter()->lipSync.lock);
        return session.meter()->lipSync.generation;
    };
    scripted->voice.reportSpeaking(true);
    ASSERT_TRUE(eventually([&] { return session.mood().value() == Mood::speaking; }));
    // Read while the agent speaks, so that resets from the start of the call are not counted
    // below.
    const qint64 whileSpeaking = generation();
    scripted->voice.reportSpeaking(false);
    // Lets the news that the voice stopped arrive before the clock moves. The second of silence
    // has to begin first, or the advance would not cover it.
    QCoreApplication::processEvents();
    clock.advanceSeconds(1); // the conversation calls the agent listening a second after its voice stops
    ASSERT_TRUE(eventually([&] { return session.mood().value() == Mood::listening; }));
    // Exactly one more: the end of speech resets the lip sync once, not again when the mood
    // changes.
    EXPECT_EQ(generation(), whileSpeaking + 1);
    hangUp();
    EXPECT_EQ(session.mood().value(), Mood::idle);
}

// ---- Tool calls -----------------------------------------------------------------------------------------

TEST_F(AvatarSessionTest, EachToolCallRunsOnceAndItsOutcomeGoesBackAsAsked) {
    QStringList ran;
    // The handler covers the three kinds of outcome: a plain result, an error for "fails", and for
    // "status" a result with the last flag set, which the session treats as a report. `ran`
    // records the ids in the order the handler was called.
    session.toolHandler = [&](Vossamar::ClientToolCallEvent call) -> QCoro::Task<AvatarSession::ToolOutcome> {
        ran << call.toolCallId;
        if (call.toolName == QStringLiteral("fails"))
            co_return AvatarSession::ToolOutcome{QStringLiteral("No such file."), true, false};
        co_return AvatarSession::ToolOutcome{QStringLiteral("Done: ") + call.toolName, false,
                                             call.toolName == QStringLiteral("status")};
    };
    startCall();
    // The last argument says whether the agent expects a result back.
    const auto call = [](const char* name, const char* id, bool expects) {
        return Vossamar::ClientToolCallEvent{QLatin1String(name), QLatin1String(id), "{}", 9, expects};
    };
    deliver(call("open_on_computer", "c1", true));
    deliver(call("open_on_computer", "c1", true)); // repeated: not run twice
    deliver(call("fails", "c2", true));
    clock.advanceSeconds(3);
    deliver(call("status", "c3", false));
    // Three different calls produce two results, because c3 asked for none. Its call must still
    // leave the pending list, which the next wait checks.
    ASSERT_TRUE(eventually([&] { return sentOfType("client_tool_result").size() == 2; }));
    ASSERT_TRUE(eventually([&] { return session.conversation()->pendingToolCalls().isEmpty(); }));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}));
    const auto results = sentOfType("client_tool_result");
    EXPECT_EQ(results[0].value(QStringLiteral("tool_call_id")).toString(), QStringLiteral("c1"));
    EXPECT_EQ(results[0].value(QStringLiteral("result")).toString(),
              QStringLiteral("Done: open_on_computer"));
    EXPECT_FALSE(results[0].value(QStringLiteral("is_error")).toBool());
    // A successful result leaves the error type out altogether; only a failed one names it.
    EXPECT_FALSE(results[0].contains(QStringLiteral("error_type")));
    EXPECT_EQ(results[1].value(QStringLiteral("is_error")).toBool(), true);
    EXPECT_EQ(results[1].value(QStringLiteral("error_type")).toString(), QStringLiteral("external_client"));
    EXPECT_EQ(session.lastReport(), clock.now()); // the untrusted status outcome counts as a report
    // Four deliveries leave three ids, since the repeated c1 is recognised by its id. The hang-up
    // then forgets them, so the record covers one call only.
    EXPECT_EQ(session.handledToolCalls().size(), 3);
    hangUp();
    EXPECT_TRUE(session.handledToolCalls().isEmpty());
}

// With no handler set the session answers by itself and marks the answer as an error. The agent
// expects a result here, so silence would leave it waiting.
TEST_F(AvatarSessionTest, WithoutAToolHandlerTheAgentHearsTheCallRunsElsewhere) {
    startCall();
    deliver(
        Vossamar::ClientToolCallEvent{QStringLiteral("computer_task"), QStringLiteral("c1"), "{}", 3, true});
    ASSERT_TRUE(eventually([&] { return !sentOfType("client_tool_result").isEmpty(); }));
    const auto result = sentOfType("client_tool_result").first();
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(),
              QStringLiteral(
                  "That only works when the user talks to you from his Mac; right now he is on his iPhone."));
    EXPECT_TRUE(result.value(QStringLiteral("is_error")).toBool());
}

// ---- Reports and typed messages during a call ------------------------------------------------------------

TEST_F(AvatarSessionTest, DuringACallReportsAndTypedTextGoToTheAgent) {
    bool askedElsewhere = false;
    // Would accept any report it is offered. The flag staying false therefore shows that a live
    // call does not ask elsewhere, not even for the report whose send fails.
    session.elsewhere = [&](const QString&) { return askedElsewhere = true; };
    startCall();
    // The opening note has to be out first, or the failure set further down could hit it instead
    // of the report.
    ASSERT_TRUE(eventually([&] { return sentUserMessages().size() == 1; }));
    // Typed text is sent with its spaces and shown without them; the report below is likewise sent
    // with its tag and shown without it.
    awaitTask(session.sendTyped(QStringLiteral(" hi ")));
    awaitTask(session.report(QStringLiteral("[Computer] Task done."), true));
    EXPECT_EQ(sentUserMessages().mid(1),
              (QStringList{QStringLiteral(" hi "), QStringLiteral("[Computer] Task done.")}));
    EXPECT_EQ(transcriptTexts(), (QStringList{QStringLiteral("hi"), QStringLiteral("Task done.")}));

    // A report that could not be sent goes back to the waiting ones, where the next call can pick
    // it up.
    scripted->voice.nextSendError = std::make_exception_ptr(Vossamar::ConversationError::notConnected());
    awaitTask(session.report(QStringLiteral("[Plan] Step 1 done."), false));
    EXPECT_EQ(session.undelivered(), QStringList{QStringLiteral("[Plan] Step 1 done.")});
    EXPECT_FALSE(askedElsewhere);
}

// ---- Hang-up --------------------------------------------------------------------------------------------

TEST_F(AvatarSessionTest, HangUpEndsReportsAndUploadsThisCallsLinesOnly) {
    // These lines make the transcript overflow during the call: 250 old lines, 60 questions, 60
    // notices and the answer are 371, so 71 drop off the front. A remembered start index of 250
    // would then point into the middle of this call.
    for (int i = 0; i < 250; ++i)
        session.append(Who::person(), QStringLiteral("from an earlier call %1").arg(i));
    startCall();
    for (int i = 0; i < 60; ++i) {
        // The event ids rise from 2 to 120, and the answer's 500 lies above them all, so no event
        // looks older than the one before it.
        deliver(Vossamar::UserTranscriptEvent{QStringLiteral("question %1").arg(i), 2 * i + 2});
        session.append(Who::computer(), QStringLiteral("notice %1").arg(i));
    }
    deliver(Vossamar::AgentResponseEvent{QStringLiteral("The answer."), 500, QStringLiteral("r")});
    // The answer was delivered last, so once it is shown the questions have been handled too and
    // the hang-up has the full call to upload.
    ASSERT_TRUE(
        eventually([&] { return session.transcript()->last().text == QStringLiteral("The answer."); }));
    // Makes the end of the call differ from its start, so the stored time can be checked to be the
    // moment of the hang-up.
    clock.advanceSeconds(30);
    hangUp();

    EXPECT_EQ(session.phase()->kind, Phase::Kind::idle);
    EXPECT_EQ(session.conversation(), nullptr);
    EXPECT_FALSE(session.conversationID().has_value());
    EXPECT_FALSE(session.typing().value());
    EXPECT_FALSE(session.lastHeardPerson().has_value());
    EXPECT_EQ(store().doubleValue(QStringLiteral("lastCallEnded")), Platform::secondsSince1970(clock.now()));
    ASSERT_TRUE(backend.waitForEnds(1));
    EXPECT_EQ(backend.endedConversations(), QStringList{QStringLiteral("conv-1")});
    ASSERT_TRUE(memoryService.waitForEpisodes(1));
    const auto& episode = memoryService.episodes()[0];
    EXPECT_EQ(episode.token, QStringLiteral("mem-1"));
    EXPECT_EQ(episode.source, QStringLiteral("call from Mac"));
    // The upload holds what the person and the assistant said. The 60 computer notices and the 250
    // earlier lines are left out, which leaves 61 lines.
    QStringList expected;
    for (int i = 0; i < 60; ++i)
        expected << QStringLiteral("person: question %1").arg(i);
    expected << QStringLiteral("assistant: The answer.");
    EXPECT_EQ(episode.transcript, expected.join(u'\n'));

    // A second hang-up finds nothing to end, report or upload.
    const double ended = *store().doubleValue(QStringLiteral("lastCallEnded"));
    // If the second hang-up stored a time again, it would now be 10 seconds later.
    clock.advanceSeconds(10);
    hangUp();
    EXPECT_EQ(store().doubleValue(QStringLiteral("lastCallEnded")), ended);
    // This waits in real time, because a request that should not come can only be ruled out by
    // giving it a chance to arrive.
    QTest::qWait(50); // a short look: nothing more reaches the services
    EXPECT_EQ(backend.ends().size(), 1);
    EXPECT_EQ(memoryService.episodes().size(), 1);
}

TEST_F(AvatarSessionTest, TheSendsAfterAHangUpGetABoundedTimeAtQuit) {
    const auto endPath = u"/v1/app/voice-session/end";
    // Holds the report of the call's end, so one send is certain to be still running at the quit.
    backend.server().queue("POST", endPath, HttpReply{.hold = true}); // the backend never answers
    startCall();
    deliver(Vossamar::UserTranscriptEvent{QStringLiteral("bye"), 2});
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 1; }));
    hangUp();
    ASSERT_TRUE(memoryService.waitForEpisodes(1));
    ASSERT_TRUE(eventually([&] { return backend.server().requests("POST", endPath).size() == 1; }));
    // The hang-up starts two sends, the episode and the end report. With the episode answered, the
    // held report is the one that remains.
    ASSERT_TRUE(eventually([&] { return session.sendsRunning() == 1; })); // the episode was answered

    const TaskProbe<void> finishing(session.finishSends(Platform::seconds(2)));
    // Checked on both sides of the limit: at 1.9 seconds the wait goes on, and 1.9 + 0.1 = 2 ends
    // it.
    clock.advanceSeconds(1.9);
    EXPECT_FALSE(finishing.done());
    EXPECT_EQ(session.sendsRunning(), 1);
    clock.advanceSeconds(0.1); // the limit: the report still under way is aborted
    // Checked without a wait for the event loop: the abort and the end of the task happen while
    // the clock is being advanced.
    EXPECT_TRUE(finishing.succeeded());
    EXPECT_EQ(session.sendsRunning(), 0);

    // With nothing under way there is nothing to wait for.
    const TaskProbe<void> again(session.finishSends(Platform::seconds(2)));
    EXPECT_TRUE(again.succeeded());
}

// A tool call still running is one of the session's sends: the quit path waits for it (bounded), so its
// result still reaches the agent and nothing of it is left running.
TEST_F(AvatarSessionTest, TheQuitWaitsForAToolCallUnderWay) {
    // The tool works for one second of manual time, less than the two seconds the quit allows, so
    // it can finish if it is waited for.
    session.toolHandler = [&](Vossamar::ClientToolCallEvent) -> QCoro::Task<AvatarSession::ToolOutcome> {
        auto working = clock.sleep(Platform::seconds(1));
        co_await working;
        co_return AvatarSession::ToolOutcome{QStringLiteral("Looked."), false, false};
    };
    startCall();
    deliver(
        Vossamar::ClientToolCallEvent{QStringLiteral("look_at_screen"), QStringLiteral("c1"), "{}", 3, true});
    ASSERT_TRUE(eventually([&] { return session.sendsRunning() == 1; }));

    const TaskProbe<void> finishing(session.finishSends(Platform::seconds(2)));
    // The tool call holds the quit back on its own, since the call was not hung up and no other
    // send is running.
    EXPECT_FALSE(finishing.done());
    // One second ends the tool's sleep and leaves the limit of two unreached, so the wait ends
    // because the work is done and not because it was cut off.
    clock.advanceSeconds(1);
    ASSERT_TRUE(eventually([&] { return finishing.done(); }));
    EXPECT_EQ(session.sendsRunning(), 0);
    // The result still goes out to the agent, which shows that the tool call ran to its end.
    ASSERT_TRUE(eventually([&] { return sentOfType("client_tool_result").size() == 1; }));
    EXPECT_EQ(sentOfType("client_tool_result")[0].value(QStringLiteral("result")).toString(),
              QStringLiteral("Looked."));
}

TEST_F(AvatarSessionTest, AStartRunOnItsOwnIsEndedAtQuitWhenTheBackendNeverAnswers) {
    // The token request will get no answer, so nothing but the abort at the limit can end this
    // start.
    backend.server().queue("POST", u"/v1/app/voice-session", HttpReply{.hold = true});
    // No caller awaits this start, so the session keeps it among its own running sends. That is
    // how the quit gets to know of it.
    session.runOnItsOwn(session.start(false)); // a click on the character
    ASSERT_TRUE(
        eventually([&] { return backend.server().requests("POST", u"/v1/app/voice-session").size() == 1; }));
    EXPECT_EQ(session.sendsRunning(), 1);

    // The quit path: the hang-up cannot end the start, which waits for its call token; the bounded wait
    // then aborts the request, and the start ends without a call.
    hangUp();
    // Still 1 after the hang-up: the start is counted until its request returns or is aborted.
    EXPECT_EQ(session.sendsRunning(), 1);
    const TaskProbe<void> finishing(session.finishSends(Platform::seconds(2)));
    clock.advanceSeconds(2);
    EXPECT_TRUE(finishing.succeeded());
    EXPECT_EQ(session.sendsRunning(), 0);
    EXPECT_EQ(conversationsMade, 0);
    // Asks only that no call came up, and leaves open which phase the aborted start ends in.
    EXPECT_NE(session.phase()->kind, Phase::Kind::live);
}

// The call's conversation through the package's own start, on the loopback media room, with an agent
// that never joins. The quit path (the hang-up, then the bounded wait for the sends) ends the start at
// once: no time passes, the start fails with CancellationError, nobody hears of an error, and nothing is
// left running.
TEST_F(AvatarSessionTest, TheQuitWhileTheAgentIsAwaitedEndsTheStartAtOnce) {
    HostedAgentStandIn agentService;
    ASSERT_TRUE(agentService.listen());
    // The agent would join when the test tells it to, and the test does not, so the start stays in
    // its wait for the agent.
    agentService.agentJoin = HostedAgentStandIn::AgentJoin::manually;
    const auto addresses = agentService.useAsServiceAddresses();
    Platform::LoopbackMediaClient media{agentService.mediaServer()};
    media.loopbackAudioManager().setDevices({{QStringLiteral("mic"), QStringLiteral("Mic"), true}},
                                            QStringLiteral("mic"), QStringLiteral("mic"));
    // Puts the media client and the clock in the shared places that the package's own start uses,
    // and clears them at the end of the scope. It is declared after `media`, so it is destroyed
    // first, while the client still exists.
    struct SharedForThisTest {
        SharedForThisTest(Platform::MediaRoomClient& media, Platform::Clock& clock) {
            Platform::MediaRoomClient::setShared(&media);
            Platform::Clock::setShared(&clock);
        }
        ~SharedForThisTest() {
            // The conversations go with deleteLater, and they use the media client.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            Platform::MediaRoomClient::setShared(nullptr);
            Platform::Clock::setShared(nullptr);
        }
    } shared(media, clock);

    bool awaitingAgent = false;
    int errors = 0;
    std::exception_ptr outcome;
    // Uses the package's start with an agent id in place of the fixture's scripted one, and
    // ignores the session's token. The callbacks and the recorder refer to local variables of this
    // test, so the start has to be over before the test returns.
    session.startConversation = [&](QString, Vossamar::ConversationConfig config) {
        config.onStartupStateChange = [&](const Vossamar::ConversationStartupState& state) {
            // Follows the newest state, so it turns false again when the start leaves that wait.
            awaitingAgent = state.kind == Vossamar::ConversationStartupState::Kind::waitingForAgent;
        };
        config.onError = [&](const Vossamar::ConversationError&) { ++errors; };
        return recordingFailure(
            Vossamar::startConversationWithAgentId(QStringLiteral("a1"), std::move(config)), outcome);
    };
    // Kept to show that the quit did not use up any of its two seconds: the clock is not advanced
    // anywhere in this test.
    const Platform::TimePoint before = clock.now();
    session.runOnItsOwn(session.start(false)); // a click on the character
    ASSERT_TRUE(eventually([&] { return awaitingAgent; }));

    hangUp();
    const TaskProbe<void> finishing(session.finishSends(Platform::seconds(2)));
    ASSERT_TRUE(eventually([&] { return finishing.done(); }));
    EXPECT_EQ(clock.now(), before) << "no bound was waited out";
    EXPECT_EQ(session.sendsRunning(), 0);
    ASSERT_TRUE(outcome);
    // The start has to end as a cancellation. Any other exception type would mean that it had
    // failed for a reason of its own.
    EXPECT_THROW(std::rethrow_exception(outcome), Vossamar::CancellationError);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(session.phase()->kind, Phase::Kind::idle);
    EXPECT_FALSE(seenPhases.contains(QStringLiteral("failed")));
    EXPECT_EQ(session.conversation(), nullptr);
    // The call token had already opened a session at the backend, so its end is reported here too.
    EXPECT_EQ(backend.endedConversations().size(), 1) << "the backend heard that the session ended";
}

TEST_F(AvatarSessionTest, AfterAFailedMemoryOpenNothingIsUploadedWithAnEarlierToken) {
    startCall();
    deliver(Vossamar::UserTranscriptEvent{QStringLiteral("first call"), 2});
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 1; }));
    hangUp();
    ASSERT_TRUE(memoryService.waitForEpisodes(1));

    // The first call has left a token behind in the normal way; now the memory service refuses to
    // open the second session.
    memoryService.refuseNextSession(HttpReply::json(R"({"error":"busy"})", 503));
    startCall();
    // The call still goes live without the memory service, and the token from the first call is
    // not passed on in its place.
    EXPECT_FALSE(variables().contains(QStringLiteral("secret__memory_token")));
    deliver(Vossamar::UserTranscriptEvent{QStringLiteral("second call"), 2});
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 2; }));
    hangUp();
    // The end report shows that the sends after the hang-up are under way, so an upload, if there
    // were one, would be expected in the short wait that follows.
    ASSERT_TRUE(backend.waitForEnds(2));
    QTest::qWait(50); // a short look: no upload follows
    // The one episode is the first call's. What was said in the second has no token of its own and
    // stays on this computer.
    EXPECT_EQ(memoryService.episodes().size(), 1);
}

TEST_F(AvatarSessionTest, TheConversationEndingByItselfHangsUp) {
    startCall();
    // No hangUp() is called in this test. The session has to notice the lost connection and do the
    // same work itself, up to the report to the backend.
    scripted->voice.reportDisconnected(); // the agent left the room
    ASSERT_TRUE(eventually([&] { return session.conversation() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return session.phase()->kind == Phase::Kind::idle; }));
    ASSERT_TRUE(backend.waitForEnds(1));
}

TEST_F(AvatarSessionTest, NoLogLineHoldsTheInstallKeyOrTheMemoryToken) {
    // Created before the call, so that it collects the log lines from the start, the talk and the
    // sends after the hang-up.
    Platform::MemorySink log;
    startCall();
    deliver(Vossamar::UserTranscriptEvent{QStringLiteral("hello"), 2});
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 1; }));
    hangUp();
    // The upload is the last step that uses the memory token, so the log is searched after it has
    // arrived.
    ASSERT_TRUE(memoryService.waitForEpisodes(1));
    for (const QString& secret : {VoiceCalls::installKey(), QStringLiteral("mem-1")})
        EXPECT_FALSE(log.contains(secret)) << log.messages().join(u'\n').toStdString();
}

} // namespace
