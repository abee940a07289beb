// The real client's audio through the room-server stand-in and PulseAudio's null devices: the agent's
// speech reaches the renderers of its track, the microphone (speech played into the null source) reaches
// the agent, and muting silences it in each mute mode.

#include "Platform/tests/LiveKitFixture.h"
#include "testing/MicrophoneSpeech.h"
#include "testing/Waits.h"

#include <mutex>

using namespace Platform;
using tavrin::testing::awaitTask;
using tavrin::testing::happensWithin;
using tavrin::testing::LiveKitFixture;
using tavrin::testing::MicrophoneSpeech;
using tavrin::testing::RoomServerStandIn;
using tavrin::testing::StandInParticipant;
using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

namespace {

using Meter = tavrin::testing::LoudnessRenderer;

// Puts a talking user and an agent into one room before a test body runs. Members are destroyed in
// reverse order, so the agent's handle goes first, then the fixture leaves the room, and only
// after that does the microphone speech end. Keep that order when adding members.
class AudioRoom : public ::testing::Test {
protected:
    // A missing speech file fails the test, while a missing PulseAudio server only skips it.
    // Either way googletest leaves out the test body, so the tests can use the microphone and the
    // agent without null checks.
    void SetUp() override {
        speechOfUser = RoomServerStandIn::speechFile(QStringLiteral("user"));
        ASSERT_FALSE(speechOfUser.isEmpty()) << "the test sentences were not made";
        if (!MicrophoneSpeech::serverRuns())
            GTEST_SKIP() << "no private PulseAudio server (make test starts one)";
        microphone = std::make_unique<MicrophoneSpeech>(speechOfUser);
        ASSERT_TRUE(microphone->isPlaying());
        // The agent joins before the client connects, because the tests take the first remote
        // participant to be the agent.
        agent = f.server.join(kRoom, QStringLiteral("agent"));
        ASSERT_EQ(f.connect(f.server.issueToken(kRoom, kUser), tavrin::testing::quickReconnects(5)),
                  std::nullopt);
    }

    // Counting restarts from zero, so a loud count of ten has to build up after this call. Without
    // the reset, speech heard before a mute or a dropped connection would satisfy the wait at
    // once.
    bool agentHearsTheUser() {
        agent->resetHearing();
        return waitUntil([&] { return agent->hearing(kUser).loud >= 10; }, 8000);
    }
    // Copies the user's track out of the server's current list, or gives nullopt while there is
    // none. The copy does not follow later changes, so waits and checks call this again to see
    // fresh state.
    [[nodiscard]] std::optional<RoomServerStandIn::Track> userTrack() const {
        for (const auto& track : f.server.tracks(kRoom))
            if (track.identity == kUser)
                return track;
        return std::nullopt;
    }

    const QString kRoom = QStringLiteral("audio-room");
    const QString kUser = QStringLiteral("user");
    QString speechOfUser;
    std::unique_ptr<MicrophoneSpeech> microphone;
    LiveKitFixture f;
    std::shared_ptr<StandInParticipant> agent;
};

} // namespace

TEST_F(AudioRoom, TheAgentsVoiceReachesTheRenderersAndTheMicrophoneReachesTheAgent) {
    ASSERT_TRUE(agent->playAudio(RoomServerStandIn::speechFile(QStringLiteral("agent"))));
    std::shared_ptr<RemoteAudioTrack> track;
    // The track may reach the client's list some time after the agent starts to play, so this
    // polls. An empty list, or a first track that the cast turns into null, keeps it waiting.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto remotes = f.room->remoteParticipants();
            if (!remotes.isEmpty() && !remotes.first()->audioTracks().isEmpty())
                track = std::dynamic_pointer_cast<RemoteAudioTrack>(remotes.first()->audioTracks().first());
            return track != nullptr;
        },
        5000));
    const auto meter = std::make_shared<Meter>();
    track->addAudioRenderer(meter);
    track->setVolume(0.0); // playback volume never scales what renderers get
    // The buffer count in the message tells two failures apart: zero means nothing was delivered,
    // a higher number means that buffers came but too few were loud.
    ASSERT_TRUE(waitUntil([&] { return meter->loud >= 10; }, 8000)) << meter->buffers << " buffers";
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("speakers agent")));

    awaitTask(f.room->localParticipant()->setMicrophoneEnabled(true), std::chrono::seconds(15));
    EXPECT_TRUE(f.room->localParticipant()->isMicrophoneEnabled());
    const auto tracks = f.room->localParticipant()->audioTracks();
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_TRUE(tracks.first()->sid().startsWith(QStringLiteral("TR_")));
    EXPECT_TRUE(agentHearsTheUser());
    ASSERT_TRUE(userTrack());
    // Both ends must name the track alike: the sid the client holds is the one the server lists.
    EXPECT_EQ(userTrack()->sid, tracks.first()->sid());
    EXPECT_TRUE(userTrack()->receiving);
    EXPECT_FALSE(userTrack()->muted);
}

TEST_F(AudioRoom, MutingSilencesTheMicrophoneInEveryMuteMode) {
    std::mutex lock;
    QList<SpeechActivityEvent> activity;
    // The handler and the test's own reads take the same mutex, so events may be appended from
    // another thread while the test polls the list.
    f.client.audioManager().setMutedSpeechActivityHandler([&](AudioManager&, SpeechActivityEvent event) {
        std::lock_guard guard(lock);
        activity.push_back(event);
    });
    // The agent has to hear the user once before any mute, since silence from a microphone that
    // was not working would look like a successful mute.
    awaitTask(f.room->localParticipant()->setMicrophoneEnabled(true), std::chrono::seconds(15));
    ASSERT_TRUE(agentHearsTheUser());

    const struct {
        MicrophoneMuteMode mode;
        bool speechDetectedWhileMuted;
    } modes[] = {{MicrophoneMuteMode::inputMixer, true},
                 {MicrophoneMuteMode::voiceProcessing, true},
                 {MicrophoneMuteMode::restart, false}};
    for (const auto& c : modes) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        f.client.audioManager().setMicrophoneMuteMode(c.mode);
        {
            // Cleared before muting, so a start noted in an earlier pass cannot satisfy this one.
            // With the inputMixer entry left in, the voiceProcessing pass would succeed without
            // detecting anything.
            std::lock_guard guard(lock);
            activity.clear();
        }
        awaitTask(f.room->localParticipant()->setMicrophoneEnabled(false));
        EXPECT_FALSE(f.room->localParticipant()->isMicrophoneEnabled());
        // The mute must also show in the server's track list; the local flag alone would not prove
        // that it was signalled.
        ASSERT_TRUE(waitUntil([&] { return userTrack() && userTrack()->muted; }, 3000));
        // What was on its way when muting plays out first.
        ASSERT_TRUE(agent->waitUntilQuiet(kUser, waitLimit(std::chrono::milliseconds(300)), 5000));
        // Reset only after the quiet spell, so the tail of earlier speech is not counted against
        // the zero expected below.
        agent->resetHearing();
        const auto heardStart = [&] {
            std::lock_guard guard(lock);
            return activity.contains(SpeechActivityEvent::started);
        };
        // The user keeps talking into the muted microphone: the start of the next phrase is detected
        // where capture goes on. Where it stops, a short look shows that nothing is detected.
        if (c.speechDetectedWhileMuted)
            EXPECT_TRUE(waitUntil(heardStart, 5000));
        else
            EXPECT_FALSE(happensWithin(heardStart, 1000));
        // Read after the detection wait, so the zero covers that whole stretch: in the first two
        // modes speech was detected locally and still did not reach the agent.
        EXPECT_EQ(agent->hearing(kUser).loud, 0);

        // Unmuting ends the pass in the state the next one starts from, and shows that the mode
        // can be undone.
        awaitTask(f.room->localParticipant()->setMicrophoneEnabled(true));
        EXPECT_TRUE(f.room->localParticipant()->isMicrophoneEnabled());
        EXPECT_TRUE(agentHearsTheUser());
        EXPECT_FALSE(userTrack()->muted);
    }
}

TEST_F(AudioRoom, AReconnectedRoomPublishesTheMicrophoneAgainAndKeepsItsRenderers) {
    awaitTask(f.room->localParticipant()->setMicrophoneEnabled(true), std::chrono::seconds(15));
    ASSERT_TRUE(agentHearsTheUser());
    const auto track = std::dynamic_pointer_cast<RemoteAudioTrack>(
        f.room->remoteParticipants().first()->audioTracks().value(0));
    ASSERT_TRUE(agent->playAudio(RoomServerStandIn::speechFile(QStringLiteral("agent"))));
    const auto meter = std::make_shared<Meter>();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Returning true right after adding the renderer ends the polling, so it is added
            // once.
            const auto tracks = f.room->remoteParticipants().first()->audioTracks();
            if (tracks.isEmpty())
                return false;
            std::dynamic_pointer_cast<RemoteAudioTrack>(tracks.first())->addAudioRenderer(meter);
            return true;
        },
        5000));

    // The connect in SetUp already recorded "state connected". Without this clear the wait below
    // would match that old line and return before the room had rejoined.
    f.recorder->events.clear();
    f.server.dropClients(kRoom);
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("state connected")));
    EXPECT_TRUE(agentHearsTheUser());
    // Only sound that arrives from here on counts. The meter is not added again, so reaching ten
    // shows that the renderer was carried over the reconnect.
    meter->loud = 0;
    agent->playAudio(RoomServerStandIn::speechFile(QStringLiteral("agent")));
    EXPECT_TRUE(waitUntil([&] { return meter->loud >= 10; }, 8000));
}
