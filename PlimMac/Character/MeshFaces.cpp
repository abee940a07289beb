/*
 * Turns packed index and vertex buffers into faces, float arrays and triangle lists, and finds
 * where a segment first meets such a list. Indices go through faces() and positions through
 * vertices(), which asks fits() before it touches a byte; triangles() joins the two for a node
 * tree. The resulting list can go straight to rayHitsTriangle(), or into a RayIndex, whose
 * constructor sorts it into grids once so that later queries along an axis read a single cell.
 */
#include "PlimMac/Character/MeshFaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace MeshFaces {

using namespace Platform::Scene;

namespace {

// Entries one point takes up in the index data. Interleaved data with 3 channels gives 3, so a
// triangle spans 9 entries; other layouts, or a count below 2, give 1.
int channelsOf(const GeometryElement& e) {
    return e.interleavedIndicesChannels ? (e.indicesChannelCount >= 2 ? e.indicesChannelCount : 1) : 1;
}

// Copies the bytes because a component's offset need not be a multiple of its size. The caller has
// already checked the bounds.
float readFloat(const QByteArray& data, qsizetype at, bool wide) {
    if (wide) {
        double d;
        std::memcpy(&d, data.constData() + at, 8);
        return static_cast<float>(d);
    }
    float f;
    std::memcpy(&f, data.constData() + at, 4);
    return f;
}

// Tests where the last vector ends; it needs its components but no full stride after them. Offset
// 12, stride 32, 10 vectors and 3 floats end at 12 + 9 × 32 + 12 = 312 bytes. Zero vectors fit, a
// negative count does not.
bool fits(const GeometrySource& s, int components) {
    if (s.vectorCount <= 0)
        return s.vectorCount == 0;
    if (s.dataOffset < 0 || s.dataStride < 0 || components < 0)
        return false;
    const qint64 width = s.bytesPerComponent == 8 ? 8 : 4;
    const qint64 last = qint64(s.dataOffset) + qint64(s.vectorCount - 1) * s.dataStride + components * width;
    return last <= s.data.size();
}

} // namespace

std::vector<Face> faces(const GeometryElement& element) {
    std::vector<Face> out;
    const int width = element.bytesPerIndex;
    if (width != 2 && width != 4)
        return out;
    const qsizetype channels = channelsOf(element);
    const bool triangles = element.primitiveType == PrimitiveType::triangles;
    if (!triangles && element.primitiveType != PrimitiveType::polygon)
        return out;
    const qsizetype usable = element.data.size() / width;
    auto entry = [&](qsizetype e) { return static_cast<qsizetype>(element.entry(e)); };
    // Polygon data opens with one point count per face, and the indices follow. Counts 4 and 3
    // with one channel put the first face at entries [2, 6) and the second at [6, 9).
    qsizetype cursor = triangles ? 0 : element.primitiveCount;
    for (qsizetype p = 0; p < element.primitiveCount; ++p) {
        qsizetype n = 3;
        if (!triangles) {
            if (p >= usable)
                break;
            n = entry(p);
            // A count below 3 ends the reading; the faces found so far are kept.
            if (n < 3)
                break;
        }
        const qsizetype end = cursor + n * channels;
        if (end > usable || end < cursor)
            break;
        Face face;
        face.points.reserve(std::size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            face.points.push_back(static_cast<int>(entry(cursor + i * channels)));
        face.entriesBegin = cursor;
        face.entriesEnd = end;
        out.push_back(std::move(face));
        cursor = end;
    }
    return out;
}

// Reaches the channels that Face::points leaves out. With 3 channels, a face starting at entry 9,
// point 2 and channel 1 read entry 9 + 2 × 3 + 1 = 16.
int index(const GeometryElement& element, qsizetype entry, int point, int channel) {
    const int channels = channelsOf(element);
    channel = std::clamp(channel, 0, channels - 1);
    return static_cast<int>(element.entry(entry + qsizetype(point) * channels + channel));
}

std::vector<std::vector<float>> vectors(const GeometrySource& source) {
    std::vector<std::vector<float>> out;
    const int components = std::max(source.componentsPerVector, 0);
    if (!fits(source, components))
        return out;
    const bool wide = source.bytesPerComponent == 8;
    out.resize(std::size_t(source.vectorCount));
    for (int i = 0; i < source.vectorCount; ++i) {
        auto& v = out[std::size_t(i)];
        v.resize(std::size_t(components));
        const qsizetype base = qsizetype(source.dataOffset) + qsizetype(i) * source.dataStride;
        for (int c = 0; c < components; ++c)
            v[std::size_t(c)] = readFloat(source.data, base + qsizetype(c) * (wide ? 8 : 4), wide);
    }
    return out;
}

std::vector<Float3> vertices(const GeometrySource& source) {
    std::vector<Float3> out;
    // Asks for room for three components whatever componentsPerVector says, because the loop below
    // reads three.
    if (!fits(source, 3))
        return out;
    const bool wide = source.bytesPerComponent == 8;
    out.resize(std::size_t(source.vectorCount));
    for (int i = 0; i < source.vectorCount; ++i) {
        const qsizetype base = qsizetype(source.dataOffset) + qsizetype(i) * source.dataStride;
        for (int c = 0; c < 3; ++c)
            out[std::size_t(i)][c] = readFloat(source.data, base + qsizetype(c) * (wide ? 8 : 4), wide);
    }
    return out;
}

std::vector<Float3> triangles(const Node& root, std::span<const Node* const> leaveOut) {
    std::vector<Float3> out;
    const Float4x4 toRoot = root.worldTransform().inverse();
    for (const auto& child : root.children()) {
        std::as_const(*child).enumerate([&](const Node& node) {
            if (std::find(leaveOut.begin(), leaveOut.end(), &node) != leaveOut.end())
                return false;
            if (!node.geometry)
                return true;
            const GeometrySource* source = node.geometry->source(Semantic::vertex);
            if (!source)
                return true;
            // Goes from node space to world space, then into root's space, so the list does not
            // depend on where root itself stands.
            const Float4x4 m = toRoot * node.worldTransform();
            std::vector<Float3> positions = vertices(*source);
            for (Float3& p : positions)
                p = transformPoint(m, p);
            const std::size_t count = positions.size();
            for (const GeometryElement& element : node.geometry->elements()) {
                for (const Face& face : faces(element)) {
                    // One bad index drops the whole face, since the fan below looks up its points
                    // without a further check.
                    bool inside = true;
                    for (int p : face.points)
                        inside = inside && p >= 0 && std::size_t(p) < count;
                    if (!inside)
                        continue;
                    // A face of n points gives n - 2 triangles: points 0, 1, 2, 3 become (0, 1, 2)
                    // and (0, 2, 3).
                    for (std::size_t k = 0; k + 2 < face.points.size(); ++k) {
                        out.push_back(positions[std::size_t(face.points[0])]);
                        out.push_back(positions[std::size_t(face.points[k + 1])]);
                        out.push_back(positions[std::size_t(face.points[k + 2])]);
                    }
                }
            }
            return true;
        });
    }
    out.resize(out.size() - out.size() % 3);
    return out;
}

std::optional<Float3> rayHitsTriangle(std::span<const Float3> list, Float3 start, Float3 end) {
    const Float3 d = end - start;
    // Hits are fractions of the way from start to end, so 2 lies past the segment and means no hit
    // yet. For a segment 10 long, a smallest fraction of 0.3 gives the point 3 from the start.
    float best = 2;
    for (std::size_t i = 0; i + 2 < list.size(); i += 3) {
        if (const auto t = segmentHitsTriangle(start, d, list[i], list[i + 1], list[i + 2]))
            best = std::min(best, *t);
    }
    if (best <= 1)
        return start + d * best;
    return std::nullopt;
}

RayIndex::RayIndex(std::vector<Float3> triangles)
    : m_triangles(std::move(triangles)) {
    // Drops an incomplete last triangle: 8 points become 6. The grids number triangles by their
    // place in this trimmed list.
    m_triangles.resize(m_triangles.size() - m_triangles.size() % 3);
    const std::size_t count = m_triangles.size() / 3;
    for (int axis = 0; axis < 3; ++axis) {
        Grid& g = m_grids[axis];
        // The two axes the grid spans, in cyclic order: axis 0 uses 1 and 2, axis 1 uses 2 and 0.
        // hit() must pick them the same way.
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        float low[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
        float high[2] = {-low[0], -low[1]};
        for (const Float3& p : m_triangles) {
            low[0] = std::min(low[0], p[a]);
            high[0] = std::max(high[0], p[a]);
            low[1] = std::min(low[1], p[b]);
            high[1] = std::max(high[1], p[b]);
        }
        for (int k = 0; k < 2; ++k) {
            g.low[k] = count ? low[k] : 0;
            // A flat extent, or an empty list, takes step 1 so that cell() never divides by zero.
            g.step[k] = count && high[k] > low[k] ? (high[k] - low[k]) / kCells : 1;
        }
        // Two passes: count each cell's triangles, then place them.
        g.start.assign(kCells * kCells + 1, 0);
        // Visits each cell the triangle's box touches. Both passes must visit the same cells, or
        // the second would write outside the room the first one counted.
        auto cover = [&](std::size_t t, auto&& visit) {
            const Float3* v = &m_triangles[t * 3];
            // A little beyond the box, for hits that rounding puts on its very edge.
            constexpr float pad = 1e-5f;
            const int a0 = cell(g, 0, std::min({v[0][a], v[1][a], v[2][a]}) - pad);
            const int a1 = cell(g, 0, std::max({v[0][a], v[1][a], v[2][a]}) + pad);
            const int b0 = cell(g, 1, std::min({v[0][b], v[1][b], v[2][b]}) - pad);
            const int b1 = cell(g, 1, std::max({v[0][b], v[1][b], v[2][b]}) + pad);
            for (int i = a0; i <= a1; ++i)
                for (int j = b0; j <= b1; ++j)
                    visit(i * kCells + j);
        };
        // Counts go one place to the right, so the running sum below turns them into starts. Cells
        // with 2, 0 and 3 triangles give 0, 2, 2, 5, and the third cell owns items [2, 5).
        for (std::size_t t = 0; t < count; ++t)
            cover(t, [&](int c) { ++g.start[std::size_t(c) + 1]; });
        for (std::size_t c = 1; c < g.start.size(); ++c)
            g.start[c] += g.start[c - 1];
        g.items.resize(g.start.back());
        // Each cell's next free place. It is a copy, because `start` must keep its values for
        // hit().
        std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
        for (std::size_t t = 0; t < count; ++t)
            cover(t, [&](int c) { g.items[fill[std::size_t(c)]++] = std::uint32_t(t); });
    }
}

// The clamp puts a value on the upper edge, which computes to 64, into cell 63, and sends values
// outside the grid to a border cell.
int RayIndex::cell(const Grid& g, int k, float v) const {
    return std::clamp(int(std::floor((v - g.low[k]) / g.step[k])), 0, kCells - 1);
}

std::optional<Float3> RayIndex::hit(Float3 start, Float3 end) const {
    const Float3 d = end - start;
    // Only a segment that changes along exactly one axis stays within one cell. A slanted one, or
    // one of zero length, goes through the whole list.
    const int moving = (d.x != 0) + (d.y != 0) + (d.z != 0);
    if (moving != 1)
        return rayHitsTriangle(m_triangles, start, end);
    const int axis = d.x != 0 ? 0 : (d.y != 0 ? 1 : 2);
    const Grid& g = m_grids[axis];
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    // Must match the numbering used when the grid was filled: cells 2 and 5 give 2 × 64 + 5 = 133.
    const int c = cell(g, 0, start[a]) * kCells + cell(g, 1, start[b]);
    float best = 2;
    for (std::uint32_t i = g.start[std::size_t(c)]; i < g.start[std::size_t(c) + 1]; ++i) {
        const Float3* v = &m_triangles[std::size_t(g.items[i]) * 3];
        if (const auto t = segmentHitsTriangle(start, d, v[0], v[1], v[2]))
            best = std::min(best, *t);
    }
    if (best <= 1)
        return start + d * best;
    return std::nullopt;
}

} // namespace MeshFaces
