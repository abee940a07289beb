// The conversation's adapter to the shared audio manager, over the loopback audio manager.

#include "ConversationAudioManager.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/SystemLog/SystemLog.h"
#include "testing/AwaitTask.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

namespace Vossamar {
namespace {

using Platform::AudioDevice;
using Platform::SpeechActivityEvent;
using tavrin::testing::awaitTask;
using tavrin::testing::waitUntil;

// Runs the event loop several times, so that queued work which queues more work gets its turn. It
// suits checks that something did not happen, where waitUntil has no condition to wait for; it
// does not wait for other threads.
void drainEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The loopback audio manager stands in for the shared one. Tests drive it from the device side
// with setDevices, reportSpeechActivity and capture, and read back the settings the adapter made.
// Callbacks reach the test through the event loop, so waitUntil or drainEvents has to run before
// they are checked.
class ConversationAudioManagerTest : public ::testing::Test {
protected:
    ConversationAudioManagerTest() {
        // The current device is mic-b and the default is mic-a. They differ so that a test can
        // tell which of the two the adapter picked.
        audio.setDevices({{QStringLiteral("mic-a"), QStringLiteral("Desk"), true},
                          {QStringLiteral("mic-b"), QStringLiteral("Headset"), false}},
                         QStringLiteral("mic-b"), QStringLiteral("mic-a"));
    }
    // Called by each test and not by the fixture, because construction already changes the audio
    // manager: injected failures and earlier handlers have to be in place first.
    std::unique_ptr<ConversationAudioManager> make() {
        return std::make_unique<ConversationAudioManager>(logger, audio, clock);
    }

    // Handed to nobody: it collects log lines simply by existing. As the first member it is there
    // before anything logs and is destroyed last.
    Platform::MemorySink sink;
    // Trace is the most detailed level, so no message is filtered out before it reaches the sink.
    std::shared_ptr<const Logging> logger = std::make_shared<SDKLogger>(LogLevel::trace);
    Platform::LoopbackAudioManager audio;
    Platform::ManualClock clock;
};

TEST_F(ConversationAudioManagerTest, CreationReadsDevicesAndPreparesTheAudioManager) {
    const auto manager = make();
    EXPECT_EQ(manager->audioDevices().size(), 2);
    EXPECT_EQ(manager->selectedAudioDeviceID(), QStringLiteral("mic-b")) << "the current device at creation";
    // The mute mode is set before the constructor returns, while preparing the recording needs the
    // event loop to run first.
    EXPECT_EQ(audio.microphoneMuteMode(), Platform::MicrophoneMuteMode::inputMixer);
    EXPECT_FALSE(audio.isRecordingAlwaysPrepared()) << "asked for later, not inside the constructor";
    ASSERT_TRUE(waitUntil([&] { return audio.isRecordingAlwaysPrepared(); }, 5000));
    EXPECT_TRUE(sink.messages().isEmpty());
}

TEST_F(ConversationAudioManagerTest, CreationFailuresAreWarningsOnly) {
    audio.failMuteMode = QStringLiteral("mixer busy");
    audio.failRecordingPrepared = QStringLiteral("no engine");
    const auto manager = make();
    // The second warning comes from the deferred recording request, so the event loop has to run
    // before both are there. The adapter is still created despite the two failures.
    ASSERT_TRUE(waitUntil([&] { return sink.messages().size() == 2; }, 5000));
    EXPECT_EQ(
        sink.messages(),
        QStringList(
            {QStringLiteral("[Vossamar] [error=mixer busy] Failed to set initial microphone mute mode"),
             QStringLiteral("[Vossamar] [error=no engine] Failed to set recording always prepared mode")}));
}

TEST_F(ConversationAudioManagerTest, ARecordingRequestStartedByAnAdapterThatIsGoneDoesNothing) {
    // Destroys the adapter before the event loop has run, so its recording request is still
    // queued. Draining the events then gives that request its chance to act on an adapter that no
    // longer exists.
    make().reset();
    drainEvents();
    EXPECT_FALSE(audio.isRecordingAlwaysPrepared());
}

TEST_F(ConversationAudioManagerTest, DeviceChangesAreReportedOnTheMainThreadWithTheDefaultDevice) {
    auto manager = make();
    QList<AudioDevice> reported;
    QStringList order;
    manager->onDevicesChanged = [&](const QList<AudioDevice>& devices) {
        reported = devices;
        order.push_back(QStringLiteral("devices"));
    };
    manager->onSelectedDeviceChanged = [&](const QString& id) { order.push_back(id); };

    // Capture still runs on the headset while the system's default is now the USB microphone.
    std::thread([&] {
        // The change arrives on another thread, and join() makes sure the call has finished. The
        // list is still empty afterwards because delivery waits for the main thread's event loop.
        audio.setDevices({{QStringLiteral("usb"), QStringLiteral("USB"), true},
                          {QStringLiteral("mic-b"), QStringLiteral("Headset"), false}},
                         QStringLiteral("mic-b"), QStringLiteral("usb"));
    }).join();
    EXPECT_TRUE(order.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }, 5000));
    // The device list is reported before the selection, so a receiver already knows the list when
    // the new ID arrives. Creation read the current device, whereas a change takes the default:
    // usb here, although mic-b is still current.
    EXPECT_EQ(order, QStringList({QStringLiteral("devices"), QStringLiteral("usb")}))
        << "the default, not the current";
    EXPECT_EQ(reported, manager->audioDevices());
    EXPECT_EQ(manager->selectedAudioDeviceID(), QStringLiteral("usb"));

    EXPECT_TRUE(audio.hasDeviceUpdateHandler());
    // The audio manager outlives the adapter, so the adapter has to take its handler off when it
    // goes.
    manager.reset();
    EXPECT_FALSE(audio.hasDeviceUpdateHandler());
}

TEST_F(ConversationAudioManagerTest, ApplySetsOnlyWhatTheConfigurationHolds) {
    const auto manager = make();
    // The default options hold no audio configuration, so voice processing stays as the audio
    // manager had it.
    awaitTask(manager->apply(ConversationOptions::defaults()));
    EXPECT_FALSE(audio.isVoiceProcessingBypassed());
    EXPECT_TRUE(audio.isVoiceProcessingAGCEnabled());

    ConversationOptions options = ConversationOptions::defaults();
    options.audioConfiguration = AudioPipelineConfiguration{
        .microphoneMuteMode = Platform::MicrophoneMuteMode::restart,
        .recordingAlwaysPrepared = false,
        .voiceProcessingBypassed = true,
        .voiceProcessingAGCEnabled = false,
    };
    // Bypass and gain control are now the opposite of the values just checked, so a setting that
    // was skipped would show.
    awaitTask(manager->apply(options));
    EXPECT_EQ(audio.microphoneMuteMode(), Platform::MicrophoneMuteMode::restart);
    EXPECT_FALSE(audio.isRecordingAlwaysPrepared());
    EXPECT_TRUE(audio.isVoiceProcessingBypassed());
    EXPECT_FALSE(audio.isVoiceProcessingAGCEnabled());

    // Only gain control is held here. An absent field means leave alone and not reset, so the mute
    // mode and the bypass keep what the previous apply set.
    options.audioConfiguration = AudioPipelineConfiguration{.voiceProcessingAGCEnabled = true};
    awaitTask(manager->apply(options));
    EXPECT_EQ(audio.microphoneMuteMode(), Platform::MicrophoneMuteMode::restart) << "absent: left alone";
    EXPECT_TRUE(audio.isVoiceProcessingBypassed());
    EXPECT_TRUE(audio.isVoiceProcessingAGCEnabled());
    EXPECT_FALSE(manager->hasSoftwareMute());
}

TEST_F(ConversationAudioManagerTest, ApplyFailuresAreLoggedAndTheRestStillRuns) {
    const auto manager = make();
    // Lets the recording request from creation finish before the failures are injected. Otherwise
    // it could fail as well and add a third message to the log.
    drainEvents();
    sink.clear();
    audio.failMuteMode = QStringLiteral("refused");
    audio.failRecordingPrepared = QStringLiteral("busy");
    ConversationOptions options = ConversationOptions::defaults();
    options.audioConfiguration = AudioPipelineConfiguration{
        .microphoneMuteMode = Platform::MicrophoneMuteMode::voiceProcessing,
        .recordingAlwaysPrepared = true,
        .voiceProcessingBypassed = true,
        .useSoftwareMute = true,
    };
    awaitTask(manager->apply(options));
    EXPECT_EQ(sink.messages(),
              QStringList(
                  {QStringLiteral("[Vossamar] [error=refused] Failed to set microphone mute mode"),
                   QStringLiteral("[Vossamar] [error=busy] Failed to set recording always prepared mode")}));
    // The bypass and the software mute are requested alongside the two settings that fail, and
    // must still take effect.
    EXPECT_TRUE(audio.isVoiceProcessingBypassed());
    EXPECT_TRUE(manager->hasSoftwareMute());
}

TEST_F(ConversationAudioManagerTest, SpeechActivityHandlerIsInstalledOnceAndTheEarlierOneComesBack) {
    QStringList heard;
    // Installed before the adapter exists, so the test can see whether this handler is put back
    // later.
    audio.setMutedSpeechActivityHandler(
        [&](Platform::AudioManager&, SpeechActivityEvent) { heard.push_back(QStringLiteral("earlier")); });
    const auto manager = make();

    ConversationOptions options = ConversationOptions::defaults();
    options.audioConfiguration = AudioPipelineConfiguration{.onSpeechActivity = [&](SpeechActivityEvent e) {
        heard.push_back(e == SpeechActivityEvent::started ? QStringLiteral("audio started")
                                                          : QStringLiteral("audio ended"));
    }};
    // Both the audio configuration and the options may carry a speech callback. One event calls
    // both, the audio configuration's first.
    options.onSpeechActivity = [&](SpeechActivityEvent) { heard.push_back(QStringLiteral("options")); };
    awaitTask(manager->apply(options));
    // If the second apply saved the handler now installed as the earlier one, the adapter would
    // later restore its own handler and the original would be lost.
    awaitTask(manager->apply(options)); // a second apply keeps the very first earlier handler

    std::thread([&] { audio.reportSpeechActivity(SpeechActivityEvent::started); }).join();
    EXPECT_TRUE(heard.isEmpty()) << "the callbacks run on the main thread";
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }, 5000));
    EXPECT_EQ(heard, QStringList({QStringLiteral("audio started"), QStringLiteral("options")}));

    heard.clear();
    awaitTask(manager->apply(ConversationOptions::defaults())); // no callback: the earlier handler is back
    audio.reportSpeechActivity(SpeechActivityEvent::ended);
    drainEvents();
    EXPECT_EQ(heard, QStringList{QStringLiteral("earlier")});

    awaitTask(manager->apply(options));
    heard.clear();
    manager->uninstallSpeechActivityHandler();
    // The second call has nothing left to remove and must not disturb the handler that the first
    // call put back.
    manager->uninstallSpeechActivityHandler();
    audio.reportSpeechActivity(SpeechActivityEvent::ended);
    drainEvents();
    EXPECT_EQ(heard, QStringList{QStringLiteral("earlier")});
}

TEST_F(ConversationAudioManagerTest, ReleasingTheAdapterPutsTheEarlierSpeechHandlerBack) {
    bool earlier = false;
    audio.setMutedSpeechActivityHandler(
        [&](Platform::AudioManager&, SpeechActivityEvent) { earlier = true; });
    auto manager = make();
    ConversationOptions options = ConversationOptions::defaults();
    // Does nothing itself; its presence is what makes apply install a handler.
    options.onSpeechActivity = [](SpeechActivityEvent) {};
    awaitTask(manager->apply(options));
    manager.reset();
    // No events are drained before the check, because the restored handler is called directly on
    // the reporting thread.
    audio.reportSpeechActivity(SpeechActivityEvent::started);
    EXPECT_TRUE(earlier);
}

TEST_F(ConversationAudioManagerTest, SoftwareMuteGateOnlyWhenAskedFor) {
    // The threshold is compared only for rows that install the gate; in the others its value is
    // never read.
    struct Case {
        const char* name;
        std::optional<AudioPipelineConfiguration> audio;
        bool installed;
        float threshold;
    };
    // Given to rows that expect no gate, to show that a callback alone does not install one:
    // useSoftwareMute has to be present and true.
    const auto onMuted = [](const MutedSpeechEvent&) {};
    const Case cases[] = {
        {"no audio configuration", std::nullopt, false, 0},
        {"useSoftwareMute absent", AudioPipelineConfiguration{.onMutedSpeech = onMuted}, false, 0},
        {"useSoftwareMute false",
         AudioPipelineConfiguration{.useSoftwareMute = false, .onMutedSpeech = onMuted}, false, 0},
        {"default threshold", AudioPipelineConfiguration{.useSoftwareMute = true}, true, -35.0f},
        {"given threshold",
         AudioPipelineConfiguration{.useSoftwareMute = true, .mutedSpeechThreshold = -50.0f}, true, -50.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one audio manager, so whatever an earlier row attached is removed before
        // this one is judged.
        audio.setCapturePostProcessor(nullptr);
        const auto manager = make();
        ConversationOptions options = ConversationOptions::defaults();
        options.audioConfiguration = c.audio;
        awaitTask(manager->apply(options));
        EXPECT_EQ(manager->hasSoftwareMute(), c.installed);
        EXPECT_EQ(audio.capturePostProcessor() != nullptr, c.installed);
        if (!c.installed)
            continue;
        // The same object has to be seen from both sides; a copy held by the adapter would not act
        // on captured audio.
        EXPECT_EQ(audio.capturePostProcessor(), manager->softwareMuteProcessor());
        EXPECT_EQ(manager->softwareMuteProcessor()->mutedSpeechThresholdInDb(), c.threshold);
        EXPECT_EQ(manager->softwareMuteProcessor()->mutedSpeechThrottleInSeconds(), 3.0);
        // Removal has to clear both the adapter's gate and the audio manager's pointer to it.
        manager->removeSoftwareMute();
        EXPECT_FALSE(manager->hasSoftwareMute());
        EXPECT_EQ(audio.capturePostProcessor(), nullptr);
    }
}

TEST_F(ConversationAudioManagerTest, MutingThroughTheGateSilencesCapturedAudio) {
    const auto manager = make();
    std::vector<float> heardLevels;
    ConversationOptions options = ConversationOptions::defaults();
    options.audioConfiguration =
        AudioPipelineConfiguration{.useSoftwareMute = true, .onMutedSpeech = [&](const MutedSpeechEvent& e) {
                                       heardLevels.push_back(e.audioLevel);
                                   }};
    awaitTask(manager->apply(options));

    // 3276.8 is a tenth of the 16-bit full scale of 32768, and 20 * log10(0.1) = -20 dB. That is
    // the level expected below, well above the default threshold of -35 dB.
    std::vector<float> samples(480, 3276.8f);
    float* channels[] = {samples.data()};
    // The buffer only points at samples, so whatever the gate does to the audio can be read from
    // the vector after each capture.
    Platform::CapturedAudioBuffer buffer{channels, 1, 480};
    audio.capture(buffer);
    EXPECT_EQ(samples[0], 3276.8f) << "unmuted";

    manager->setSoftwareMuted(true);
    for (int i = 0; i < 4; ++i) {
        // The gate has just zeroed the samples. Without a refill the later passes would capture
        // silence and prove nothing.
        std::fill(samples.begin(), samples.end(), 3276.8f);
        audio.capture(buffer);
        EXPECT_EQ(samples[0], 0.0f);
    }
    // Four loud buffers give a single report, since they all fall within the three-second
    // throttle. The level is measured before the samples are silenced; otherwise it could not be
    // -20 dB.
    ASSERT_TRUE(waitUntil([&] { return heardLevels.size() == 1; }, 5000));
    EXPECT_NEAR(heardLevels[0], -20.0f, 1e-3);
}

} // namespace
} // namespace Vossamar
