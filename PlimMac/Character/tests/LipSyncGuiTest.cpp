// The robot's mouth on screen follows the agent's voice played through the loopback media room: the
// voice meter is attached to the agent's audio track as the voice call session attaches it, the agent
// speaks syllables of synthetic vowels from an audio thread of its own in real time, and the drawn mouth
// opens while it speaks and comes back to its resting smile when it stops.

#include "Platform/Defaults/Defaults.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Call/tests/SyntheticVoice.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "testing/AwaitTask.h"
#include "testing/Waits.h"

#include <QDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace Platform::Scene;
using tavrin::testing::waitUntil;

namespace {

constexpr double kRate = 48000;
constexpr int kBuffer = 480; // 10 ms

// Plays the agent's audio in real time: syllables (0.16 s of a vowel, 0.08 s of silence) while
// `speaking`, silence otherwise, one 10 ms buffer at a time, until `stop`.
class AgentVoice {
public:
    explicit AgentVoice(std::shared_ptr<Platform::LoopbackPeer> agent)
        : m_agent(std::move(agent)) {
        const auto ah = syntheticVoice::vowel(kRate, 0.16, 750, 1200, 0.12f);
        const auto oh = syntheticVoice::vowel(kRate, 0.16, 500, 900, 0.12f);
        for (const auto* vowel : {&ah, &oh}) {
            m_speech.insert(m_speech.end(), vowel->begin(), vowel->end());
            m_speech.insert(m_speech.end(), std::size_t(0.08 * kRate), 0.0f);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~AgentVoice() {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<bool> speaking{false};

private:
    void run() {
        const std::vector<float> silence(kBuffer, 0.0f);
        std::size_t at = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            const float* samples = silence.data();
            if (speaking) {
                samples = m_speech.data() + at;
                at = (at + kBuffer) % (m_speech.size() - kBuffer);
            }
            const void* planes[] = {samples};
            m_agent->playAudio(
                {kRate, 1, kBuffer, Platform::AudioPcmBuffer::SampleFormat::float32, false, planes});
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    std::shared_ptr<Platform::LoopbackPeer> m_agent;
    std::vector<float> m_speech;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The mouth glow (bright cyan) in a box around the robot's mouth: the resting smile is a thin arc, the
// talking mouth a filled disc that grows with the opening.
int mouthGlow(QuickStage& stage, const Character& robot) {
    const QImage shot = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    const qreal scale = stage.devicePixelRatio();
    const Float3 centre = projectPoint(*robot.cameraNode, robot.talkMouth->worldPosition(),
                                       {float(stage.width()), float(stage.height())});
    const Float3 eye = projectPoint(*robot.cameraNode, robot.eyes[0].first->worldPosition(),
                                    {float(stage.width()), float(stage.height())});
    const int half = int((centre.y - eye.y) * 0.8f * scale); // stays below the eyes
    int count = 0;
    for (int y = int(centre.y * scale) - half; y <= int(centre.y * scale) + half; ++y)
        for (int x = int(centre.x * scale) - half; x <= int(centre.x * scale) + half; ++x) {
            if (!shot.rect().contains(x, y))
                continue;
            const QColor c = shot.pixelColor(x, y);
            count += c.blue() > 200 && c.green() > 150 && c.red() < 170 ? 1 : 0;
        }
    return count;
}

// The agent in a loopback room, its audio track metered as the voice call session meters it, and a
// character driven on a stage.
class LipSyncGui : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        agent = server.join(QStringLiteral("call"), QStringLiteral("agent-1"));
        room = client.makeRoom({});
        tavrin::testing::awaitTask(room->connect(
            server.url(), server.issueToken(QStringLiteral("call"), QStringLiteral("user")), std::nullopt));
        ASSERT_EQ(room->remoteParticipants().size(), 1);
        track = std::dynamic_pointer_cast<Platform::RemoteAudioTrack>(
            room->remoteParticipants()[0]->audioTracks().value(0));
        ASSERT_TRUE(track);
        track->addAudioRenderer(meter);
    }
    void TearDown() override {
        if (track)
            track->removeAudioRenderer(meter);
    }
    // Shows `kind` on the stage and waits for its first frames.
    void show(const Character::Kind& kind) {
        driver = std::make_unique<CharacterDriver>(meter, kind, false);
        stage.setAttribute(Qt::WA_TranslucentBackground);
        stage.resize(260, 364);
        driver->attach(&stage);
        stage.show();
        ASSERT_TRUE(waitUntil([&] { return stage.frameCount() >= 3; }, 20'000));
    }

    Platform::LoopbackMediaServer server;
    Platform::LoopbackMediaClient client{server};
    std::shared_ptr<Platform::LoopbackPeer> agent;
    std::shared_ptr<Platform::Room> room;
    std::shared_ptr<Platform::RemoteAudioTrack> track;
    const std::shared_ptr<VoiceMeter> meter = std::make_shared<VoiceMeter>();
    QuickStage stage;
    std::unique_ptr<CharacterDriver> driver;
};

TEST_F(LipSyncGui, TheRobotsMouthMovesWhileTheAgentSpeaksAndRestsWhenItStops) {
    show(Character::Kind{QStringLiteral("robot")});
    CharacterDriver& driver = *this->driver;
    const Character& robot = *driver.current;
    AgentVoice voice(agent);
    int resting = 0;
    ASSERT_TRUE(waitUntil([&] { return (resting = mouthGlow(stage, robot)) > 0; }, 5000))
        << "the smile glows";

    voice.speaking = true;
    // The voice reaches the meter through the media room; under load that can take longer than a frame.
    const auto talking = [&] {
        const std::lock_guard guard(driver.lock);
        return !robot.talkMouth->hidden;
    };
    ASSERT_TRUE(waitUntil(talking, 5000));
    // The drawn mouth is looked at until it has opened wide and moved with the syllables: how many
    // frames a busy machine draws in a given time is not known.
    int widest = 0, narrowest = 1 << 30;
    bool talked = false;
    const bool moved = waitUntil(
        [&] {
            const int glow = mouthGlow(stage, robot);
            widest = std::max(widest, glow);
            narrowest = std::min(narrowest, glow);
            const std::lock_guard guard(driver.lock);
            // Between syllables the mouth closes and the stage steps at the idle rate until the mouth
            // opens again: the rate is checked while the mouth is open.
            if (!robot.talkMouth->hidden) {
                talked = true;
                EXPECT_EQ(stage.frameInterval(), 16) << "a talking mouth moves at the full frame rate";
            }
            return talked && widest > 2 * resting && widest > narrowest;
        },
        10'000);
    if (const QByteArray dir = qgetenv("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
        stage.grabFramebuffer().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("stage-robot-talking.png")));
    RecordProperty("restingGlow", resting);
    RecordProperty("widestGlow", widest);
    RecordProperty("narrowestGlow", narrowest);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(talked);
    EXPECT_GT(widest, 2 * resting) << "the open mouth glows over a larger area than the smile";
    EXPECT_GT(widest, narrowest) << "the mouth moves with the syllables";

    voice.speaking = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::lock_guard guard(driver.lock);
            return robot.talkMouth->hidden && driver.lastPose.open < 0.05f;
        },
        5000));
    int after = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = mouthGlow(stage, robot);
            return std::abs(after - resting) < std::max(resting / 3, 20);
        },
        5000))
        << "back to the resting smile: " << after << " glowing pixels, " << resting << " at rest";
}

// How far a box around a human character's mouth differs from `reference` (the mean absolute difference
// of its colour channels, 0…255).
double mouthChange(QuickStage& stage, const Character& human, const QImage& reference) {
    const QImage shot = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    const qreal scale = stage.devicePixelRatio();
    const HumanFace::Map& map = *human.faceMap;
    const Viewport view{float(stage.width()), float(stage.height())};
    const auto at = [&](float x) {
        return projectPoint(*human.cameraNode, human.model->convertPosition({x, 0, map.mouth.z}, nullptr),
                            view);
    };
    const Float3 mouth = at(map.mouth.x);
    const int half = int(std::abs(at(map.mouth.x + 1.5f * map.mouth.halfWidth).x - mouth.x) * scale) + 2;
    double sum = 0;
    int count = 0;
    for (int y = int(mouth.y * scale) - half; y <= int(mouth.y * scale) + half; ++y)
        for (int x = int(mouth.x * scale) - half; x <= int(mouth.x * scale) + half; ++x) {
            if (!shot.rect().contains(x, y) || !reference.rect().contains(x, y))
                continue;
            const QRgb a = shot.pixel(x, y), b = reference.pixel(x, y);
            sum +=
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    return count ? sum / count : 0;
}

// Each human of the cast, framed in portrait. The character's clock stands still, so the head keeps its
// pose and only the lip sync (on its own clock) moves the mouth.
class LipSyncHumanGui : public LipSyncGui, public ::testing::WithParamInterface<const char*> {};

TEST_P(LipSyncHumanGui, TheJawOpensWhileTheAgentSpeaksAndClosesWhenItStops) {
    const QString id = QString::fromLatin1(GetParam());
    if (!Character::Kind::isAvailable(id))
        GTEST_SKIP() << "no scene for " << GetParam();
    Platform::Defaults::standard().setString(QStringLiteral("framing"), QStringLiteral("portrait"));
    show(Character::Kind{id});
    stage.onFrame = [this](double) {
        return driver->renderFrame({float(stage.width()), float(stage.height())}, 10);
    };
    const Character& human = *driver->current;
    ASSERT_TRUE(human.face && human.faceMap);

    // The reference: a frame drawn at the pinned time.
    const auto drawn = stage.frameCount();
    ASSERT_TRUE(waitUntil([&] { return stage.frameCount() > drawn; }, 5000));
    AgentVoice voice(agent);
    const QImage closed = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    voice.speaking = true;
    // The drawn mouth is looked at until it has moved: how many frames a busy machine draws in a given
    // time is not known.
    double moved = 0;
    waitUntil(
        [&] {
            moved = std::max(moved, mouthChange(stage, human, closed));
            return moved > 8;
        },
        10'000);
    if (const QByteArray dir = qgetenv("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
        stage.grabFramebuffer().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(id + QStringLiteral("-talking.png")));
    RecordProperty("mouthChange", int(moved));
    EXPECT_GT(moved, 8) << "the mouth moves with the voice";

    voice.speaking = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::lock_guard guard(driver->lock);
            return driver->lastPose.open < 0.001f;
        },
        5000));
    double left = 0;
    EXPECT_TRUE(waitUntil([&] { return (left = mouthChange(stage, human, closed)) < 1; }, 5000))
        << "back to the closed mouth: " << left;
}

INSTANTIATE_TEST_SUITE_P(Cast, LipSyncHumanGui, ::testing::Values("chief-of-staff", "genie"));

} // namespace
