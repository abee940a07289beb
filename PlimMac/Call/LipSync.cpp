/*
 * Turns the agent's audio into a mouth shape. feed() copies samples into a ring, a thread of its
 * own analyses them in order and publishes the newest result in `latest`, and mouth() blends that
 * with the shape from `letters` and smooths it. `lock` guards the state shared by audio, analysis
 * and display, the queue's mutex guards the ring and jobs, and `mouthLock` guards the smoothing;
 * feed() and reset() release `lock` before they take the queue's mutex. reset() raises
 * `generation`, which makes results of earlier audio drop out.
 */
#include "PlimMac/Call/LipSync.h"

#include "Platform/Dsp/Dsp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double secondsSinceStart() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// About -48 dB relative to full scale.
constexpr float kQuietRms = 0.004f;
constexpr double kQuietRunToLift = 0.15;     // seconds of quiet that lift an interruption mark
constexpr double kLongestInterruption = 1.5; // seconds after which a mark lifts anyway
constexpr float kLoudDb = -50;               // a step louder than this ends the settling after a reset
constexpr double kDisagreementLimit = 0.3;   // seconds of contradiction before the text track goes
constexpr double kMouthTau = 0.015;          // seconds: the mouth's own smoothing

// Adds frames firstFrame … of channel `channel` of `buffer`, converted to floats on the -1…1 scale, into
// `out`.
template <class Sample>
void addChannel(const Platform::AudioPcmBuffer& buffer, int channel, int firstFrame, float scale,
                std::span<float> out) {
    const auto* plane = static_cast<const Sample*>(buffer.planes[buffer.interleaved ? 0 : channel]);
    const std::ptrdiff_t stride = buffer.interleaved ? buffer.channelCount : 1;
    // Interleaved channels share plane 0: for channel 1 of a stereo buffer from frame 10 the first
    // sample is at 1 + 10 * 2 = 21, then 23, 25 and so on. Separate planes are read one by one
    // from index 10.
    const Sample* sample = plane + (buffer.interleaved ? channel : 0) + std::ptrdiff_t(firstFrame) * stride;
    for (float& value : out) {
        value += static_cast<float>(*sample) * scale;
        sample += stride;
    }
}

float smoothstep01(float x) {
    const float c = std::clamp(x, 0.0f, 1.0f);
    return (3 - 2 * c) * c * c;
}

} // namespace

// The analysis thread and the ring its samples wait in. Jobs run in submission order; a job's samples
// occupy the ring from where the previous job's end, so ring space is freed in the same order.
struct LipSync::Queue {
    static constexpr std::size_t kRing = std::size_t(1) << 17; // 2.7 s at 48 kHz
    static constexpr std::size_t kJobs = 256;

    struct Job {
        bool resetsAnalyser = false;
        qint64 generation = 0;
        double sampleRate = 0;
        std::size_t start = 0; // in the ring
        std::size_t count = 0;
    };

    std::mutex mutex; // guards everything up to `thread`
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<float> ring = std::vector<float>(kRing);
    std::size_t ringWrite = 0;
    // Counts the samples still queued; the write position alone could not tell a full ring from an
    // empty one.
    std::size_t ringUsed = 0;
    std::array<Job, kJobs> jobs;
    std::size_t jobFirst = 0;
    std::size_t jobCount = 0;
    // True while a job runs with the mutex released; by then it has left `jobCount`, so waiting
    // for an idle queue has to look at both.
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    // The analysis thread's own state.
    std::unique_ptr<VisemeAnalyser> analyser;
    // As large as the ring, so a job of any accepted size fits.
    std::vector<float> samples = std::vector<float>(kRing);
    std::vector<VisemeAnalyser::Step> steps;

    // Caller holds `mutex`.
    void push(const Job& job) {
        // Does not check for a full queue: feed() does so beforehand, and reset() empties the
        // queue first.
        jobs[(jobFirst + jobCount) % kJobs] = job;
        ++jobCount;
        wake.notify_one();
    }
};

LipSync::LipSync(std::function<double()> clock)
    : clock(clock ? std::move(clock) : std::function<double()>(secondsSinceStart))
    , m_queue(std::make_unique<Queue>()) {
    m_queue->steps.reserve(64);
    // Started last, when all members the thread uses exist.
    m_queue->thread = std::thread([this] { runQueue(); });
}

// The flag is set under the mutex so that the thread cannot miss it between its test and its wait.
// Queued jobs are abandoned, a running one finishes, and the join keeps the members alive until
// then.
LipSync::~LipSync() {
    {
        const std::lock_guard guard(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
    m_queue->thread.join();
}

bool LipSync::monoSamples(const Platform::AudioPcmBuffer& buffer, int firstFrame, std::span<float> out) {
    using Format = Platform::AudioPcmBuffer::SampleFormat;
    // `out` decides how many frames are read: with 480 frames and firstFrame 240 it may hold up to
    // 240 samples. A refused buffer leaves `out` untouched.
    if (buffer.frames <= 0 || buffer.channelCount <= 0 || !buffer.planes ||
        buffer.format == Format::float64 || firstFrame < 0 ||
        std::size_t(firstFrame) + out.size() > std::size_t(buffer.frames))
        return false;
    const int planes = buffer.interleaved ? 1 : buffer.channelCount;
    for (int plane = 0; plane < planes; ++plane)
        if (!buffer.planes[plane])
            return false;
    std::fill(out.begin(), out.end(), 0.0f);
    for (int channel = 0; channel < buffer.channelCount; ++channel) {
        switch (buffer.format) {
        case Format::float32:
            addChannel<float>(buffer, channel, firstFrame, 1.0f, out);
            break;
        case Format::int16:
            addChannel<std::int16_t>(buffer, channel, firstFrame, 1.0f / 32768.0f, out);
            break;
        case Format::int32:
            addChannel<std::int32_t>(buffer, channel, firstFrame, 1.0f / 2147483648.0f, out);
            break;
        case Format::float64:
            return false;
        }
    }
    if (buffer.channelCount > 1) {
        // Averages the summed channels, so two channels at 1.0 give 1.0 and not 2.0.
        const float share = 1.0f / static_cast<float>(buffer.channelCount);
        for (float& sample : out)
            sample *= share;
    }
    return true;
}

void LipSync::feed(std::span<const float> samples, double sampleRate) {
    if (samples.empty())
        return;
    const double now = clock();
    qint64 noted = 0;
    {
        const std::lock_guard guard(lock);
        // At 48 kHz, quiet buffers of 960 samples add 0.02 s each, so the eighth (0.16 s) lifts
        // the mark; one louder buffer starts the count again. The buffer that lifts the mark is
        // itself analysed.
        if (cancelled) {
            // The quiet gate: an interrupted agent's audio moves nothing until it has been quiet a while.
            if (Platform::Dsp::rms(samples) < kQuietRms && sampleRate > 0)
                quietRun += static_cast<double>(samples.size()) / sampleRate;
            else
                quietRun = 0;
            if (quietRun < kQuietRunToLift && now - cancelled->since <= kLongestInterruption)
                return;
            cancelled.reset();
        }
        if (analysisFailed)
            return;
        // A reset() may slip in before the job is queued below; the job then carries the old
        // generation and analyse() discards it.
        noted = generation;
    }
    Queue& q = *m_queue;
    const std::lock_guard guard(q.mutex);
    if (q.jobCount == Queue::kJobs || samples.size() > Queue::kRing - q.ringUsed)
        return; // the analysis thread lags: this buffer goes unanalysed
    const std::size_t start = q.ringWrite;
    // Splits a buffer that passes the ring's end: 480 samples from 131000 put 72 at the end and
    // 408 at the front, and the next write starts at 408.
    const std::size_t first = std::min(samples.size(), Queue::kRing - start);
    std::memcpy(q.ring.data() + start, samples.data(), first * sizeof(float));
    std::memcpy(q.ring.data(), samples.data() + first, (samples.size() - first) * sizeof(float));
    q.ringWrite = (start + samples.size()) % Queue::kRing;
    q.ringUsed += samples.size();
    q.push({false, noted, sampleRate, start, samples.size()});
}

void LipSync::reset() {
    {
        const std::lock_guard guard(lock);
        ++generation;
        settling = true;
        latest.reset();
    }
    // Work queued so far belongs to the old generation and would publish nothing: drop it, then reset
    // the analyser once the running step is done.
    Queue& q = *m_queue;
    const std::lock_guard guard(q.mutex);
    // Zeroing the counts is sound even while a job runs, because runQueue() copies a job's samples
    // out and subtracts its count before it releases the mutex.
    q.jobCount = 0;
    q.ringUsed = 0;
    q.ringWrite = 0;
    q.push({true, 0, 0, 0, 0});
}

void LipSync::waitForAnalysis() {
    Queue& q = *m_queue;
    std::unique_lock guard(q.mutex);
    q.idle.wait(guard, [&q] { return q.jobCount == 0 && !q.busy; });
}

void LipSync::runQueue() {
    Queue& q = *m_queue;
    std::unique_lock guard(q.mutex);
    for (;;) {
        q.wake.wait(guard, [&q] { return q.stopping || q.jobCount > 0; });
        if (q.stopping)
            return;
        const Queue::Job job = q.jobs[q.jobFirst];
        q.jobFirst = (q.jobFirst + 1) % Queue::kJobs;
        --q.jobCount;
        const std::size_t first = std::min(job.count, Queue::kRing - job.start);
        // The private copy frees the ring space at once and lets the analysis run without the
        // mutex, so feed() waits for a copy at most, not for an analysis.
        std::memcpy(q.samples.data(), q.ring.data() + job.start, first * sizeof(float));
        std::memcpy(q.samples.data() + first, q.ring.data(), (job.count - first) * sizeof(float));
        q.ringUsed -= job.count;
        q.busy = true;
        guard.unlock();

        if (job.resetsAnalyser) {
            if (q.analyser)
                q.analyser->reset();
        } else {
            analyse(job.generation, job.sampleRate, std::span<const float>(q.samples.data(), job.count));
        }

        guard.lock();
        q.busy = false;
        if (q.jobCount == 0)
            q.idle.notify_all();
    }
}

void LipSync::analyse(qint64 noted, double sampleRate, std::span<const float> samples) {
    {
        const std::lock_guard guard(lock);
        if (noted != generation)
            return;
    }
    Queue& q = *m_queue;
    // An analyser serves one sample rate; a change of rate replaces it and loses its history. If
    // none can be made, `analysisFailed` stops feed() from queueing and leaves the mouth to the
    // text track.
    if (!q.analyser || q.analyser->sampleRate() != sampleRate) {
        q.analyser = VisemeAnalyser::make(sampleRate);
        if (!q.analyser) {
            const std::lock_guard guard(lock);
            analysisFailed = true;
            return;
        }
    }
    q.analyser->process(samples, q.steps);
    if (q.steps.empty())
        return;
    const bool loud = std::any_of(q.steps.begin(), q.steps.end(),
                                  [](const VisemeAnalyser::Step& s) { return s.features.db > kLoudDb; });
    const double now = clock();
    const std::lock_guard guard(lock);
    // Checked a second time because a reset() may have come during the processing, and its cleared
    // `latest` must not be filled with older audio.
    if (noted != generation)
        return;
    // Only the last step is shown, but a loud step anywhere in the buffer ends the settling.
    latest = VisemeDisplay::Latest{q.steps.back().smooth, now};
    if (loud)
        settling = false;
}

// The caller holds `lock`.
std::optional<Visemes> LipSync::displayVisemes(double now) {
    if (analysisFailed)
        return std::nullopt;
    return display.update(latest, settling || cancelled.has_value(), now);
}

// `lock` is released before `mouthLock` is taken, so audio and analysis never wait for the mouth's
// arithmetic.
std::optional<LipSync::Mouth> LipSync::mouth(float level) {
    std::optional<Visemes> v;
    {
        const double t1 = clock();
        const std::lock_guard guard(lock);
        v = displayVisemes(t1);
    }
    const double t2 = clock();
    {
        const std::lock_guard guard(lock);
        if (cancelled)
            level = 0;
    }
    const std::lock_guard guard(mouthLock);
    return mouthShape(v, level, t2);
}

// The caller holds `mouthLock`. The text track leads while there is one, and the audio corrects it
// or takes over; with neither there is no mouth.
std::optional<LipSync::Mouth> LipSync::mouthShape(const std::optional<Visemes>& v, float level, double now) {
    double dt = now - lastMouth.value_or(now);
    dt = dt > 0 ? std::min(dt, 0.1) : 0.0; // negative or not a number: 0
    lastMouth = now;

    std::optional<Visemes::Mouth> target;
    bool talking = false;
    if (const auto track = letters.shape(now, level)) {
        // How firmly the audio says the mouth is shut: rest + closed of 0.6 gives 0, 0.775 gives
        // 0.5, and 0.95 or more gives 1. Without audio it is 0 and the track stands as it is.
        const float w = v ? smoothstep01((v->rest + v->closed - 0.6f) / 0.35f) : 0.0f;
        const bool disagree = v && ((track->open > 0.35f && w > 0.5f) ||
                                    (track->open < 0.05f && (v->ah + v->ee + v->oo) * v->loudness > 0.45f));
        // Agreement pays off contradiction at twice the speed: 0.2 s of it is forgotten after 0.1
        // s. Past the limit the track is cleared, `target` stays empty, and the audio's shape is
        // used in this same call.
        disagreement = disagree ? disagreement + dt : std::max(0.0, disagreement - 2 * dt);
        if (disagreement > kDisagreementLimit) {
            const std::lock_guard trackGuard(letters.lock);
            letters.clear();
        } else {
            target = Visemes::Mouth{(1 - w) * track->open, track->wide};
            talking = true;
        }
    }
    if (!target) {
        disagreement = 0;
        if (!v)
            return std::nullopt;
        target = v->mouthShape();
        talking = v->rest < 0.5f;
    }
    // At dt = 0.015 s the mouth covers about 63 % of the way to its target. A dt of 0, as on the
    // first call, gives 1, so the mouth jumps straight there.
    const float a = dt > 0 ? float(1 - std::exp(-dt / kMouthTau)) : 1.0f;
    shownMouth.open += a * (target->open - shownMouth.open);
    shownMouth.wide += a * (target->wide - shownMouth.wide);
    return Mouth{shownMouth.open, shownMouth.wide, talking};
}
