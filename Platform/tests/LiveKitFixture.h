/*
 * Runs a room server and a real client in one process and turns what the room reports into text
 * lines and counters that a test can wait on. A test builds the fixture, connects with a token
 * from its server, acts, and then polls the recorder or a renderer. Recorded lines stay until a
 * test clears them, so a test that waits for a line to come a second time has to clear the list
 * first. Destroying the fixture leaves the room while server and client still exist.
 */
#pragma once
// A LiveKit room of the real client joined to the room-server stand-in, with a recorder of everything the
// room tells its observers, for the LiveKit client's tests.

#include "Platform/MediaRoom/LiveKitClient.h"
#include "testing/AwaitTask.h"
#include "testing/RoomServerStandIn.h"
#include "testing/Waits.h"

#include <QTest>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::testing {

// Everything a room tells its observers, in order, as short lines.
class RoomRecorder final : public Platform::RoomObserver {
public:
    // Waits search the whole list, including lines from before the wait began.
    QStringList events;
    QList<QByteArray> data;
    // Runs parallel to data: entry i names the sender and topic of packet i, so clear both
    // together.
    QStringList dataFrom;

    void roomDidConnect(Platform::Room&) override { events.push_back(QStringLiteral("connected")); }
    void connectionStateChanged(Platform::Room&, Platform::ConnectionState state,
                                Platform::ConnectionState) override {
        // Indexed by the numeric value of the state, so the names must stay in the order of the
        // ConnectionState enumerators. Value 2, for example, records "state reconnecting".
        static const char* const names[] = {"disconnected", "connecting", "reconnecting", "connected",
                                            "disconnecting"};
        events.push_back(QStringLiteral("state ") + QLatin1String(names[static_cast<int>(state)]));
    }
    void participantDidConnect(Platform::Room&,
                               const std::shared_ptr<Platform::RemoteParticipant>& p) override {
        events.push_back(QStringLiteral("joined ") + p->identity());
    }
    void participantDidDisconnect(Platform::Room&,
                                  const std::shared_ptr<Platform::RemoteParticipant>& p) override {
        events.push_back(QStringLiteral("left ") + p->identity());
    }
    void speakingParticipantsChanged(Platform::Room&,
                                     const QList<std::shared_ptr<Platform::Participant>>& speakers) override {
        QStringList names;
        for (const auto& speaker : speakers)
            names.push_back(speaker->identity());
        // When nobody speaks, the joined list is empty and the line is "speakers " with its
        // trailing space, which tests match exactly.
        events.push_back(QStringLiteral("speakers ") + names.join(QLatin1Char(',')));
    }
    void dataReceived(Platform::Room&, const QByteArray& bytes,
                      const std::shared_ptr<Platform::RemoteParticipant>& from,
                      const std::optional<QString>& topic) override {
        data.push_back(bytes);
        // Written as sender/topic, with "<server>" for a null sender and "-" for an absent topic:
        // a packet from agent without a topic gives "agent/-".
        dataFrom.push_back((from ? from->identity() : QStringLiteral("<server>")) + QLatin1Char('/') +
                           topic.value_or(QStringLiteral("-")));
    }
};

// A renderer that counts the buffers it gets and those with sound in them.
class LoudnessRenderer final : public Platform::AudioRenderer {
public:
    void render(const Platform::AudioPcmBuffer& buffer) override {
        // Other sample formats are left uncounted, and a buffer without frames would lead to a
        // division by zero below.
        if (buffer.format != Platform::AudioPcmBuffer::SampleFormat::int16 || buffer.frames <= 0)
            return;
        const auto* samples = static_cast<const std::int16_t*>(buffer.planes[0]);
        // The samples of all channels are read from the first plane, one after another. Their root
        // mean square on a scale of 0 to 1 is the loudness: if every sample were 16384, each
        // square would be 0.25 and the result 0.5.
        const int count = buffer.frames * buffer.channelCount;
        double sum = 0;
        for (int i = 0; i < count; ++i)
            sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
        ++buffers;
        if (std::sqrt(sum / count) > StandInParticipant::kLoud)
            ++loud;
    }
    // Atomic, so a test can read or zero the counters while render runs on another thread.
    std::atomic<int> buffers{0};
    std::atomic<int> loud{0};
};

// Declaration order matters: the room is made from the client, and the server is declared first so
// that it is destroyed last.
struct LiveKitFixture {
    RoomServerStandIn server;
    Platform::LiveKitClient client;
    std::shared_ptr<Platform::Room> room = client.makeRoom({});
    std::shared_ptr<RoomRecorder> recorder = std::make_shared<RoomRecorder>();

    LiveKitFixture() {
        EXPECT_TRUE(server.listen());
        room->addObserver(recorder);
    }
    ~LiveKitFixture() { awaitTask(room->disconnect()); }

    // Gives nullopt on success and the error's text on a MediaRoomError, so a failed comparison
    // with nullopt shows the reason. Other exceptions pass through. An empty url means the
    // fixture's own server.
    std::optional<QString> connect(const QString& token,
                                   std::optional<Platform::ConnectOptions> options = std::nullopt,
                                   QString url = {}) {
        try {
            awaitTask(room->connect(url.isEmpty() ? server.url() : url, token, options),
                      std::chrono::seconds(20));
        } catch (const Platform::MediaRoomError& e) {
            return QString::fromUtf8(e.what());
        }
        return std::nullopt;
    }
    [[nodiscard]] std::string events() const { return recorder->events.join(QLatin1Char('|')).toStdString(); }
    // Matches a whole line, not a part of one, and returns at once if the line is already
    // recorded.
    bool waitForEvent(const QString& event, int ms = 10000) {
        return waitUntil([&] { return recorder->events.contains(event); }, ms);
    }
};

// Short delays, 50 ms at first and 200 ms at most, let a test run through its reconnect attempts
// in little time.
inline Platform::ConnectOptions quickReconnects(int attempts) {
    Platform::ConnectOptions options;
    options.reconnectAttempts = attempts;
    options.reconnectAttemptDelay = std::chrono::milliseconds(50);
    options.reconnectMaxDelay = std::chrono::milliseconds(200);
    return options;
}

} // namespace tavrin::testing
