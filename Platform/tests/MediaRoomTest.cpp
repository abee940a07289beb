/*
 * Drives the loopback media server, client and room through connects, data, speakers, audio and
 * disconnects, and compares what a room observer hears with what the server and its peers saw. The
 * fixture holds one server, one client on it and one Recorder; peers enter through `server.join`
 * and the user through `joined`, both in room "r", so they meet. An event may arrive after the
 * call that caused it, so tests wait for a recorded line before they compare. The last two tests
 * do without the fixture: one feeds the audio manager, the other swaps the shared client.
 */
#include "Platform/MediaRoom/LiveKitClient.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "testing/AwaitTask.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <array>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <thread>

using namespace Platform;
using tavrin::testing::awaitTask;
using tavrin::testing::waitUntil;

namespace {

// Writes every room event as one line ("state connecting", "joined agent-1", "data agent-1 hi" …).
class Recorder final : public RoomObserver {
public:
    void roomDidConnect(Room&) override { add(QStringLiteral("room connected")); }
    void connectionStateChanged(Room&, ConnectionState state, ConnectionState) override {
        // Indexed by the enum's numeric value, so the names must stand in the order of
        // ConnectionState's values; a sixth state without a name here would read past the array.
        static const std::array names{"disconnected", "connecting", "reconnecting", "connected",
                                      "disconnecting"};
        add(QStringLiteral("state ") + QLatin1String(names[static_cast<int>(state)]));
    }
    void participantDidConnect(Room&, const std::shared_ptr<RemoteParticipant>& p) override {
        add(QStringLiteral("joined ") + p->identity());
    }
    void participantDidDisconnect(Room&, const std::shared_ptr<RemoteParticipant>& p) override {
        add(QStringLiteral("left ") + p->identity());
    }
    // Writes the identities in the order given, such as "speakers user,agent-1". An empty set
    // gives "speakers " with its trailing space, and the speaker test waits for exactly that.
    void speakingParticipantsChanged(Room&, const QList<std::shared_ptr<Participant>>& speakers) override {
        QStringList names;
        for (const auto& s : speakers)
            names.push_back(s->identity());
        add(QStringLiteral("speakers ") + names.join(QLatin1Char(',')));
    }
    void dataReceived(Room&, const QByteArray& data, const std::shared_ptr<RemoteParticipant>& from,
                      const std::optional<QString>& topic) override {
        // A null sender is written as "<server>", and a topic is added at the end: "data agent-1
        // hi #chat", or "data stranger psst" without one.
        add(QStringLiteral("data ") + (from ? from->identity() : QStringLiteral("<server>")) +
            QLatin1Char(' ') + QString::fromUtf8(data) + (topic ? QStringLiteral(" #") + *topic : QString()));
    }

    // Gives out a copy made under the lock, so a test can search it while another thread goes on
    // recording.
    [[nodiscard]] QStringList lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    [[nodiscard]] QSet<QThread*> threads() const {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    // Waits until `line` was recorded.
    [[nodiscard]] bool waitFor(const QString& line) const {
        // Matches whole lines, not beginnings, and a line recorded earlier counts at once. To wait
        // for a second event of the same text, use a fresh Recorder.
        return waitUntil([&] { return lines().contains(line); }, 5000);
    }

private:
    void add(QString line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
        // The set keeps each thread once, so its size is the number of different threads that
        // called the observer.
        m_threads.insert(QThread::currentThread());
    }
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QSet<QThread*> m_threads;
};

class LoopbackMediaRoomTest : public ::testing::Test {
protected:
    // A room of `client` joined as `identity`, observed by `recorder`.
    std::shared_ptr<Room> joined(LoopbackMediaClient& c, const QString& identity,
                                 const std::shared_ptr<Recorder>& rec) {
        auto room = c.makeRoom({});
        // Added before the connect, or "state connecting" would be missed.
        room->addObserver(rec);
        awaitTask(
            room->connect(server.url(), server.issueToken(QStringLiteral("r"), identity), std::nullopt));
        // The finished task alone is not enough: the observer's event may still be on its way, and
        // tests compare the recorded lines after this returns.
        EXPECT_TRUE(rec->waitFor(QStringLiteral("room connected")));
        return room;
    }

    // The client is built on the server, so the server must be declared first; the members are
    // destroyed in reverse, the client before its server.
    LoopbackMediaServer server;
    LoopbackMediaClient client{server};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(LoopbackMediaRoomTest, ConnectSeesWhoIsAlreadyThereAndWhoComesAndGoes) {
    const auto agent = server.join(QStringLiteral("r"), QStringLiteral("agent-1"));
    const auto room = joined(client, QStringLiteral("user"), recorder);

    EXPECT_EQ(room->connectionState(), ConnectionState::connected);
    EXPECT_EQ(room->localParticipant()->identity(), QStringLiteral("user"));
    ASSERT_EQ(room->remoteParticipants().size(), 1);
    EXPECT_EQ(room->remoteParticipants()[0]->identity(), QStringLiteral("agent-1"));
    EXPECT_EQ(server.identities(QStringLiteral("r")),
              QStringList({QStringLiteral("agent-1"), QStringLiteral("user")}));

    const auto helper = server.join(QStringLiteral("r"), QStringLiteral("helper"), false);
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("joined helper")));
    agent->leave();
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("left agent-1")));
    // The exact list also shows what is absent: agent-1 was there before the connect, so it
    // appears in `remoteParticipants` but gives no "joined" line.
    EXPECT_EQ(recorder->lines(),
              QStringList({QStringLiteral("state connecting"), QStringLiteral("state connected"),
                           QStringLiteral("room connected"), QStringLiteral("joined helper"),
                           QStringLiteral("left agent-1")}));
    ASSERT_EQ(room->remoteParticipants().size(), 1);
    EXPECT_TRUE(room->remoteParticipants()[0]->audioTracks().isEmpty()) << "helper publishes no audio";
}

TEST_F(LoopbackMediaRoomTest, ConnectFailures) {
    struct Case {
        const char* name;
        // Gets a valid url and token by reference and spoils one thing: the token, the url, or the
        // server itself, which is why the last case captures `this`.
        std::function<void(QString& url, QString& token)> arrange;
        QString error;
    };
    const QList<Case> cases{
        {"unknown token", [](QString&, QString& token) { token = QStringLiteral("forged"); },
         QStringLiteral("The access token was not accepted")},
        {"other server", [](QString& url, QString&) { url = QStringLiteral("wss://elsewhere.example/rtc"); },
         QStringLiteral("Could not reach the media server")},
        {"refused", [this](QString&, QString&) { server.refuseConnects = QStringLiteral("server full"); },
         QStringLiteral("server full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases, so a refusal set by one must not carry over into the
        // next.
        server.refuseConnects.reset();
        QString url = server.url();
        QString token = server.issueToken(QStringLiteral("r"), QStringLiteral("user"));
        c.arrange(url, token);
        auto room = client.makeRoom({});
        try {
            awaitTask(room->connect(url, token, std::nullopt));
            // Does not throw, so the loop goes on to the checks below and to the other cases.
            ADD_FAILURE() << "connect succeeded";
        } catch (const MediaRoomError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
        }
        // A failed connect must leave nothing half done: the room is back at disconnected and the
        // server lists nobody.
        EXPECT_EQ(room->connectionState(), ConnectionState::disconnected);
        EXPECT_TRUE(server.identities(QStringLiteral("r")).isEmpty());
    }
}

// Takes room, url and token by value because the coroutine is suspended while the connect is held,
// when references to the caller's temporaries would dangle. `done` is a bare pointer: its target
// must outlive the task.
QCoro::Task<void> connectAndMark(std::shared_ptr<Room> room, QString url, QString token, bool* done) {
    co_await room->connect(url, token, std::nullopt);
    *done = true;
}

// Runs what is queued on the event loop now, without waiting for anything that needs time.
void drainEvents() {
    // Handling one event may post another, so several rounds let a short chain run to its end.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST_F(LoopbackMediaRoomTest, HeldConnectIsPendingUntilReleasedAndADisconnectCancelsIt) {
    server.holdConnects = true;
    auto room = client.makeRoom({});
    bool done = false;
    auto connect = connectAndMark(room, server.url(),
                                  server.issueToken(QStringLiteral("r"), QStringLiteral("user")), &done);
    // Gives a connect that wrongly ignored the hold the chance to finish before `done` is checked.
    drainEvents();
    EXPECT_FALSE(done);
    EXPECT_EQ(room->connectionState(), ConnectionState::connecting);
    server.releaseConnects();
    awaitTask(std::move(connect));
    EXPECT_TRUE(done);

    awaitTask(room->disconnect());
    auto second = client.makeRoom({});
    auto pending = second->connect(server.url(), server.issueToken(QStringLiteral("r"), QStringLiteral("u2")),
                                   std::nullopt);
    // Connects are still held here, so this disconnect meets an unfinished connect. The release
    // after it must not bring the user in; the cancelled connect ends in an error, which comes out
    // when its task is awaited.
    awaitTask(second->disconnect());
    server.releaseConnects();
    EXPECT_THROW(awaitTask(std::move(pending)), MediaRoomError);
    EXPECT_TRUE(server.identities(QStringLiteral("r")).isEmpty());
}

TEST_F(LoopbackMediaRoomTest, DataTravelsBothWaysWithTheSendersIdentity) {
    const auto agent = server.join(QStringLiteral("r"), QStringLiteral("agent-1"));
    const auto stranger = server.join(QStringLiteral("r"), QStringLiteral("stranger"));
    const auto room = joined(client, QStringLiteral("user"), recorder);

    agent->publishData("hi", QStringLiteral("chat"));
    stranger->publishData("psst");
    // Addressed to somebody who is not in the room, so the user must not get it.
    agent->publishData("only for bob", std::nullopt, {QStringLiteral("bob")});
    // Waits for the later of the two packets; the check for "hi" right after it relies on delivery
    // in the order of sending.
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("data stranger psst")));
    EXPECT_TRUE(recorder->lines().contains(QStringLiteral("data agent-1 hi #chat")));
    // An event that must not come cannot be waited for, so anything still queued is run before
    // looking for it.
    drainEvents();
    EXPECT_FALSE(recorder->lines().join(QLatin1Char('\n')).contains(QStringLiteral("only for bob")));

    awaitTask(room->localParticipant()->publishData(R"({"type":"pong"})", {.reliable = true}));
    // Without a destination the packet reaches both peers. The lists hold nothing else, so the
    // peers did not get each other's earlier packets.
    EXPECT_EQ(agent->received(), QList<QByteArray>{R"({"type":"pong"})"});
    EXPECT_EQ(stranger->received(), QList<QByteArray>{R"({"type":"pong"})"});
    // One packet, although the peers published three: the server's list has only what the client
    // sent.
    ASSERT_EQ(server.packets().size(), 1);
    EXPECT_EQ(server.packets()[0].from, QStringLiteral("user"));
    EXPECT_TRUE(server.packets()[0].options.reliable);

    client.failPublish = QStringLiteral("data channel closed");
    EXPECT_THROW(awaitTask(room->localParticipant()->publishData("x", {})), MediaRoomError);
    // Must be cleared, or the last check would pass because of this setting and not because the
    // room is disconnected.
    client.failPublish.reset();
    awaitTask(room->disconnect());
    EXPECT_THROW(awaitTask(room->localParticipant()->publishData("x", {})), MediaRoomError);
}

TEST_F(LoopbackMediaRoomTest, SpeakersAreTheWholeSetIncludingTheLocalParticipant) {
    const auto agent = server.join(QStringLiteral("r"), QStringLiteral("agent-1"));
    const auto room = joined(client, QStringLiteral("user"), recorder);

    // Each event carries the full set, not the change: "user", then "user,agent-1", then "agent-1"
    // when the user stops.
    server.setSpeaking(QStringLiteral("r"), QStringLiteral("user"), true);
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("speakers user")));
    agent->setSpeaking(true);
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("speakers user,agent-1")));
    server.setSpeaking(QStringLiteral("r"), QStringLiteral("user"), false);
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("speakers agent-1")));
    // The agent leaves while still speaking, and that alone must take it out of the set.
    agent->leave();
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("speakers ")));
}

TEST_F(LoopbackMediaRoomTest, ServerDropEndsTheConnectionAndTheClientLeavesCleanly) {
    const auto agent = server.join(QStringLiteral("r"), QStringLiteral("agent-1"));
    QStringList clientEvents;
    // Connected before the user joins, or "+user" would be missed.
    QObject::connect(agent.get(), &LoopbackPeer::clientJoined,
                     [&](const QString& id) { clientEvents.push_back(QStringLiteral("+") + id); });
    QObject::connect(agent.get(), &LoopbackPeer::clientLeft,
                     [&](const QString& id) { clientEvents.push_back(QStringLiteral("-") + id); });
    const auto room = joined(client, QStringLiteral("user"), recorder);
    server.dropClients(QStringLiteral("r"));
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("state disconnected")));
    EXPECT_TRUE(room->remoteParticipants().isEmpty());
    // To a peer, a dropped client looks like one that left.
    EXPECT_EQ(clientEvents, QStringList({QStringLiteral("+user"), QStringLiteral("-user")}));

    // Needs a Recorder of its own: the fixture's already holds "room connected", so `joined` would
    // not wait for the second connect.
    const auto again = joined(client, QStringLiteral("user2"), std::make_shared<Recorder>());
    awaitTask(again->disconnect());
    EXPECT_EQ(server.identities(QStringLiteral("r")), QStringList{QStringLiteral("agent-1")});
    EXPECT_EQ(clientEvents.last(), QStringLiteral("-user2"));
}

TEST_F(LoopbackMediaRoomTest, MicrophoneTrackFollowsEnableAndFailsWhenTold) {
    const auto room = joined(client, QStringLiteral("user"), recorder);
    const auto local = room->localParticipant();
    EXPECT_FALSE(local->isMicrophoneEnabled());
    EXPECT_TRUE(local->audioTracks().isEmpty());
    awaitTask(local->setMicrophoneEnabled(true));
    EXPECT_TRUE(local->isMicrophoneEnabled());
    // The first enable publishes the track; disabling turns the microphone off but keeps the list
    // at one.
    ASSERT_EQ(local->audioTracks().size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalAudioTrack>(local->audioTracks()[0]));
    awaitTask(local->setMicrophoneEnabled(false));
    EXPECT_FALSE(local->isMicrophoneEnabled());
    EXPECT_EQ(local->audioTracks().size(), 1) << "a muted track stays published";

    // Set while the microphone is off, so the failed enable must leave it off.
    client.failMicrophone = QStringLiteral("no capture device");
    try {
        awaitTask(local->setMicrophoneEnabled(true));
        ADD_FAILURE() << "enabled";
    } catch (const MediaRoomError& e) {
        EXPECT_STREQ(e.what(), "no capture device");
    }
    EXPECT_FALSE(local->isMicrophoneEnabled());
}

// Adds up frames, not calls, so a buffer delivered twice shows as a doubled sum. The counter is
// atomic because `render` runs on the thread that plays the audio.
class CountingRenderer final : public AudioRenderer {
public:
    void render(const AudioPcmBuffer& buffer) override { frames += buffer.frames; }
    std::atomic<int> frames{0};
};

TEST_F(LoopbackMediaRoomTest, RenderersGetTheRemoteTracksAudioUntilRemovedOrGone) {
    const auto agent = server.join(QStringLiteral("r"), QStringLiteral("agent-1"));
    const auto room = joined(client, QStringLiteral("user"), recorder);
    // `value(0)` gives a null pointer for an empty list, so a missing track fails the assertion
    // below instead of reading out of range.
    const auto track =
        std::dynamic_pointer_cast<RemoteAudioTrack>(room->remoteParticipants()[0]->audioTracks().value(0));
    ASSERT_TRUE(track);
    auto renderer = std::make_shared<CountingRenderer>();
    track->addAudioRenderer(renderer);
    // Added twice on purpose: one buffer must count 480 frames, not 960.
    track->addAudioRenderer(renderer);
    // Above the range, so it is held to 1.0. The 0.0 that follows stays set while the audio is
    // played.
    track->setVolume(3.0);
    EXPECT_EQ(track->volume(), 1.0);
    track->setVolume(0.0);

    std::array<float, 480> samples{};
    const void* planes[] = {samples.data()};
    const AudioPcmBuffer buffer{48000, 1, 480, AudioPcmBuffer::SampleFormat::float32, false, planes};
    // Audio is played from a thread other than the test's; the join makes sure the count is final
    // before it is read.
    std::thread audioThread([&] { agent->playAudio(buffer); });
    audioThread.join();
    EXPECT_EQ(renderer->frames, 480) << "one entry per renderer; volume does not silence renderers";

    track->removeAudioRenderer(renderer);
    agent->playAudio(buffer);
    EXPECT_EQ(renderer->frames, 480);

    auto dropped = std::make_shared<CountingRenderer>();
    track->addAudioRenderer(dropped);
    std::weak_ptr<CountingRenderer> weak = dropped;
    // Drops the only owning pointer. The track must not have kept the renderer alive, and the next
    // buffer must pass without it.
    dropped.reset();
    agent->playAudio(buffer);
    EXPECT_TRUE(weak.expired()) << "renderers are held weakly";
}

TEST_F(LoopbackMediaRoomTest, ObserversAreHeldWeaklyAndCanBeCalledOnTheClientsThread) {
    LoopbackMediaClient threaded(server, LoopbackMediaClient::Delivery::clientThread);
    const auto room = joined(threaded, QStringLiteral("user"), recorder);
    const auto agent = server.join(QStringLiteral("r"), QStringLiteral("agent-1"));
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("joined agent-1")));
    // With this delivery the callbacks come from one thread, and it is not the test's, so an
    // observer must guard its own state as Recorder does.
    EXPECT_FALSE(recorder->threads().contains(QThread::currentThread()));
    EXPECT_EQ(recorder->threads().size(), 1);

    auto transient = std::make_shared<Recorder>();
    room->addObserver(transient);
    EXPECT_EQ(std::dynamic_pointer_cast<LoopbackRoom>(room)->observerCount(), 2);
    transient.reset();
    // An observer that has gone no longer counts, without being removed by hand; the one left
    // still gets the data sent next.
    EXPECT_EQ(std::dynamic_pointer_cast<LoopbackRoom>(room)->observerCount(), 1);
    agent->publishData("after");
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("data agent-1 after")));
}

TEST(LoopbackAudioManager, RunsTheCaptureHookAndTellsAboutDevices) {
    LoopbackAudioManager audio;
    int updates = 0;
    audio.setDeviceUpdateHandler([&] { ++updates; });
    // The first id after the list becomes the current input, the second the default. One call
    // tells the handler once.
    audio.setDevices({{QStringLiteral("a"), QStringLiteral("Mic A"), true},
                      {QStringLiteral("b"), QStringLiteral("Mic B"), false}},
                     QStringLiteral("b"), QStringLiteral("a"));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(audio.inputDevice().name, QStringLiteral("Mic B"));
    EXPECT_EQ(audio.defaultInputDevice().name, QStringLiteral("Mic A"));

    // Changes the samples in place: 2, 4, 6, 8 become 1, 2, 3, 4 in the test's own array, because
    // the buffer only points at it.
    struct Halver final : CapturePostProcessor {
        void process(CapturedAudioBuffer& b) override {
            for (int c = 0; c < b.channelCount; ++c)
                for (float& s : b.channel(c))
                    s /= 2;
        }
        void release() override { released = true; }
        bool released = false;
    };
    auto halver = std::make_shared<Halver>();
    audio.setCapturePostProcessor(halver);
    std::array<float, 4> left{2, 4, 6, 8};
    float* channels[] = {left.data()};
    CapturedAudioBuffer buffer{channels, 1, 4};
    audio.capture(buffer);
    EXPECT_EQ(left, (std::array<float, 4>{1, 2, 3, 4}));
    // Taking the processor out calls its `release`, and later captures pass unchanged: the first
    // sample stays 1 instead of becoming 0.5.
    audio.setCapturePostProcessor(nullptr);
    EXPECT_TRUE(halver->released);
    audio.capture(buffer);
    EXPECT_EQ(left[0], 1);

    // A refused change throws and leaves the mode as it was.
    audio.failMuteMode = QStringLiteral("engine busy");
    EXPECT_THROW(audio.setMicrophoneMuteMode(MicrophoneMuteMode::inputMixer), MediaRoomError);
    EXPECT_EQ(audio.microphoneMuteMode(), MicrophoneMuteMode::voiceProcessing);
}

TEST(MediaRoomClient, WithoutAnInstalledClientRoomsJoinLiveKitServers) {
    EXPECT_NE(dynamic_cast<LiveKitClient*>(&MediaRoomClient::shared()), nullptr);
    LoopbackMediaServer server;
    LoopbackMediaClient loopback(server);
    MediaRoomClient::setShared(&loopback);
    EXPECT_EQ(&MediaRoomClient::shared(), &loopback);
    // The shared client is a plain pointer to a local object here, so it must be taken back before
    // the test ends, or later users would reach a destroyed client.
    MediaRoomClient::setShared(nullptr);
    EXPECT_NE(dynamic_cast<LiveKitClient*>(&MediaRoomClient::shared()), nullptr);
}

} // namespace
