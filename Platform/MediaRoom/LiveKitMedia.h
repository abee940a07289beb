#pragma once
// The GStreamer side of one LiveKit connection's audio, inside the connection's pipeline:
//
//   microphone   pulsesrc → convert to 16-bit mono 48 kHz → webrtcdsp (echo cancellation, gain control,
//                noise suppression, voice activity) → [capture hook, mute] → opusenc → rtpopuspay →
//                the publisher connection's send pad
//   each stream  the subscriber connection's pad → rtpopusdepay → opusdec → 16-bit mono 48 kHz →
//                [the track's renderers] → volume → the playback mixer
//   playback     audiomixer (with a silent live input, so it always runs) → webrtcechoprobe (what the
//                echo canceller subtracts) → pulsesink
//
// The bracketed steps are pad probes over LiveKitAudioPath. A system without a sound server plays into
// a clock-synchronised fakesink instead (logged once); a microphone that cannot be opened fails
// LiveKitMicrophone::open.
//
// Threads: made, started and destroyed on the main thread, while their pipeline runs, except that a
// LiveKitIncomingAudio is made on the streaming thread that announces its pad. Probes run on streaming
// threads.
// Ownership: the pipeline owns the elements; these objects own their probes and must be destroyed only
// after the pipeline was set to NULL (LiveKitRoom's connection does that).

#include "Platform/MediaRoom/LiveKitAudioPath.h"
#include "Platform/MediaRoom/MediaRoomTypes.h"
#include "Platform/MediaRoom/RoomOptions.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstMessage GstMessage;

namespace Platform {

class LiveKitAudioManager;
class LiveKitRemoteAudioTrack;

// The pipeline's bus handler: logs element errors, and reports the microphone's voice activity to the
// audio manager while `active` (the microphone is muted in a mode that keeps capturing). Runs on the
// thread that posts each message.
struct LiveKitBusReport {
    std::shared_ptr<LiveKitAudioManager> audio;
    std::atomic<bool> active{false};

    // Installs the handler on `pipeline`'s bus; removeFrom() takes it off (before the pipeline goes).
    static void installOn(GstElement* pipeline, std::shared_ptr<LiveKitBusReport> report);
    static void removeFrom(GstElement* pipeline);
    void observe(GstMessage* message);
};

// The room's playback output, and the echo probe the microphone's canceller reads.
class LiveKitPlayback {
public:
    explicit LiveKitPlayback(GstElement* pipeline);
    LiveKitPlayback(const LiveKitPlayback&) = delete;
    LiveKitPlayback& operator=(const LiveKitPlayback&) = delete;

    // The echo probe's element name, unique in the process.
    [[nodiscard]] QString echoProbeName() const { return m_probeName; }
    // A new mixer input for one stream; any thread.
    [[nodiscard]] GstPad* requestInput();

private:
    GstElement* m_bin = nullptr;
    GstElement* m_mixer = nullptr;
    QString m_probeName;
};

// One received audio stream. Its track is set on the main thread once the stream is matched to a
// publication (until then its audio plays without renderers).
class LiveKitIncomingAudio {
public:
    // Links `pad` into a new decoding branch that ends in `playback`; streaming thread.
    LiveKitIncomingAudio(GstElement* pipeline, GstPad* pad, LiveKitPlayback& playback, QString msid);
    ~LiveKitIncomingAudio();
    LiveKitIncomingAudio(const LiveKitIncomingAudio&) = delete;
    LiveKitIncomingAudio& operator=(const LiveKitIncomingAudio&) = delete;

    // The track sid the remote side announced: LiveKit's "<participant sid>|<track sid>" stream id, or
    // the msid's track id.
    [[nodiscard]] QString trackSid() const;
    // Main thread. The track's volume steers the branch's volume from now on; null: no renderers.
    void setTrack(const std::shared_ptr<LiveKitRemoteAudioTrack>& track);
    [[nodiscard]] bool hasTrack() const;

private:
    const QString m_msid;
    GstElement* m_volume = nullptr;
    GstPad* m_probePad = nullptr;
    unsigned long m_probe = 0;
    mutable std::mutex m_mutex; // guards m_track against the renderer probe
    std::shared_ptr<LiveKitRemoteAudioTrack> m_track;
};

// The published microphone.
class LiveKitMicrophone {
public:
    // Builds the branch (not yet linked to the connection) with the room's capture and publish options
    // and the audio manager's voice-processing settings.
    LiveKitMicrophone(GstElement* pipeline, std::shared_ptr<LiveKitBusReport> report,
                      const RoomOptions& options, const QString& echoProbe);
    ~LiveKitMicrophone();
    LiveKitMicrophone(const LiveKitMicrophone&) = delete;
    LiveKitMicrophone& operator=(const LiveKitMicrophone&) = delete;

    // Opens the capture device; false (with `error` set) when there is none or it cannot be opened.
    bool open(QString* error);
    // The SSRC of the RTP it sends.
    [[nodiscard]] quint32 ssrc() const { return m_ssrc; }
    // Links the branch into the publisher's send pad and starts capturing.
    bool start(GstPad* sendPad);
    // Muting follows the audio manager's mute mode: restart stops capture until unmuted; the others keep
    // capturing (so voice activity is still detected and reported) and send silence.
    void setMuted(bool muted);

private:
    GstElement* m_pipeline;
    std::shared_ptr<LiveKitBusReport> m_report;
    std::shared_ptr<LiveKitAudioManager> m_audio;
    quint32 m_ssrc = 0;
    bool m_added = false; // the branch is in the pipeline
    GstElement* m_bin = nullptr;
    GstElement* m_source = nullptr;
    GstElement* m_dsp = nullptr;
    GstPad* m_probePad = nullptr;
    unsigned long m_probe = 0;
    CaptureStage m_stage;               // capture streaming thread only
    bool m_stopped = false;             // main thread: capture stopped for a restart-mode mute
    std::atomic<bool> m_silence{false}; // the capture probe clears buffers
};

} // namespace Platform
