// LiveKit's own Node client SDK (@livekit/rtc-node, installed by `make test` with `npm ci` from
// testing/livekit-node/package-lock.json) joins the room-server stand-in beside our client: it publishes
// a tone, hears our microphone and exchanges data packets with us, which shows that the stand-in speaks
// the real protocol and that our client meets LiveKit's own through it.
//
// The SDK's WebRTC engine ignores the loopback interface, so for this test the stand-in also gathers on
// this machine's own address; the traffic still never leaves the machine.

#include "Platform/tests/LiveKitFixture.h"
#include "testing/MicrophoneSpeech.h"
#include "testing/Waits.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

using namespace Platform;
using tavrin::testing::awaitTask;
using tavrin::testing::LiveKitFixture;
using tavrin::testing::MicrophoneSpeech;
using tavrin::testing::RoomServerStandIn;
using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

namespace {

const QString kRoom = QStringLiteral("conformance");

// The Node script: started with the server and a token, it reports one JSON object per line.
class NodeParticipant {
public:
    NodeParticipant(const QString& script, const QString& url, const QString& token) {
        m_process.setWorkingDirectory(QFileInfo(script).absolutePath());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_events.push_back(QJsonDocument::fromJson(m_process.readLine()).object());
        });
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("node")), {script, url, token});
    }
    ~NodeParticipant() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(waitLimit(5000));
        }
    }

    // The first event of `kind` for which `matches` holds, waiting up to 15 s.
    std::optional<QJsonObject> waitFor(const QString& kind,
                                       const std::function<bool(const QJsonObject&)>& matches = {}) {
        std::optional<QJsonObject> found;
        (void)waitUntil(
            [&] {
                for (const QJsonObject& event : m_events)
                    if (event.value(QStringLiteral("event")).toString() == kind &&
                        (!matches || matches(event))) {
                        found = event;
                        return true;
                    }
                return false;
            },
            15000);
        return found;
    }
    void command(const QByteArray& line) { m_process.write(line + '\n'); }
    bool waitForExit() { return m_process.waitForFinished(waitLimit(10000)); }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] QString transcript() {
        QStringList lines;
        for (const QJsonObject& event : m_events)
            lines << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n') +
               QString::fromUtf8(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
    QList<QJsonObject> m_events;
};

} // namespace

TEST(LiveKitConformance, LiveKitsNodeClientAndOursExchangeAudioAndDataThroughTheStandIn) {
    const QString folder =
        qEnvironmentVariable("TAVRIN_BINARY_DIR") + QStringLiteral("/testing/livekit-node");
    if (!QDir(folder + QStringLiteral("/node_modules/@livekit/rtc-node")).exists() ||
        QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        if (qEnvironmentVariableIsSet("TAVRIN_REQUIRE_NODE_SDK"))
            FAIL() << "LiveKit's Node SDK is not installed in " << folder.toStdString();
        GTEST_SKIP() << "LiveKit's Node SDK is not installed (make test runs npm ci)";
    }
    if (!MicrophoneSpeech::serverRuns())
        GTEST_SKIP() << "no private PulseAudio server (make test starts one)";
    MicrophoneSpeech speaking(RoomServerStandIn::speechFile(QStringLiteral("user")));
    ASSERT_TRUE(speaking.isPlaying());
    LiveKitFixture f;
    f.server.offerHostAddress = true;
    ASSERT_EQ(f.connect(f.server.issueToken(kRoom, QStringLiteral("tavrin"))), std::nullopt);
    awaitTask(f.room->localParticipant()->setMicrophoneEnabled(true), std::chrono::seconds(15));
    const QString microphoneSid = f.room->localParticipant()->audioTracks().value(0)->sid();

    NodeParticipant node(folder + QStringLiteral("/conformance.mjs"), f.server.url(),
                         f.server.issueToken(kRoom, QStringLiteral("node")));
    const auto connected = node.waitFor(QStringLiteral("connected"));
    ASSERT_TRUE(connected) << node.transcript().toStdString();
    EXPECT_EQ(connected->value(QStringLiteral("participants")).toVariant().toStringList(),
              QStringList{QStringLiteral("tavrin")});
    ASSERT_TRUE(f.waitForEvent(QStringLiteral("joined node")));

    // Our microphone, as the SDK receives it.
    const auto ours = node.waitFor(QStringLiteral("audio"), [](const QJsonObject& event) {
        return event.value(QStringLiteral("participant")).toString() == QStringLiteral("tavrin");
    });
    ASSERT_TRUE(ours) << node.transcript().toStdString();
    EXPECT_EQ(ours->value(QStringLiteral("sid")).toString(), microphoneSid);

    // The SDK's tone, as our client renders it.
    const auto loudness = std::make_shared<tavrin::testing::LoudnessRenderer>();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& remote : f.room->remoteParticipants())
                if (remote->identity() == QStringLiteral("node") && !remote->audioTracks().isEmpty()) {
                    std::dynamic_pointer_cast<RemoteAudioTrack>(remote->audioTracks().first())
                        ->addAudioRenderer(loudness);
                    return true;
                }
            return false;
        },
        10000));
    EXPECT_TRUE(waitUntil([&] { return loudness->loud >= 10; }, 10000));

    // Data packets both ways, with their topics and the sender's identity.
    awaitTask(f.room->localParticipant()->publishData(
        "hello node", {.reliable = true, .topic = QStringLiteral("greeting")}));
    const auto fromUs = node.waitFor(QStringLiteral("data"));
    ASSERT_TRUE(fromUs) << node.transcript().toStdString();
    EXPECT_EQ(fromUs->value(QStringLiteral("from")).toString(), QStringLiteral("tavrin"));
    EXPECT_EQ(fromUs->value(QStringLiteral("topic")).toString(), QStringLiteral("greeting"));
    EXPECT_EQ(fromUs->value(QStringLiteral("payload")).toString(), QStringLiteral("hello node"));
    node.command("send reply hello tavrin");
    ASSERT_TRUE(waitUntil([&] { return !f.recorder->data.isEmpty(); }, 10000))
        << node.transcript().toStdString();
    EXPECT_EQ(f.recorder->data.first(), "hello tavrin");
    EXPECT_EQ(f.recorder->dataFrom.first(), QStringLiteral("node/reply"));

    node.command("quit");
    ASSERT_TRUE(node.waitForExit()) << node.transcript().toStdString();
    EXPECT_EQ(node.exitCode(), 0) << node.transcript().toStdString();
    EXPECT_TRUE(f.waitForEvent(QStringLiteral("left node")));
}
