#include "ConversationAudioManager.h"

#include "BackgroundWork.h"
#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace Vossamar {

namespace {

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

ConversationAudioManager::ConversationAudioManager(std::shared_ptr<const Logging> logger,
                                                   Platform::AudioManager& audioManager,
                                                   Platform::Clock& clock)
    : m_logger(std::move(logger))
    , m_audioManager(audioManager)
    , m_clock(clock) {
    m_audioDevices = m_audioManager.inputDevices();
    m_selectedAudioDeviceID = m_audioManager.inputDevice().deviceId;

    try {
        m_audioManager.setMicrophoneMuteMode(Platform::MicrophoneMuteMode::inputMixer);
    } catch (const std::exception& e) {
        m_logger->warning(QStringLiteral("Failed to set initial microphone mute mode"),
                          {{QStringLiteral("error"), describe(e)}});
    }

    backgroundWork().start(prepareRecording(m_life.get(), m_audioManager, m_logger));

    // The client may report device changes on any thread; the refresh runs on the main thread.
    m_audioManager.setDeviceUpdateHandler([guard = QPointer<QObject>(m_life.get()), this] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, this] {
                if (guard)
                    refreshDevices();
            },
            Qt::QueuedConnection);
    });
}

ConversationAudioManager::~ConversationAudioManager() {
    m_audioManager.setDeviceUpdateHandler({});
    uninstallSpeechActivityHandler();
}

QCoro::Task<void> ConversationAudioManager::prepareRecording(QPointer<QObject> guard,
                                                             Platform::AudioManager& audioManager,
                                                             std::shared_ptr<const Logging> logger) {
    // The package's background work, not awaited by the creator: it runs on a later turn, and only while
    // the adapter still exists (the client's audio manager outlives every adapter).
    co_await resumeOnMainThread();
    if (!guard)
        co_return;
    try {
        co_await audioManager.setRecordingAlwaysPrepared(true);
    } catch (const std::exception& e) {
        logger->warning(QStringLiteral("Failed to set recording always prepared mode"),
                        {{QStringLiteral("error"), describe(e)}});
    }
}

void ConversationAudioManager::refreshDevices() {
    m_audioDevices = m_audioManager.inputDevices();
    m_selectedAudioDeviceID = m_audioManager.defaultInputDevice().deviceId;
    if (onDevicesChanged)
        onDevicesChanged(m_audioDevices);
    if (onSelectedDeviceChanged)
        onSelectedDeviceChanged(m_selectedAudioDeviceID);
}

QCoro::Task<void> ConversationAudioManager::apply(ConversationOptions options) {
    const QPointer<QObject> guard(m_life.get());
    if (options.audioConfiguration) {
        const AudioPipelineConfiguration& audio = *options.audioConfiguration;
        if (audio.microphoneMuteMode) {
            try {
                m_audioManager.setMicrophoneMuteMode(*audio.microphoneMuteMode);
            } catch (const std::exception& e) {
                m_logger->warning(QStringLiteral("Failed to set microphone mute mode"),
                                  {{QStringLiteral("error"), describe(e)}});
            }
        }
        if (audio.voiceProcessingBypassed)
            m_audioManager.setVoiceProcessingBypassed(*audio.voiceProcessingBypassed);
        if (audio.voiceProcessingAGCEnabled)
            m_audioManager.setVoiceProcessingAGCEnabled(*audio.voiceProcessingAGCEnabled);
        if (audio.recordingAlwaysPrepared) {
            const std::shared_ptr<const Logging> logger = m_logger;
            try {
                co_await m_audioManager.setRecordingAlwaysPrepared(*audio.recordingAlwaysPrepared);
            } catch (const std::exception& e) {
                logger->warning(QStringLiteral("Failed to set recording always prepared mode"),
                                {{QStringLiteral("error"), describe(e)}});
            }
            if (!guard)
                co_return;
        }
    }
    installSpeechActivityHandler(options);
    installSoftwareMute(options);
}

void ConversationAudioManager::installSpeechActivityHandler(const ConversationOptions& options) {
    const auto fromAudio = options.audioConfiguration ? options.audioConfiguration->onSpeechActivity
                                                      : decltype(options.onSpeechActivity){};
    const auto fromOptions = options.onSpeechActivity;
    if (!fromAudio && !fromOptions) {
        uninstallSpeechActivityHandler();
        return;
    }
    if (!m_audioSpeechHandlerInstalled) {
        m_previousSpeechActivityHandler = m_audioManager.mutedSpeechActivityHandler();
        m_audioSpeechHandlerInstalled = true;
    }
    // Reported on the audio thread; the caller's callbacks run on the main thread, in that order.
    m_audioManager.setMutedSpeechActivityHandler(
        [fromAudio, fromOptions](Platform::AudioManager&, Platform::SpeechActivityEvent event) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [fromAudio, fromOptions, event] {
                    if (fromAudio)
                        fromAudio(event);
                    if (fromOptions)
                        fromOptions(event);
                },
                Qt::QueuedConnection);
        });
}

void ConversationAudioManager::uninstallSpeechActivityHandler() {
    if (!m_audioSpeechHandlerInstalled)
        return;
    m_audioManager.setMutedSpeechActivityHandler(std::exchange(m_previousSpeechActivityHandler, {}));
    m_audioSpeechHandlerInstalled = false;
}

void ConversationAudioManager::installSoftwareMute(const ConversationOptions& options) {
    if (!options.audioConfiguration || options.audioConfiguration->useSoftwareMute != true)
        return;
    const AudioPipelineConfiguration& audio = *options.audioConfiguration;
    m_softwareMuteProcessor = std::make_shared<SoftwareMuteProcessor>(
        audio.onMutedSpeech, audio.mutedSpeechThreshold.value_or(SoftwareMuteProcessor::kDefaultThresholdDb),
        kMutedSpeechThrottleSeconds, m_clock);
    m_audioManager.setCapturePostProcessor(m_softwareMuteProcessor);
}

void ConversationAudioManager::setSoftwareMuted(bool muted) {
    if (m_softwareMuteProcessor)
        m_softwareMuteProcessor->setMuted(muted);
}

void ConversationAudioManager::removeSoftwareMute() {
    m_audioManager.setCapturePostProcessor(nullptr);
    m_softwareMuteProcessor.reset();
}

} // namespace Vossamar
