#pragma once
// LipSync: the character's mouth from the agent's voice. Two sources feed it: the voice itself, analysed
// into viseme weights on an analysis thread of its own (VisemeAnalyser), and the letter timing the agent
// sends with its audio, played back as a text-driven mouth track (`letters`, VisemeTrack). Once per
// rendered frame mouth() merges them: the text track leads while it has something to show, with the
// audio closing the mouth where the voice is closed; when the two contradict each other for more than
// 0.3 s the text track is thrown away and the audio alone drives the mouth.
//
// It also keeps the interruption gate (while the agent is marked interrupted its audio is not analysed
// and the mouth eases to rest; the mark lifts after 0.15 s of quiet audio, more than 1.5 s after the
// interruption, or when a newer response starts) and the analysis generation: every reset starts a new
// one, and analysis scheduled under an older generation publishes nothing.
//
// Threads and locks:
// - feed() runs on the media client's audio thread. It allocates nothing: the samples go into a ring
//   allocated with the lip sync, and a buffer that does not fit while the analysis thread lags is left
//   unanalysed.
// - The analysis thread runs every analysis and every analyser reset, in the order they were asked for;
//   the analyser is used only there.
// - mouth() runs on the render thread (the GUI thread here, once per drawn frame); it allocates nothing.
// - reset() and appends to `letters`: main thread (the voice call session).
// - `lock` guards analysisFailed, generation, latest, display, settling, cancelled and quietRun;
//   `mouthLock` guards disagreement, lastMouth and shownMouth; `letters` has its own lock. Each is held
//   for a few field accesses and never across the analysis. The only nesting is mouthLock → the text
//   track's lock; `lock` is always taken alone (and never together with the voice meter's lock).
// - `clock` may be called from any thread.
//
// Ownership: owned by its VoiceMeter; owns its analysis thread (stopped when the lip sync goes), its
// analyser and its text track.

#include "Platform/MediaRoom/AudioBuffers.h"
#include "PlimMac/Call/VisemeAnalyser.h"
#include "PlimMac/Call/VisemeTrack.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

class LipSync {
public:
    // The interruption mark: when the agent was interrupted (clock seconds) and the interruption's event.
    struct Cancelled {
        double since = 0;
        std::optional<qint64> event;
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    // One mouth frame: opening 0 (closed) … 1, width 0 (rounded) … 1 (spread), and whether speech
    // drives the mouth.
    struct Mouth {
        float open = 0;
        float wide = 0.35f;
        bool talking = false;
        friend bool operator==(const Mouth&, const Mouth&) = default;
    };

    // `clock` gives seconds on a monotonic scale; by default the time since an unspecified start.
    explicit LipSync(std::function<double()> clock = {});
    ~LipSync();
    LipSync(const LipSync&) = delete;
    LipSync& operator=(const LipSync&) = delete;

    // Audio thread: mono samples of the agent's voice at `sampleRate`. While the agent is marked
    // interrupted the samples only feed the quiet gate; otherwise (unless the analysis failed for good)
    // they are queued for analysis under the current generation.
    void feed(std::span<const float> samples, double sampleRate);

    // Frames firstFrame … firstFrame + out.size() − 1 of `buffer`, channels averaged, in `out`. False,
    // with `out` untouched, for a buffer without frames, channels or data, a range past its end, or a
    // sample format other than 32-bit float or 16- or 32-bit integer. Pure; allocates nothing.
    static bool monoSamples(const Platform::AudioPcmBuffer& buffer, int firstFrame, std::span<float> out);

    // Starts a new analysis generation (work scheduled before it publishes nothing), drops the latest
    // visemes and marks the lip sync as settling, so the mouth eases to rest until the voice is heard
    // again; the analyser is reset after the work already queued. Any thread; the voice call session
    // calls it when the agent stops speaking.
    void reset();

    // Render thread: this frame's mouth for the voice meter's `level`; nothing when neither source has
    // anything to show (then the last shown mouth is kept).
    std::optional<Mouth> mouth(float level);

    // Blocks until the analysis thread has done everything queued so far (tests).
    void waitForAnalysis();

    const std::function<double()> clock;

    std::mutex lock;
    bool analysisFailed = false; // no analyser could be made: for good, the text track alone drives
    qint64 generation = 0;       // bumped by every reset
    std::optional<VisemeDisplay::Latest> latest;
    VisemeDisplay display;
    bool settling = false; // true after a reset until a step louder than -50 dB is heard
    std::optional<Cancelled> cancelled;
    double quietRun = 0; // seconds of continuous quiet agent audio while the mark is set

    VisemeTrack letters; // the agent's alignment as a mouth track

    std::mutex mouthLock;
    double disagreement = 0; // seconds the text track and the audio have contradicted each other
    std::optional<double> lastMouth;
    Visemes::Mouth shownMouth; // the smoothed mouth last returned (open 0, wide 0.35 at first)

private:
    struct Queue;
    // The display visemes at `now`; the caller holds `lock`.
    std::optional<Visemes> displayVisemes(double now);
    // The frame from the display visemes `v`, the level and the time; the caller holds `mouthLock`.
    std::optional<Mouth> mouthShape(const std::optional<Visemes>& v, float level, double now);
    void runQueue();
    // One queued analysis (analysis thread).
    void analyse(qint64 noted, double sampleRate, std::span<const float> samples);

    std::unique_ptr<Queue> m_queue;
};
