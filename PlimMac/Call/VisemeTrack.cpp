/*
 * Turns timed letters into mouth segments and plays them against the voice. appendAlignment() gets
 * a chunk's poses from shapes() and adds its segments after the timeline so far. shape() sets
 * `anchor` when the voice is first heard; timeline time is the clock minus the anchor, so moving
 * the anchor is how a pause is skipped or held. pauseRun() finds the pause around that time and
 * shapeAt() gives the pose. clear() resets the segments and the clock marks together, so the next
 * chunk waits for a voice again.
 */
#include "PlimMac/Call/VisemeTrack.h"

#include "Platform/SystemLog/SystemLog.h"

#include <QHash>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>

namespace {

using Shape = VisemeTrack::Shape;

constexpr Shape kOtherLetter{0.3f, 0.5f};

const QHash<QString, Shape>& letterTable() {
    static const QHash<QString, Shape> table = [] {
        QHash<QString, Shape> letters;
        const std::pair<const char*, Shape> groups[] = {
            {"mbp", {0.0f, 0.45f}}, {"fv", {0.12f, 0.55f}}, {"tdnlszcx", {0.22f, 0.6f}},
            {"kghq", {0.3f, 0.5f}}, {"j", {0.25f, 0.15f}},  {"r", {0.25f, 0.25f}},
            {"wu", {0.2f, 0.0f}},   {"a", {0.85f, 0.5f}},   {"e", {0.5f, 0.75f}},
            {"iy", {0.28f, 1.0f}},  {"o", {0.55f, 0.12f}},
        };
        for (const auto& [group, shape] : groups)
            for (const char* c = group; *c; ++c)
                letters.insert(QString(QLatin1Char(*c)), shape);
        return letters;
    }();
    return table;
}

// Each pair gives two poses, one per character, so shapes() keeps one entry per character and the
// timings still match by index. "ou" moves from open ah to rounded.
const QHash<QString, std::pair<Shape, Shape>>& digraphTable() {
    static const QHash<QString, std::pair<Shape, Shape>> table = [] {
        const Shape th{0.24f, 0.5f}, sh{0.25f, 0.15f}, ph{0.12f, 0.55f}, round{0.2f, 0.0f}, back{0.3f, 0.5f},
            spread{0.28f, 1.0f}, ah{0.85f, 0.5f}, aw{0.55f, 0.12f}, eh{0.5f, 0.75f};
        return QHash<QString, std::pair<Shape, Shape>>{
            {QStringLiteral("th"), {th, th}},         {QStringLiteral("sh"), {sh, sh}},
            {QStringLiteral("ch"), {sh, sh}},         {QStringLiteral("ph"), {ph, ph}},
            {QStringLiteral("wh"), {round, round}},   {QStringLiteral("ck"), {back, back}},
            {QStringLiteral("ng"), {back, back}},     {QStringLiteral("qu"), {back, round}},
            {QStringLiteral("oo"), {round, round}},   {QStringLiteral("ee"), {spread, spread}},
            {QStringLiteral("ea"), {spread, spread}}, {QStringLiteral("ie"), {spread, spread}},
            {QStringLiteral("ou"), {ah, round}},      {QStringLiteral("ow"), {aw, round}},
            {QStringLiteral("ai"), {eh, spread}},     {QStringLiteral("ay"), {eh, spread}},
            {QStringLiteral("oi"), {aw, spread}},     {QStringLiteral("oy"), {aw, spread}},
            {QStringLiteral("au"), {aw, aw}},         {QStringLiteral("aw"), {aw, aw}},
            {QStringLiteral("ew"), {spread, round}},
        };
    }();
    return table;
}

bool isVowel(const QString& c) {
    return c.size() == 1 && QStringLiteral("aeiouy").contains(c.at(0));
}

// The text lower-cased and cut to its first user-perceived character; nothing when that is neither a
// letter nor a digit (a pause).
std::optional<QString> firstLetter(const QString& text) {
    const QString lower = text.toLower();
    if (lower.isEmpty() || !QChar::isLetterOrNumber(lower.toUcs4().value(0)))
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? lower.left(end) : lower;
}

} // namespace

std::vector<std::optional<Shape>> VisemeTrack::shapes(const QStringList& characters) {
    std::vector<std::optional<QString>> letters;
    letters.reserve(characters.size());
    for (const QString& text : characters)
        letters.push_back(firstLetter(text));

    const std::size_t n = letters.size();
    std::vector<std::optional<Shape>> result(n);
    std::size_t i = 0;
    while (i < n) {
        const auto& c = letters[i];
        const std::optional<QString> next = i + 1 < n ? letters[i + 1] : std::nullopt;
        const std::optional<QString> prev = i > 0 ? letters[i - 1] : std::nullopt;
        if (!c) {
            ++i;
            continue;
        }
        // Pairs are taken from the left and use up both letters: in "ooo" the third is looked up
        // alone. A pause is an absent entry, so no pair forms across it.
        if (next) {
            const auto digraph = digraphTable().constFind(*c + *next);
            if (digraph != digraphTable().cend()) {
                result[i] = digraph->first;
                result[i + 1] = digraph->second;
                i += 2;
                continue;
            }
        }
        // An e is silent when a pause or the list's end follows, a consonant precedes it and
        // another letter comes before that: in "make" it takes k's pose (0.3, 0.5), while in "he"
        // it keeps its own.
        const bool silentE =
            *c == QLatin1String("e") && !next && prev && !isVowel(*prev) && i >= 2 && letters[i - 2];
        // The copy matters after a digraph: in "shh" the last h takes the (0.25, 0.15) of "sh",
        // not its own (0.3, 0.5). Both rules need `prev`, so entry i - 1 exists and is filled.
        const bool doubled = prev && *c == *prev && !isVowel(*c);
        if (silentE || doubled)
            result[i] = result[i - 1];
        else
            result[i] = letterTable().value(*c, kOtherLetter);
        ++i;
    }
    return result;
}

void VisemeTrack::appendAlignment(const QStringList& characters, const QList<qint64>& startsMs,
                                  const QList<qint64>& durationsMs) {
    const qsizetype n = std::min({characters.size(), startsMs.size(), durationsMs.size()});
    if (n < 1)
        return;
    // Worked out before the lock is taken, which keeps the render thread's wait in shape() short.
    const auto chunkShapes = shapes(characters.mid(0, n));
    const std::lock_guard guard(lock);
    const double base = total;
    double latest = 0;
    qsizetype outside = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (startsMs[i] < 0 || startsMs[i] > kLongestChunkMs || durationsMs[i] > kLongestChunkMs) {
            ++outside;
            continue;
        }
        const double s = static_cast<double>(startsMs[i]) / 1000.0;
        const double d = static_cast<double>(std::max<qint64>(durationsMs[i], 0)) / 1000.0;
        if (s + d > s) {
            segments.push_back(Segment{base + s, base + s + d, chunkShapes[static_cast<std::size_t>(i)]});
            latest = std::max(latest, s + d);
        }
    }
    // Grows by the latest end among the kept letters, not by the last letter's: ends at 0.9 s and
    // then 0.7 s add 0.9, so the next chunk starts after both.
    total += latest;
    if (outside > 0)
        Platform::SystemLog::warning(
            QStringLiteral("LipSync"),
            QStringLiteral("Dropped %1 of %2 letters timed outside their audio chunk").arg(outside).arg(n));
}

void VisemeTrack::clear() {
    segments.clear();
    total = 0;
    anchor.reset();
    firstQueued.reset();
    quietSince.reset();
}

namespace {

constexpr float kHeard = 0.012f; // a level above this means the voice is heard

VisemeTrack::Shape keyShape(const VisemeTrack::Segment& s) {
    if (s.shape)
        return *s.shape;
    return s.end - s.start < 0.12 ? VisemeTrack::Shape{0.08f, 0.45f} : VisemeTrack::kRest;
}

VisemeTrack::Shape mix(VisemeTrack::Shape a, VisemeTrack::Shape b, float k) {
    return {a.open + k * (b.open - a.open), a.wide + k * (b.wide - a.wide)};
}

} // namespace

VisemeTrack::Shape VisemeTrack::shapeAt(double t) const {
    const Segment* previous = nullptr;
    const Segment* next = nullptr;
    for (const Segment& s : segments) {
        if (t >= (s.start + s.end) / 2) {
            previous = &s;
        } else {
            next = &s;
            break;
        }
    }
    if (!previous && !next)
        return kRest;
    if (!previous) {
        const double key = (next->start + next->end) / 2;
        // The fade-in weight: 0.04 s before the first key it is 0.5, which halves the opening;
        // from 0.08 s before, it is 0 and the pose is kRest.
        const float a = float(std::max(0.0, 1 - (key - t) / 0.08));
        const Shape n = keyShape(*next);
        return {a * n.open, kRest.wide + a * (n.wide - kRest.wide)};
    }
    const double from = (previous->start + previous->end) / 2;
    if (!next)
        return mix(keyShape(*previous), kRest, float(std::min(1.0, (t - from) / 0.12)));
    const double to = (next->start + next->end) / 2;
    // The weight is gentle near both keys: u = 0.25 gives 0.15625 and u = 0.5 gives 0.5, so
    // halfway from a (open 0.85) to m (open 0) the opening is 0.425.
    const float u = to - from > 0 ? float((t - from) / (to - from)) : 1.0f;
    return mix(keyShape(*previous), keyShape(*next), (3 - 2 * u) * u * u);
}

std::optional<std::pair<double, double>> VisemeTrack::pauseRun(double t) const {
    const auto at = std::find_if(segments.begin(), segments.end(),
                                 [t](const Segment& s) { return s.start <= t && t < s.end; });
    if (at == segments.end() || at->shape)
        return std::nullopt;
    // Widens both ways over neighbouring pauses, so short ones can add up to a long one: 1.00–1.15
    // and 1.16–1.30 give 0.30 s, past the 0.25 s shape() asks for, though neither is alone.
    auto first = at, last = at;
    while (first != segments.begin() && !std::prev(first)->shape &&
           first->start - std::prev(first)->end < 0.02)
        --first;
    while (std::next(last) != segments.end() && !std::next(last)->shape &&
           std::next(last)->start - last->end < 0.02)
        ++last;
    return std::pair{first->start, last->end};
}

std::optional<VisemeTrack::Shape> VisemeTrack::shape(double now, float level) {
    const std::lock_guard guard(lock);
    if (segments.empty())
        return std::nullopt;
    const bool heard = level > kHeard;
    if (!anchor) {
        if (heard) {
            const auto spoken = std::find_if(segments.begin(), segments.end(),
                                             [](const Segment& s) { return s.shape.has_value(); });
            // Pauses ahead of the first letter are jumped over, since the voice is already
            // sounding: with that letter at 0.3 s and `now` at 50.0, the anchor becomes 49.7.
            const double first = spoken != segments.end() ? spoken->start : 0.0;
            anchor = now - first;
            quietSince.reset();
            return shapeAt(first);
        }
        if (!firstQueued)
            firstQueued = now;
        else if (now - *firstQueued > 4)
            clear();
        return std::nullopt;
    }
    const double t = now - *anchor;
    // For one second past its end the track shows nothing but is kept, so a chunk arriving then
    // extends the same timeline under the same anchor.
    if (t >= total) {
        if (t > total + 1)
            clear();
        return std::nullopt;
    }
    if (const auto run = pauseRun(t); run && run->second - run->first >= 0.25) {
        const auto [start, end] = *run;
        // In a pause from 2.0 to 3.0 s, a voice heard at 2.3 moves the timeline to 3.0. The
        // margins ignore the tail of the last sound in the first 0.06 s and let the final 0.05 s
        // run out. In silence, each request past 2.98 puts the timeline back to 2.98.
        if (heard && t - start > 0.06 && t < end - 0.05)
            anchor = now - end; // the voice came back early: skip the rest of the pause
        else if (!heard && t > end - 0.02)
            anchor = now - (end - 0.02); // hold just before the pause ends until the voice returns
        // Silence is expected in a long pause, so it does not count toward the 0.9 s limit below.
        // The pose is read through the anchor because `t` is out of date once it moves.
        quietSince.reset();
        return shapeAt(now - *anchor);
    }
    if (heard) {
        quietSince.reset();
        return shapeAt(t);
    }
    // The timeline runs on through short quiet spells; a heard level resets the mark, so only
    // unbroken quiet empties the track.
    if (!quietSince) {
        quietSince = now;
        return shapeAt(t);
    }
    if (now - *quietSince > 0.9) {
        clear();
        return std::nullopt;
    }
    return shapeAt(t);
}
