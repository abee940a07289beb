/*
 * Decodes a rig file held in memory: a fixed 9-byte start, a JSON header that gives names and
 * counts, then packed arrays with no markers between them. read() checks the start, lets
 * decodeHeader() turn the JSON into plain structs, and walks the arrays with one Cursor, so the
 * reads must keep the order points, clips, extras. Trouble in the header, points or bones, or a
 * missing idle clip or Hips bone, fails the whole file, while an unusable clip or extra is left
 * out on its own.
 */
#include "PlimMac/Character/RigFile.h"

#include "PlimMac/Shared/JsonFields.h"

#include <cstring>
#include <limits>

namespace RigFile {

namespace {

using json = nlohmann::json;
using namespace JsonFields;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// a × b for counts; an overflowing (or any huge) product saturates, which a read then cuts to what
// the file holds.
std::int64_t times(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // A negative count becomes zero, so it reads nothing.
    if (a <= 0 || b <= 0)
        return 0;
    return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

// Copies the bytes because the position may be unaligned: the header length starts at byte 5.
std::uint32_t u32At(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // little-endian, as the host
}

// One read position over the file's bytes. Each read takes the requested number of bytes or what
// remains, whichever is less, and moves past what it took.
class Cursor {
public:
    // Keeps a reference, so the bytes must outlive the cursor. `at` must not lie past their end,
    // or the clamp in raw() would get an upper bound below its lower one.
    Cursor(const QByteArray& bytes, std::int64_t at)
        : m_bytes(bytes)
        , m_at(at) {}

    // A short read is not reported; callers compare the size they got with the size they asked
    // for. With 10 bytes left, a request for 4 floats takes all 10 and floats() returns 2 values.
    QByteArray raw(std::int64_t count) {
        const std::int64_t remaining = m_bytes.size() - m_at;
        const std::int64_t n = std::clamp<std::int64_t>(count, 0, remaining);
        QByteArray out = m_bytes.mid(qsizetype(m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    // Up to `count` floats; a trailing partial value is dropped.
    std::vector<float> floats(std::int64_t count) {
        const QByteArray b = raw(times(count, 4));
        std::vector<float> out(std::size_t(b.size() / 4));
        if (!out.empty())
            std::memcpy(out.data(), b.constData(), out.size() * 4);
        return out;
    }
    std::vector<std::uint8_t> bytes(std::int64_t count) {
        const QByteArray b = raw(count);
        return {reinterpret_cast<const std::uint8_t*>(b.constData()),
                reinterpret_cast<const std::uint8_t*>(b.constData()) + b.size()};
    }

private:
    const QByteArray& m_bytes;
    std::int64_t m_at;
};

// Leftover values that do not fill a triple are dropped: 7 floats give 2 triples.
std::vector<Float3> triples(const std::vector<float>& f) {
    std::vector<Float3> out(f.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    return out;
}

// The arrays come here at whatever length the JSON has; read() checks for 3, 4 and 16 values
// before using them.
struct BoneHeader {
    QString name;
    std::int64_t parent = 0;
    std::vector<float> translation, rotation, inverseBind;
};
// `speed` stays 0 when the header leaves it out.
struct ClipHeader {
    QString name;
    std::int64_t frames = 0;
    float fps = 0;
    bool loops = false;
    float speed = 0;
};
struct ExtraHeader {
    QString name;
    std::int64_t points = 0, triangles = 0;
    double roughness = 0;
};
struct Header {
    std::int64_t points = 0;
    std::vector<float> root;
    float lift = 0;
    std::vector<BoneHeader> bones;
    std::vector<ClipHeader> clips;
    std::vector<ExtraHeader> extras;
};

// Checks the shape of the JSON only; counts and array lengths are left to read(), which also
// catches the DecodeError. Lift, speed and extras are the optional fields.
Header decodeHeader(const json& doc) {
    object(doc);
    Header h;
    h.points = toInteger(required(doc, "points"));
    h.root = toFloats(required(doc, "root"));
    if (const json* lift = optional(doc, "lift"))
        h.lift = toFloat(*lift);
    for (const json& b : array(required(doc, "bones"))) {
        object(b);
        h.bones.push_back({toString(required(b, "name")), toInteger(required(b, "parent")),
                           toFloats(required(b, "translation")), toFloats(required(b, "rotation")),
                           toFloats(required(b, "inverseBind"))});
    }
    for (const json& c : array(required(doc, "clips"))) {
        object(c);
        ClipHeader clip{toString(required(c, "name")), toInteger(required(c, "frames")),
                        toFloat(required(c, "fps")), toBool(required(c, "loops")), 0};
        if (const json* speed = optional(c, "speed"))
            clip.speed = toFloat(*speed);
        h.clips.push_back(clip);
    }
    if (const json* extras = optional(doc, "extras"))
        for (const json& e : array(*extras)) {
            object(e);
            h.extras.push_back({toString(required(e, "name")), toInteger(required(e, "points")),
                                toInteger(required(e, "triangles")), toDouble(required(e, "roughness"))});
        }
    return h;
}

ReadResult fail(const char* why) {
    return {std::nullopt, QString::fromLatin1(why)};
}

} // namespace

ReadResult read(const QByteArray& bytes) {
    // Ten bytes are the 9 fixed ones (4 magic, 1 version, 4 length) and at least one of header.
    // The size is tested first, so the comparisons after it stay inside the data.
    if (bytes.size() < 10 || std::memcmp(bytes.constData(), kMagic, 4) != 0 ||
        std::uint8_t(bytes[4]) != kVersion)
        return fail("not a version 1 rig file");
    // Held in 64 bits, so adding 9 to the largest 32-bit length cannot wrap and slip past the
    // check below.
    const std::int64_t headerLength = u32At(bytes.constData() + 5);
    if (bytes.size() < 9 + headerLength)
        return fail("header runs past the end of the file");
    Header h;
    try {
        const char* text = bytes.constData() + 9;
        // The last argument turns parse exceptions off; bad JSON comes back as a discarded value
        // instead.
        const json doc = json::parse(text, text + headerLength, nullptr, false);
        if (doc.is_discarded())
            return fail("header is not JSON");
        h = decodeHeader(doc);
    } catch (const DecodeError&) {
        return fail("header does not decode");
    }
    if (h.bones.empty())
        return fail("no bones");
    // The count is narrowed to int further down, so it must fit one.
    if (h.points <= 0 || h.points > std::numeric_limits<int>::max())
        return fail("no rig points");

    Contents c;
    Cursor at(bytes, 9 + headerLength);
    c.points = int(h.points);
    // Positions, bone numbers and weights follow one another: 100 points take 1200 + 400 + 400
    // bytes. The bone numbers need no check of their own, because full weights after them prove
    // that they were complete.
    c.pointPositions = triples(at.floats(times(3, h.points)));
    c.pointBones = at.bytes(times(4, h.points));
    c.pointWeights = at.bytes(times(4, h.points));
    if (std::int64_t(c.pointPositions.size()) < h.points ||
        std::int64_t(c.pointWeights.size()) < times(4, h.points))
        return fail("rig point arrays cut short");
    if (h.root.size() != 16)
        return fail("root is not a 4 × 4 matrix");
    c.root = Float4x4::fromColumns(h.root.data());
    c.lift = h.lift;
    const auto boneCount = std::int64_t(h.bones.size());
    for (const BoneHeader& b : h.bones) {
        if (b.inverseBind.size() != 16 || b.translation.size() != 3 || b.rotation.size() != 4)
            return fail("bone arrays of the wrong size");
        if (b.parent >= boneCount)
            return fail("bone parent past the last bone");
        c.bones.push_back({b.name,
                           b.parent,
                           {b.translation[0], b.translation[1], b.translation[2]},
                           {b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]},
                           Float4x4::fromColumns(b.inverseBind.data())});
    }

    for (const ClipHeader& ch : h.clips) {
        // Read before the clip is judged, so a rejected clip still moves the cursor past its data
        // and the next one starts at the right place. With 20 bones and 30 frames that is 9600
        // bytes of rotations and 360 of hips.
        const std::vector<float> rotations = at.floats(times(times(4, boneCount), ch.frames));
        const std::vector<float> hips = at.floats(times(3, ch.frames));
        // The negated comparison also turns away a rate that is not a number. A saturated product
        // cannot equal a real size, so absurd counts fail here too.
        if (ch.frames < 1 || !(ch.fps > 0) ||
            std::int64_t(rotations.size()) != times(times(4, boneCount), ch.frames) ||
            std::int64_t(hips.size()) != times(3, ch.frames))
            continue;
        Clip clip{int(ch.frames), ch.fps, ch.loops, ch.speed, {}, triples(hips)};
        clip.rotations.resize(rotations.size() / 4);
        for (std::size_t i = 0; i < clip.rotations.size(); ++i)
            clip.rotations[i] = {rotations[4 * i], rotations[4 * i + 1], rotations[4 * i + 2],
                                 rotations[4 * i + 3]};
        c.clips[ch.name] = std::move(clip);
    }
    // Goes over the headers again so that the names keep the file's order and rejected clips are
    // left out.
    for (const ClipHeader& ch : h.clips)
        if (c.clips.count(ch.name))
            c.clipNames.push_back(ch.name);
    // Asked after loading, so an idle clip that was rejected above fails the file just as a
    // missing one does.
    if (!c.clips.count(QStringLiteral("idle")))
        return fail("no idle clip");
    if (std::none_of(c.bones.begin(), c.bones.end(),
                     [](const Bone& b) { return b.name == QLatin1String("Hips"); }))
        return fail("no Hips bone");

    for (const ExtraHeader& eh : h.extras) {
        // A negative count takes no bytes at all; the next extra is read from the same position.
        if (eh.points < 0 || eh.triangles < 0)
            continue;
        Extra e;
        e.name = eh.name;
        e.roughness = eh.roughness;
        // As with clips, all six arrays are taken before any check, to keep later extras aligned.
        // Each triangle is three 4-byte point numbers, hence 12 bytes.
        const std::vector<float> positions = at.floats(times(3, eh.points));
        const std::vector<float> normals = at.floats(times(3, eh.points));
        const std::vector<float> colors = at.floats(times(3, eh.points));
        e.boneIndices = at.bytes(times(4, eh.points));
        e.boneWeights = at.bytes(times(4, eh.points));
        e.triangleData = at.raw(times(12, eh.triangles));
        const std::int64_t n3 = times(3, eh.points);
        if (std::int64_t(positions.size()) != n3 || std::int64_t(normals.size()) != n3 ||
            std::int64_t(e.boneWeights.size()) != times(4, eh.points) ||
            std::int64_t(e.triangleData.size()) != times(12, eh.triangles) ||
            std::int64_t(colors.size()) != n3)
            continue;
        bool inside = true;
        // Every corner must name a point of this extra: with 5 points the highest valid number is
        // 4, and with none any triangle rejects the extra.
        for (qsizetype i = 0; i + 4 <= e.triangleData.size() && inside; i += 4)
            inside = u32At(e.triangleData.constData() + i) < std::uint64_t(eh.points);
        if (!inside)
            continue;
        e.points = int(eh.points);
        e.triangles = int(eh.triangles);
        e.positions = triples(positions);
        e.normals = triples(normals);
        e.colors = triples(colors);
        c.extras.push_back(std::move(e));
    }
    return {std::move(c), {}};
}

} // namespace RigFile
