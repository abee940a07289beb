// A whole call, from the click to the hang-up, against local stand-ins of every outside service: the
// maker's backend (call tokens), the memory service, and the hosted agent in a loopback media room. The
// conversation is the package's own, started through its real entry point; only time is a manual clock.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/CloudMemory.h"
#include "PlimMac/Call/VoiceCalls.h"
#include "Vossamar/Configuration.h"
#include "Vossamar/Conversation.h"
#include "testing/AwaitTask.h"
#include "testing/CallStandIns.h"
#include "testing/MemoryServiceStandIn.h"
#include "testing/Waits.h"

#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

using tavrin::testing::awaitTask;
using tavrin::testing::CallStandIns;
using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::MakerBackendStandIn;
using tavrin::testing::MemoryServiceStandIn;
using tavrin::testing::StandInAgent;
using tavrin::testing::waitUntil;
using Kind = AvatarSession::Phase::Kind;
using Who = AvatarSession::Line::Who;

namespace {

const QString kRoom = QStringLiteral("call-room");

class VoiceCallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key :
             {"yourName", "lastCallEnded", "recentGreetings", "typeInstead", "typingForMicrophone"})
            Platform::Defaults::standard().remove(QLatin1String(key));
        Platform::Defaults::standard().setString(QStringLiteral("yourName"), QStringLiteral("Ada"));
        Vossamar::configure(
            Vossamar::Configuration::defaults().updating({.logLevel = Vossamar::LogLevel::trace}));
        Platform::Clock::setShared(&clock);
        ASSERT_TRUE(services.listen());
        ASSERT_TRUE(memoryService.listen());
        memoryService.setDigest(QStringLiteral("Ada has a dog called Pip."));
        memory.emplace(memoryService.baseUrl(), clock);
        session.cloud = &*memory;
        session.memories = [] { return QStringLiteral("- 2 May: prefers tea"); };
        callToken = services.openRoom(kRoom);
    }
    void TearDown() override {
        awaitTask(session.hangUp());
        Platform::Clock::setShared(nullptr);
        Vossamar::configure(Vossamar::Configuration::defaults());
    }
    StandInAgent& agent() { return agentService.agent(); }
    static bool eventually(const std::function<bool()>& condition) { return waitUntil(condition, 5000); }
    QStringList userMessages() {
        QStringList texts;
        for (const auto& event : agent().clientEvents(QStringLiteral("user_message")))
            texts << event.value(QStringLiteral("text")).toString();
        return texts;
    }

    Platform::MemorySink log; // first made, last gone: it sees every line of the call
    Platform::ManualClock clock;
    CallStandIns services;
    HostedAgentStandIn& agentService = services.agentService;
    MakerBackendStandIn& backend = services.backend;
    QString callToken; // the conversation token the backend hands out: a secret
    MemoryServiceStandIn memoryService;
    std::optional<CloudMemory> memory;
    AvatarSession session{clock};
};

TEST_F(VoiceCallEndToEnd, AWholeCallFromTheClickToTheHangUp) {
    QList<Kind> phases;
    const auto watching = session.phase().subscribe([&](const AvatarSession::Phase& p) { phases << p.kind; });
    phases.clear();
    awaitTask(
        session.report(QStringLiteral("[Computer] Task \"tidy\" finished."), false)); // waits for the call
    QList<Vossamar::ClientToolCallEvent> handled;
    session.toolHandler = [&](Vossamar::ClientToolCallEvent call) -> QCoro::Task<AvatarSession::ToolOutcome> {
        handled << call;
        co_return AvatarSession::ToolOutcome{QStringLiteral("Opened the notes."), false, false};
    };

    // The click: connecting, then live.
    awaitTask(session.start(false));
    ASSERT_EQ(session.phase()->kind, Kind::live) << session.phase()->message.toStdString();
    EXPECT_EQ(phases, (QList<Kind>{Kind::connecting, Kind::live}));

    // The initiation came first and carries the dynamic variables.
    ASSERT_TRUE(agent().waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1));
    EXPECT_TRUE(agent().initiationCameFirst());
    const QJsonObject initiation =
        agent().clientEvents(QStringLiteral("conversation_initiation_client_data"))[0];
    const QJsonObject variables = initiation.value(QStringLiteral("dynamic_variables")).toObject();
    EXPECT_EQ(variables, (QJsonObject{
                             {QStringLiteral("device"), QStringLiteral("Mac")},
                             {QStringLiteral("assistant_name"), QStringLiteral("Tavrin")},
                             {QStringLiteral("name"), QStringLiteral("Ada")},
                             {QStringLiteral("memories"),
                              QStringLiteral("Ada has a dog called Pip.\n\n- 2 May: prefers tea")},
                             {QStringLiteral("secret__memory_token"), QStringLiteral("mem-1")},
                         }));
    EXPECT_EQ(initiation.value(QStringLiteral("conversation_config_override"))
                  .toObject()
                  .value(QStringLiteral("agent"))
                  .toObject()
                  .value(QStringLiteral("first_message")),
              QJsonValue(QString()));

    // The opener note is the first user message; the report that waited follows it.
    ASSERT_TRUE(agent().waitForClientEvents(QStringLiteral("user_message"), 2));
    EXPECT_TRUE(userMessages()[0].startsWith(
        QStringLiteral("[Call started. This note is from the app, not from Ada.]")));
    EXPECT_EQ(userMessages()[1], QStringLiteral("[Computer] Task \"tidy\" finished."));
    EXPECT_TRUE(session.undelivered().isEmpty());

    // The agent speaks: its reply is a line and the call's opener; its voice moves the meter.
    agent().sendAgentResponse(QStringLiteral("[warmly] Hey Ada, good to hear you."));
    agentService.agentPeer(kRoom)->setSpeaking(true);
    ASSERT_TRUE(eventually([&] { return session.mood().value() == CharacterMood::speaking; }));
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 1; }));
    EXPECT_EQ(session.transcript()->at(0).who, Who::assistant());
    EXPECT_EQ(Platform::Defaults::standard().array(QStringLiteral("recentGreetings")),
              QJsonArray{QStringLiteral("Hey Ada, good to hear you.")});
    std::vector<float> voice(480);
    for (std::size_t i = 0; i < voice.size(); ++i)
        voice[i] = i % 2 ? -0.25f : 0.25f;
    const void* plane = voice.data();
    agentService.agentPeer(kRoom)->playAudio(
        {48000.0, 1, 480, Platform::AudioPcmBuffer::SampleFormat::float32, false, &plane});
    EXPECT_NEAR(session.meter()->level, 0.25f, 1e-6);
    ASSERT_TRUE(session.conversation()->remoteAudioTrack());
    EXPECT_EQ(session.conversation()->remoteAudioTrack()->volume(), 1.0);
    session.setVoiceReplies(false);
    EXPECT_EQ(session.conversation()->remoteAudioTrack()->volume(), 0.0);

    // The user speaks.
    agentService.agentPeer(kRoom)->setSpeaking(false);
    agent().sendUserTranscript(QStringLiteral("Please open my notes."));
    ASSERT_TRUE(eventually([&] { return session.transcript()->size() == 2; }));
    EXPECT_EQ(session.transcript()->at(1).who, Who::person());
    EXPECT_EQ(session.lastHeardPerson(), clock.now());

    // A tool call reaches the handler once, and its outcome goes back as the result.
    agent().sendClientToolCall(QStringLiteral("open_notes"), QStringLiteral("t1"),
                               {{QStringLiteral("app"), 1}}, true);
    agent().sendClientToolCall(QStringLiteral("open_notes"), QStringLiteral("t1"),
                               {{QStringLiteral("app"), 1}}, true);
    ASSERT_TRUE(agent().waitForClientEvents(QStringLiteral("client_tool_result"), 1));
    const QJsonObject result = agent().clientEvents(QStringLiteral("client_tool_result"))[0];
    EXPECT_EQ(result.value(QStringLiteral("tool_call_id")).toString(), QStringLiteral("t1"));
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("Opened the notes."));
    EXPECT_FALSE(result.value(QStringLiteral("is_error")).toBool());
    // One that expects no response is only taken off the pending list.
    agent().sendClientToolCall(QStringLiteral("hold_tool"), QStringLiteral("t2"), {}, false);
    ASSERT_TRUE(eventually([&] { return handled.size() == 2; }));
    ASSERT_TRUE(eventually([&] { return session.conversation()->pendingToolCalls().isEmpty(); }));
    EXPECT_EQ(handled[0].parametersData, R"({"app":1})");
    QTest::qWait(50); // a short look: no second result is sent
    EXPECT_EQ(agent().clientEvents(QStringLiteral("client_tool_result")).size(), 1);

    // A report during the call goes straight to the agent.
    awaitTask(session.report(QStringLiteral("[Council] The council chose Ada's plan."), true));
    ASSERT_TRUE(agent().waitForClientEvents(QStringLiteral("user_message"), 3));
    EXPECT_EQ(userMessages()[2], QStringLiteral("[Council] The council chose Ada's plan."));

    // The hang-up: the backend hears the end, the memory service gets the call's words.
    agent().sendAgentResponse(QStringLiteral("Done, they're open."));
    ASSERT_TRUE(eventually(
        [&] { return session.transcript()->last().text == QStringLiteral("Done, they're open."); }));
    clock.advanceSeconds(60);
    awaitTask(session.hangUp());
    EXPECT_EQ(session.phase()->kind, Kind::idle);
    EXPECT_EQ(session.mood().value(), CharacterMood::idle);
    EXPECT_EQ(session.conversation(), nullptr);
    EXPECT_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("lastCallEnded")),
              Platform::secondsSince1970(clock.now()));
    ASSERT_TRUE(backend.waitForEnds(1));
    EXPECT_EQ(backend.endedConversations(), QStringList{QStringLiteral("conv-1")});
    ASSERT_TRUE(memoryService.waitForEpisodes(1));
    const auto& episode = memoryService.episodes()[0];
    EXPECT_EQ(episode.token, QStringLiteral("mem-1"));
    EXPECT_EQ(episode.source, QStringLiteral("call from Mac"));
    EXPECT_EQ(episode.transcript, QStringLiteral("assistant: [warmly] Hey Ada, good to hear you.\n"
                                                 "person: Please open my notes.\n"
                                                 "assistant: Done, they're open."));
    ASSERT_TRUE(eventually([&] {
        return agentService.mediaServer().identities(kRoom) == QStringList{QStringLiteral("agent")};
    }));

    // Nothing secret reached the log, although the conversation client logged at its most detailed.
    EXPECT_FALSE(log.messages().isEmpty());
    for (const QString& secret : {VoiceCalls::installKey(), QStringLiteral("mem-1"), callToken})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

} // namespace
