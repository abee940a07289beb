// A voice call through the real media room client: the call's conversation joins the LiveKit room
// stand-in over WebRTC, where the hosted-agent stand-in speaks a sentence and hears the microphone (a
// source of make test's PulseAudio that hears a spoken sentence, testing/MicrophoneSpeech). The call
// asks for the software mute gate, which the conversation's mute goes through; typing mutes the
// microphone track.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Clock/QtClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/MediaRoom/LiveKitClient.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/VoiceCalls.h"
#include "Vossamar/Configuration.h"
#include "Vossamar/Conversation.h"
#include "Vossamar/Vossamar.h"
#include "testing/AwaitTask.h"
#include "testing/HostedAgentStandIn.h"
#include "testing/MakerBackendStandIn.h"
#include "testing/MicrophoneSpeech.h"
#include "testing/RoomServerStandIn.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

using tavrin::testing::awaitTask;
using tavrin::testing::happensWithin;
using tavrin::testing::HostedAgentStandIn;
using tavrin::testing::MakerBackendStandIn;
using tavrin::testing::MicrophoneSpeech;
using tavrin::testing::RoomServerStandIn;
using tavrin::testing::ScopedEnv;
using tavrin::testing::StandInAgent;
using tavrin::testing::StandInParticipant;
using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;
using Kind = AvatarSession::Phase::Kind;

namespace {

const QString kRoom = QStringLiteral("call-room");
const QString kUser = QStringLiteral("user");

class VoiceCallOverLiveKit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MicrophoneSpeech::serverRuns())
            GTEST_SKIP() << "no private PulseAudio server (make test starts one)";
        Platform::Defaults::standard().remove(QStringLiteral("typeInstead"));
        Platform::Clock::setShared(&clock);
        ASSERT_TRUE(rooms.listen());
        ASSERT_TRUE(agentService.listen());
        agentAddresses = agentService.useAsServiceAddresses();
        Platform::MediaRoomClient::setShared(&mediaClient);
        ASSERT_TRUE(backend.listen());
        backendAddress.emplace("TAVRIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
        // The spoken sentence plays on threads of its own that read the environment (GStreamer loads
        // plug-ins there): it starts once the addresses above are set, never while they change.
        microphone =
            std::make_unique<MicrophoneSpeech>(RoomServerStandIn::speechFile(QStringLiteral("user")));
        ASSERT_TRUE(microphone->isPlaying());
        // The new microphone reaches the media client's device list, which is what allows its use.
        ASSERT_TRUE(waitUntil([&] { return !mediaClient.audioManager().inputDevices().isEmpty(); }, 10000));
        callToken = rooms.issueToken(kRoom, kUser);
        backend.setCallToken(callToken);
        agentService.joinAgent(kRoom);
        agent().echoesUserMessages = false;
        // The call as the shell starts it, with the software mute gate asked for.
        session.startConversation = [this](QString token, Vossamar::ConversationConfig config) {
            Vossamar::AudioPipelineConfiguration audio = Vossamar::AudioPipelineConfiguration::defaults();
            audio.useSoftwareMute = true;
            audio.onMutedSpeech = [this](const Vossamar::MutedSpeechEvent&) { ++mutedSpeech; };
            config.audioConfiguration = audio;
            return Vossamar::startConversationWithToken(std::move(token), std::move(config));
        };
    }
    void TearDown() override {
        if (microphone) {
            awaitTask(session.hangUp());
            // The conversation goes with deleteLater; it uses the media client, which goes with this test.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        Platform::MediaRoomClient::setShared(nullptr);
        Platform::Clock::setShared(nullptr);
    }

    StandInAgent& agent() { return agentService.agent(); }
    StandInParticipant& agentInRoom() { return *agentService.agentParticipant(kRoom); }
    float meterLevel() {
        const std::lock_guard guard(session.meter()->lock);
        return session.meter()->level;
    }
    [[nodiscard]] std::optional<RoomServerStandIn::Track> userTrack() const {
        for (const auto& track : rooms.tracks(kRoom))
            if (track.identity == kUser)
                return track;
        return std::nullopt;
    }
    // What was on its way to the agent when the user muted has played out.
    bool agentFallsQuiet() {
        return agentInRoom().waitUntilQuiet(kUser, waitLimit(std::chrono::milliseconds(300)), 5000);
    }
    // The agent hears the user's speech within a few seconds.
    bool agentHearsTheUser() {
        agentInRoom().resetHearing();
        return waitUntil([&] { return agentInRoom().hearing(kUser).loud >= 10; }, 8000);
    }

    Platform::MemorySink log;
    Platform::ManualClock clock; // the call's own timers; the media client runs on real time
    Platform::QtClock mediaClock;
    RoomServerStandIn rooms;
    HostedAgentStandIn agentService{rooms};
    std::unique_ptr<HostedAgentStandIn::Addresses> agentAddresses;
    Platform::LiveKitClient mediaClient{mediaClock};
    MakerBackendStandIn backend;
    std::optional<ScopedEnv> backendAddress;
    QString callToken; // a secret
    std::unique_ptr<MicrophoneSpeech> microphone;
    int mutedSpeech = 0;
    AvatarSession session{clock};
};

TEST_F(VoiceCallOverLiveKit, TalksListensMutesAndSurvivesADroppedConnection) {
    QList<Vossamar::ClientToolCallEvent> handled;
    session.toolHandler = [&](Vossamar::ClientToolCallEvent call) -> QCoro::Task<AvatarSession::ToolOutcome> {
        handled << call;
        co_return AvatarSession::ToolOutcome{QStringLiteral("Opened the notes."), false, false};
    };

    auto starting = session.start(false);
    awaitTask(std::move(starting), std::chrono::seconds(20));
    ASSERT_EQ(session.phase()->kind, Kind::live) << session.phase()->message.toStdString();
    ASSERT_TRUE(agent().waitForClientEvents(QStringLiteral("conversation_initiation_client_data"), 1));
    EXPECT_TRUE(agent().initiationCameFirst());

    // The agent speaks: its voice moves the meter, and it counts as speaking.
    ASSERT_TRUE(agentInRoom().playAudio(RoomServerStandIn::speechFile(QStringLiteral("agent"))));
    EXPECT_TRUE(waitUntil([&] { return meterLevel() > 0.01f; }, 8000));
    EXPECT_TRUE(waitUntil([&] { return session.mood().value() == CharacterMood::speaking; }, 5000));

    // The user's microphone reaches the agent. The conversation's mute goes through the gate, which sends
    // silence while the track stays published, and notices that the user goes on talking.
    EXPECT_TRUE(agentHearsTheUser());
    awaitTask(session.conversation()->setMuted(true));
    ASSERT_TRUE(agentFallsQuiet()); // what was on its way when muting
    agentInRoom().resetHearing();
    EXPECT_TRUE(waitUntil([&] { return mutedSpeech > 0; }, 5000));
    EXPECT_EQ(agentInRoom().hearing(kUser).loud, 0);
    ASSERT_TRUE(userTrack());
    EXPECT_FALSE(userTrack()->muted);
    awaitTask(session.conversation()->setMuted(false));
    EXPECT_TRUE(agentHearsTheUser());
    // Typing mutes the microphone track itself.
    awaitTask(session.setTyping(true));
    EXPECT_TRUE(waitUntil([&] { return userTrack()->muted; }, 3000));
    ASSERT_TRUE(agentFallsQuiet());
    agentInRoom().resetHearing();
    // A short look that nothing loud comes any more.
    EXPECT_FALSE(happensWithin([&] { return agentInRoom().hearing(kUser).loud > 0; }, 600));
    awaitTask(session.setTyping(false));
    EXPECT_TRUE(waitUntil([&] { return !userTrack()->muted; }, 3000));
    EXPECT_TRUE(agentHearsTheUser());

    // Events and tool calls both ways.
    agent().sendAgentResponse(QStringLiteral("I can hear you."));
    ASSERT_TRUE(waitUntil([&] { return !session.transcript()->isEmpty(); }, 5000));
    EXPECT_EQ(session.transcript()->last().text, QStringLiteral("I can hear you."));
    agent().sendClientToolCall(QStringLiteral("open_notes"), QStringLiteral("t1"), {}, true);
    ASSERT_TRUE(agent().waitForClientEvents(QStringLiteral("client_tool_result"), 1));
    EXPECT_EQ(agent().clientEvents(QStringLiteral("client_tool_result"))[0].value(QStringLiteral("result")),
              QStringLiteral("Opened the notes."));

    // The media server drops the connection: the room says so, joins again, and the call goes on.
    rooms.dropClients(kRoom);
    EXPECT_TRUE(
        waitUntil([&] { return log.contains(QStringLiteral("Reconnected to the media server")); }, 10000));
    EXPECT_TRUE(log.contains(QStringLiteral("Lost the media server")));
    EXPECT_EQ(session.phase()->kind, Kind::live);
    agent().sendClientToolCall(QStringLiteral("open_notes"), QStringLiteral("t2"), {}, true);
    EXPECT_TRUE(agent().waitForClientEvents(QStringLiteral("client_tool_result"), 2));
    EXPECT_TRUE(agentHearsTheUser());
    EXPECT_EQ(handled.size(), 2);

    awaitTask(session.hangUp());
    EXPECT_EQ(session.phase()->kind, Kind::idle);
    ASSERT_TRUE(
        waitUntil([&] { return rooms.identities(kRoom) == QStringList{QStringLiteral("agent")}; }, 5000));
    EXPECT_FALSE(log.contains(callToken));
}

} // namespace
