#pragma once
// MicrophoneSpeech: a microphone for one test, on the private PulseAudio server that `make test` starts
// (PULSE_RUNTIME_PATH): a null sink into which a speech file plays over and over, and a source that
// records that sink, made the default source, so whatever captures from the default source hears the
// sentence. A remapped source, not the sink's monitor: the system counts it as a microphone.
//
//     tavrin::testing::MicrophoneSpeech speaking(RoomServerStandIn::speechFile(u"user"_s));
//     ASSERT_TRUE(speaking.isPlaying());
//
// Audio tests run one at a time (ctest's resource lock), so one test's devices never meet another's.
// Threads: main thread. Ownership: stops the playback and removes both devices when destroyed.

#include <QObject>
#include <QString>
#include <QStringList>

typedef struct _GstElement GstElement;

namespace tavrin::testing {

class MicrophoneSpeech : public QObject {
    Q_OBJECT
public:
    explicit MicrophoneSpeech(const QString& wavFile);
    ~MicrophoneSpeech() override;

    // Whether this process runs beside make test's private sound server.
    [[nodiscard]] static bool serverRuns() { return !qEnvironmentVariableIsEmpty("PULSE_RUNTIME_PATH"); }

    // False when there is no private sound server, the file is missing or the devices could not be made.
    [[nodiscard]] bool isPlaying() const { return m_pipeline != nullptr; }
    // The source's name on the sound server.
    [[nodiscard]] QString sourceName() const { return m_source; }

private:
    void rewind();

    QString m_source;
    QStringList m_modules; // loaded by this object, unloaded in reverse
    GstElement* m_pipeline = nullptr;
};

} // namespace tavrin::testing
