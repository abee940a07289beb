#pragma once
// VisemeTrack: the mouth track that follows the agent's text. Along with its audio the agent sends an
// alignment: the characters being spoken, each with a start time and a duration in milliseconds. The
// track turns each chunk into timed mouth segments, one per character (or per pair for common digraphs),
// placed one chunk after the other on its own timeline.
//
// The track knows letters, not sounds: a small table maps letters and 21 digraphs to a mouth opening and
// width, with two spelling rules (a word-final silent "e" keeps the consonant before it; a doubled
// consonant repeats). Spaces, punctuation and anything that is neither a letter nor a digit are pauses.
//
// Playback waits for the audio: the first request that hears the voice (level above 0.012) anchors the
// timeline so that its first spoken letter starts then; long pauses (0.25 s or more) are skipped when the
// voice comes back early and held just before their end while it stays silent; the track empties itself
// 4 s after its first request when the voice never came, 1 s after its end, and after 0.9 s of quiet
// outside long pauses.
//
// Threads: appendAlignment() on the main thread (the voice call session, for each alignment chunk);
// shape() on the render thread (inside the lip sync's mouth lock); clears from either. Every field below
// `lock` is read and written only with `lock` held; clear() expects its caller to hold it. Nothing is called
// out of the track while the lock is held, so it may nest inside the lip sync's locks.

#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class VisemeTrack {
public:
    // A mouth pose: open 0 (closed) to 1 (fully open); wide 0 (rounded) to 1 (spread).
    struct Shape {
        float open = 0;
        float wide = 0;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    // One stretch of the timeline, in seconds; a pause has no shape.
    struct Segment {
        double start = 0;
        double end = 0;
        std::optional<Shape> shape;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    static constexpr Shape kRest{0.0f, 0.45f};
    static constexpr qint64 kLongestChunkMs = 600'000;

    // Appends one alignment chunk after the timeline so far. The three lists are cut to the shortest;
    // characters with a zero or negative duration are dropped, and so are characters (logged) that start
    // before the chunk or more than kLongestChunkMs into it, or last longer than that: no chunk of speech
    // is that long, and one such time would push every later chunk out of reach. Takes `lock`.
    void appendAlignment(const QStringList& characters, const QList<qint64>& startsMs,
                         const QList<qint64>& durationsMs);
    // Empties the track. The caller holds `lock`.
    void clear();

    // The mouth at clock time `now` (seconds) for the voice's current level (linear RMS; 0 while the
    // agent is marked interrupted); nothing when there is nothing to show. Takes `lock`; allocates
    // nothing.
    std::optional<Shape> shape(double now, float level);

    // Timeline lookups; the caller holds `lock`. The shape at timeline time `t`: keys at the segments'
    // midpoints, eased by smoothstep between keys, faded in from rest over 0.08 s before the first and
    // out to rest over 0.12 s after the last. A pause shows open 0.08 (shorter than 0.12 s) or rest.
    [[nodiscard]] Shape shapeAt(double t) const;
    // The run of pauses around `t` (pauses closer than 0.02 s joined), as (start, end); nothing when `t`
    // is not inside a pause.
    [[nodiscard]] std::optional<std::pair<double, double>> pauseRun(double t) const;

    // The shape of each character (absent for a pause), by the letter and digraph tables. Pure.
    static std::vector<std::optional<Shape>> shapes(const QStringList& characters);

    std::mutex lock;
    std::vector<Segment> segments;     // the timeline, in arrival order
    double total = 0;                  // the timeline's length: each chunk is placed after the last
    std::optional<double> anchor;      // clock time of timeline time 0; absent until the voice is heard
    std::optional<double> firstQueued; // clock time of the first request made while waiting for audio
    std::optional<double> quietSince;  // clock time since which the audio has been quiet while playing
};
