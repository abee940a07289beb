/*
 * Finds the arm by flooding the welded mesh outward from the outermost low vertex, lowering a
 * horizontal cut until that connected part keeps clear of the body's middle. The arm's long axis
 * is then divided into slices counted from the fingertip, and the slices' radii and texture
 * colours locate first the palm and then the wrist. From the wrist come the frame and the section
 * size, and the faces up to a set distance above it are copied. Each step relies on the results of
 * the ones before, and a step that finds nothing usable ends the whole search with an empty
 * result.
 */
#include "PlimMac/Character/ArmCut.h"

#include "PlimMac/Character/MeshFaces.h"
#include "PlimMac/Character/Wearable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

using namespace Platform::Scene;

namespace {

// Slices are numbered 0 to 40, so arrays with one entry per slice hold kLastSlice + 1 entries.
constexpr int kLastSlice = 40;

// One polygon of the body. `points` index the vertex source, while `entry` and `element` lead back
// to the raw indices, where the same corner's normal and texture coordinate numbers are looked up.
struct BodyFace {
    std::vector<int> points;
    qsizetype entry = 0; // the face's first raw index entry in its element
    std::size_t element = 0;
};

// A 3 × 3 matrix in doubles, rows first.
using Matrix3 = std::array<std::array<double, 3>, 3>;

Float3 times(const Matrix3& m, Float3 v) {
    auto row = [&](int r) { return float(m[r][0] * v.x + m[r][1] * v.y + m[r][2] * v.z); };
    return {row(0), row(1), row(2)};
}

double determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Taking the row and column numbers cyclically builds the cofactor signs into the products, and
// swapping i and j gives the transpose. For i = 0, j = 1 the entry is (m21·m02 − m22·m01) / det.
// The caller must rule out a determinant near zero first.
Matrix3 inverse(const Matrix3& m, double det) {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

// Power iteration from a fixed start: the direction a symmetric matrix stretches most.
Float3 dominant(const Matrix3& m) {
    Float3 x = normalize(Float3{0.31f, 0.52f, 0.79f});
    for (int step = 0; step < 60; ++step) {
        const Float3 w = times(m, x);
        const float len = length(w);
        // A zero matrix, as from a single point, stops here and leaves the start direction as the
        // answer. Written as a negation, the test also stops on NaN.
        if (!(len >= 1e-20f))
            break;
        x = w / len;
    }
    return x;
}

// Union-find with path compression (no ranks).
struct Sets {
    // A root is an entry that holds its own index, so at the start every index is a set of its
    // own.
    std::vector<int> up;
    explicit Sets(std::size_t n)
        : up(n) {
        for (std::size_t i = 0; i < n; ++i)
            up[i] = int(i);
    }
    int find(int i) {
        int root = i;
        while (up[std::size_t(root)] != root)
            root = up[std::size_t(root)];
        // The second walk points every entry on the path straight at the root, which keeps later
        // lookups short. `next` must be read before the entry is overwritten.
        while (up[std::size_t(i)] != root) {
            const int next = up[std::size_t(i)];
            up[std::size_t(i)] = root;
            i = next;
        }
        return root;
    }
    void join(int a, int b) {
        const int ra = find(a), rb = find(b);
        if (ra != rb)
            up[std::size_t(rb)] = ra;
    }
};

// The whole part of x, capped at the last slice (32-bit floats, as the slice bounds are defined).
int sliceBound(float x) {
    return std::min(int(std::floor(x)), kLastSlice);
}

Float3 centroid(std::span<const Float3> points) {
    Float3 sum;
    for (const Float3& p : points)
        sum += p;
    return points.empty() ? Float3{} : sum / float(points.size());
}

// Scales a colour to length 1 so that lit and shaded skin compare alike. The floor of 0.001 keeps
// black from dividing by zero.
Float3 normalizedColour(Float3 c) {
    return c / std::max(length(c), 0.001f);
}

} // namespace

// The scatter matrix is summed in doubles because its determinant is a product of three small
// numbers. The signs of both axes carry no meaning, so callers that need a direction must orient
// the result themselves.
ArmCut::Axes ArmCut::principalAxis(std::span<const Float3> points) {
    Axes axes;
    axes.centroid = centroid(points);
    Matrix3 scatter{};
    for (const Float3& p : points) {
        const Float3 d = p - axes.centroid;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scatter[r][c] += double(d[r]) * double(d[c]);
    }
    axes.principal = dominant(scatter);
    const double det = determinant(scatter);
    // The inverse has the same axes with reciprocal stretches, so its strongest direction is the
    // cloud's thinnest. A flat cloud has no inverse; then a horizontal direction at right angles
    // to the principal axis stands in.
    if (std::abs(det) > 1e-30)
        axes.normal = dominant(inverse(scatter, det));
    else
        axes.normal = normalize(Float3{axes.principal.y, -axes.principal.x, 0});
    return axes;
}

std::optional<ArmCut> ArmCut::make(const Node& model, float centreX, float chinZ) {
    // 1. The body mesh: the first geometry with more than 1000 vertices.
    const Node* bodyNode = nullptr;
    model.enumerate([&](const Node& n) {
        if (bodyNode)
            return false;
        if (n.geometry) {
            const GeometrySource* source = n.geometry->source(Semantic::vertex);
            if (source && source->vectorCount > 1000)
                bodyNode = &n;
        }
        return !bodyNode;
    });
    if (!bodyNode)
        return std::nullopt;
    const Geometry& body = *bodyNode->geometry;
    const std::vector<Float3> raw = MeshFaces::vertices(*body.source(Semantic::vertex));
    // Leads from the body node's own space through the world into the model's space, where heights
    // and the centre line are given.
    const Float4x4 toModel = model.worldTransform().inverse() * bodyNode->worldTransform();
    std::vector<Float3> P(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        P[i] = transformPoint(toModel, raw[i]);
    const std::size_t count = P.size();
    std::vector<BodyFace> faces;
    for (std::size_t e = 0; e < body.elements().size(); ++e)
        for (MeshFaces::Face& f : MeshFaces::faces(body.elements()[e])) {
            // Faces with an index outside the vertex list are dropped here, so the later steps can
            // index P, W and raw by face points without checking.
            if (std::all_of(f.points.begin(), f.points.end(),
                            [&](int p) { return p >= 0 && std::size_t(p) < count; }))
                faces.push_back({std::move(f.points), f.entriesBegin, e});
        }
    if (faces.empty())
        return std::nullopt;

    // 2. Weld: every vertex maps to the first one at the same place (to 1/20000 of a unit).
    std::vector<int> W(count);
    {
        // A mesh repeats a vertex wherever its normal or texture coordinate differs, and without
        // the weld such seams would split the arm into loose parts. emplace keeps the first entry
        // for a key, so W[i] == i marks the one vertex that stands for its place.
        std::map<std::tuple<long, long, long>, int> first;
        for (std::size_t i = 0; i < count; ++i) {
            const auto key = std::make_tuple(std::lround(P[i].x * 20000.0f), std::lround(P[i].y * 20000.0f),
                                             std::lround(P[i].z * 20000.0f));
            W[i] = first.emplace(key, int(i)).first->second;
        }
    }

    // 3. The low region and the hand tip: the outermost vertex (toward +x) below it.
    float zmin = std::numeric_limits<float>::max();
    for (const Float3& p : P)
        zmin = std::min(zmin, p.z);
    // H is the height from the lowest vertex to the chin. With zmin = 0 and chinZ = 1.5, the low
    // region ends at 0.675 and the first cut lies at 1.35.
    const float H = chinZ - zmin;
    const float low = zmin + 0.45f * H;
    int tip = -1;
    for (std::size_t i = 0; i < count; ++i)
        if (P[i].z < low && (tip < 0 || P[i].x > P[std::size_t(tip)].x))
            tip = int(i);
    if (tip < 0)
        return std::nullopt;
    const float reach = P[std::size_t(tip)].x - centreX;
    // The reach scales the limit toward the middle below, so it must be clearly positive. The
    // negated test also refuses NaN.
    if (!(reach > 0.08f))
        return std::nullopt;

    // 4. Lower the cut until the part below it that holds the hand no longer reaches toward the body's
    // middle: then it is the arm, free of the torso.
    float cut = chinZ - 0.1f * H;
    // The cut must stay above the low region, because the tip was chosen from below that height
    // and has to remain under the cut. This also refuses a chin at or below the lowest vertex.
    if (!(cut > low))
        return std::nullopt;
    // With the centre at 0 and a reach of 0.5, the whole connected part must lie beyond x = 0.15.
    const float xLimit = centreX + 0.3f * reach;
    std::vector<int> arm;
    for (;;) {
        // Joined sets cannot be taken apart, so each lower cut starts again from single vertices.
        // Only faces wholly below the cut connect their corners.
        Sets sets(count);
        for (const BodyFace& f : faces) {
            if (!std::all_of(f.points.begin(), f.points.end(),
                             [&](int p) { return P[std::size_t(p)].z < cut; }))
                continue;
            const int first = W[std::size_t(f.points[0])];
            for (std::size_t k = 1; k < f.points.size(); ++k)
                sets.join(first, W[std::size_t(f.points[k])]);
        }
        const int hand = sets.find(W[std::size_t(tip)]);
        arm.clear();
        float smallestX = std::numeric_limits<float>::max();
        // Only the vertices that stand for their welded place are collected, so `arm` has no
        // duplicates and its size counts places, not raw vertices.
        for (std::size_t i = 0; i < count; ++i)
            if (W[i] == int(i) && P[i].z < cut && sets.find(int(i)) == hand) {
                arm.push_back(int(i));
                smallestX = std::min(smallestX, P[i].x);
            }
        if (smallestX > xLimit)
            break;
        // The torso still hangs on to the hand, so the cut drops by 0.02 and the flood is
        // repeated. Reaching the low region means the two never part.
        cut -= 0.02f;
        if (!(cut > low))
            return std::nullopt;
    }
    if (arm.size() <= 300)
        return std::nullopt;
    std::vector<char> inArm(count, 0);
    // The flags are set only for welded representatives, so a face point must go through W before
    // it is looked up.
    for (int i : arm)
        inArm[std::size_t(i)] = 1;
    auto faceInArm = [&](const BodyFace& f) {
        return std::all_of(f.points.begin(), f.points.end(),
                           [&](int p) { return inArm[std::size_t(W[std::size_t(p)])]; });
    };

    // 6. The arm's axis, pointing down toward the hand, and its length.
    std::vector<Float3> armPoints;
    armPoints.reserve(arm.size());
    for (int i : arm)
        armPoints.push_back(P[std::size_t(i)]);
    const Axes armAxes = principalAxis(armPoints);
    const Float3 cA = armAxes.centroid;
    // The principal axis may come out either way round. Turning it downward makes t grow toward
    // the hand, so tmax lies at the fingertips and tmin at the top of the cut.
    const Float3 a = armAxes.principal.z >= 0 ? -armAxes.principal : armAxes.principal;
    float tmax = -std::numeric_limits<float>::max(), tmin = std::numeric_limits<float>::max();
    for (const Float3& p : armPoints) {
        const float t = dot(p - cA, a);
        tmax = std::max(tmax, t);
        tmin = std::min(tmin, t);
    }
    const float L = tmax - tmin;
    if (!(L > 0.2f))
        return std::nullopt;

    // 7–8. Dense points (vertices, face centres and edge midpoints) in 41 slices from the hand's tip up.
    const float s = L / 40;
    // The slice number is the distance from the tip divided by s. With L = 0.6, s is 0.015 and a
    // point 0.1 from the tip falls in slice 6. The far end lands on 40, and the clamp absorbs
    // rounding at both ends.
    auto sliceOf = [&](Float3 q) {
        return std::clamp(int(std::floor((tmax - dot(q - cA, a)) / s)), 0, kLastSlice);
    };
    // Vertices alone can leave thin slices empty where faces are large, so midpoints and centres
    // are added. An edge shared by two faces adds its midpoint twice.
    std::vector<Float3> dense = armPoints;
    for (const BodyFace& f : faces) {
        if (!faceInArm(f))
            continue;
        Float3 sum;
        const std::size_t n = f.points.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Float3 p = P[std::size_t(f.points[k])], q = P[std::size_t(f.points[(k + 1) % n])];
            sum += p;
            dense.push_back((p + q) * 0.5f);
        }
        dense.push_back(sum / float(n));
    }
    std::array<std::vector<Float3>, kLastSlice + 1> slices;
    for (const Float3& q : dense)
        slices[std::size_t(sliceOf(q))].push_back(q);

    // 9. Radii about the arm's axis, and their running median.
    std::array<float, kLastSlice + 1> radius{}, smooth{};
    for (int k = 0; k <= kLastSlice; ++k) {
        const auto& pts = slices[std::size_t(k)];
        if (pts.empty())
            continue;
        const Float3 c = centroid(pts);
        double sum = 0;
        for (const Float3& p : pts) {
            const Float3 d = p - c;
            // Removing the part along the axis leaves the sideways offset, so the radius is the
            // root mean square distance from a line through the slice's own centre. An empty slice
            // keeps radius 0.
            const Float3 off = d - a * dot(d, a);
            sum += double(dot(off, off));
        }
        radius[std::size_t(k)] = float(std::sqrt(sum / double(pts.size())));
    }
    for (int k = 0; k <= kLastSlice; ++k) {
        // The median of three removes a lone spike: 0.03, 0.09, 0.04 gives 0.04. At the ends the
        // slice itself is taken twice, so it keeps its own radius.
        std::array<float, 3> three{radius[std::size_t(std::max(k - 1, 0))], radius[std::size_t(k)],
                                   radius[std::size_t(std::min(k + 1, kLastSlice))]};
        std::sort(three.begin(), three.end());
        smooth[std::size_t(k)] = three[1];
    }
    // Slices with five points or fewer are too sparse to trust for the palm or the wrist.
    auto full = [&](int k) { return slices[std::size_t(k)].size() > 5; };

    // 10. The palm: the widest slice near the tip.
    int palm = -1;
    // L / s is 40, so the search starts at slice 2 (2.4 rounded down) and ends at about slice 8.
    // On equal radii the slice nearer the tip stays.
    for (int k = sliceBound(0.06f * L / s); k <= sliceBound(0.2f * L / s); ++k)
        if (full(k) && (palm < 0 || radius[std::size_t(k)] > radius[std::size_t(palm)]))
            palm = k;
    if (palm < 0)
        return std::nullopt;

    // 11. Skin fractions from the body texture: how much of each slice has the hand's colour.
    std::array<float, kLastSlice + 1> skin;
    // Every slice counts as skin until the texture says otherwise. Without a texture, texture
    // coordinates or enough samples no cuff is found, and the wrist is chosen by shape alone.
    skin.fill(1);
    {
        const auto texture = Wearable::sampleDiffuseTexture(body.firstMaterial().get());
        const GeometrySource* uvSource = body.source(Semantic::texcoord);
        if (texture && uvSource) {
            const auto uvs = MeshFaces::vectors(*uvSource);
            std::array<std::vector<Float3>, kLastSlice + 1> colours;
            for (const BodyFace& f : faces) {
                if (!faceInArm(f))
                    continue;
                const GeometryElement& element = body.elements()[f.element];
                for (std::size_t k = 0; k < f.points.size(); ++k) {
                    // The last argument picks the index channel: 2 goes with the texture
                    // coordinates, as 1 goes with the normals in the copy below.
                    const int uv = MeshFaces::index(element, f.entry, int(k), 2);
                    if (uv < 0 || std::size_t(uv) >= uvs.size() || uvs[std::size_t(uv)].size() < 2)
                        continue;
                    const auto& c = uvs[std::size_t(uv)];
                    colours[std::size_t(sliceOf(P[std::size_t(f.points[k])]))].push_back(
                        texture->texel(c[0], c[1]));
                }
            }
            Float3 sum;
            std::size_t n = 0;
            // The reference colour comes from slice 1 (1.2 rounded down) to the palm, which are
            // taken to be bare hand.
            for (int k = sliceBound(0.03f * L / s); k <= palm; ++k)
                for (const Float3& c : colours[std::size_t(k)]) {
                    sum += normalizedColour(c);
                    ++n;
                }
            if (n >= 31) {
                const Float3 skinColour = normalizedColour(sum);
                for (int k = 0; k <= kLastSlice; ++k) {
                    const auto& cs = colours[std::size_t(k)];
                    if (cs.empty())
                        continue;
                    // Counts the samples whose scaled colour lies within 0.11 of the reference: 12
                    // out of 40 gives the slice a fraction of 0.3. Slices without samples keep 1.
                    std::size_t near = 0;
                    for (const Float3& c : cs)
                        near += length(normalizedColour(c) - skinColour) < 0.11f ? 1 : 0;
                    skin[std::size_t(k)] = float(near) / float(cs.size());
                }
            }
        }
    }

    // 12. The wrist: the last skin slice below a sleeve's cuff, else the narrowest slice above the palm.
    const int h18 = sliceBound(0.45f * L / s);
    int cuff = -1;
    // Two neighbouring slices must both be under a quarter skin, so one odd slice does not pass
    // for a sleeve. The search stops at the first such pair above the palm.
    for (int k = palm + 1; k < h18 && cuff < 0; ++k)
        if (skin[std::size_t(k)] < 0.25f && skin[std::size_t(std::min(k + 1, kLastSlice))] < 0.25f)
            cuff = k;
    int wrist = -1;
    if (cuff >= 0) {
        // Walks back from the cuff toward the hand and takes the first slice that is mostly skin
        // and well filled, which is the bare slice nearest the sleeve.
        for (int k = cuff - 1; k >= palm + 1 && wrist < 0; --k)
            if (skin[std::size_t(k)] >= 0.6f && full(k))
                wrist = k;
        if (cuff == palm + 1 || wrist < 0)
            return std::nullopt;
    } else {
        const int end = sliceBound(0.6f * L / s);
        int narrow = -1;
        // Looks for the first slice clearly thinner than the palm: with a palm of 0.05 it must be
        // under 0.04. The wrist is then the thinnest of that slice and the next four; if none is
        // thin enough, the whole stretch from palm + 3 is searched.
        for (int k = palm + 1; k < end && narrow < 0; ++k)
            if (full(k) && smooth[std::size_t(k)] < 0.8f * smooth[std::size_t(palm)])
                narrow = k;
        const int from = narrow >= 0 ? narrow : palm + 3;
        const int to = narrow >= 0 ? std::min(narrow + 4, kLastSlice) : end - 1;
        for (int k = from; k <= to; ++k)
            if (full(k) && (wrist < 0 || smooth[std::size_t(k)] < smooth[std::size_t(wrist)]))
                wrist = k;
        if (wrist < 0)
            return std::nullopt;
    }

    // 13. The arm frame at the wrist.
    const int up = std::min(wrist + sliceBound(0.25f * L / s), kLastSlice);
    if (slices[std::size_t(up)].size() < 3)
        return std::nullopt;
    const Float3 cw = centroid(slices[std::size_t(wrist)]);
    const Float3 d = normalize(cw - centroid(slices[std::size_t(up)]));
    std::vector<Float3> hand;
    for (int k = 0; k < wrist; ++k)
        hand.insert(hand.end(), slices[std::size_t(k)].begin(), slices[std::size_t(k)].end());
    // A hand is thinnest from palm to back, so the direction of least spread is the palm's normal.
    // With fewer than 21 points the x axis is used instead.
    const Float3 n = hand.size() >= 21 ? principalAxis(hand).normal : Float3{1, 0, 0};
    // Removing the part along d makes v square to the forearm. When little is left, the normal ran
    // almost along the forearm, so the x axis is treated the same way instead.
    Float3 v = n - d * dot(n, d);
    if (length(v) < 0.2f)
        v = Float3{1, 0, 0} - d * d.x;
    v = normalize(v);
    // The normal's sign is arbitrary; choosing +x makes the frame's third column point to the
    // character's left.
    if (v.x < 0)
        v = -v;
    // With this order of the product e, d and v form a right-handed frame of unit vectors.
    const Float3 e = cross(d, v);

    // 14. The wrist's section, moved toward the hand below a cuff.
    float r = 0;
    for (const Float3& p : slices[std::size_t(wrist)])
        r = std::max(r, std::abs(dot(p - cw, e)));
    // Below a sleeve the section moves toward the hand, off the cloth. With r = 0.03 the shift is
    // 0.0135, and the band measured runs from 0.003 to 0.024 past the slice's centre.
    const float b = cuff >= 0 ? 0.45f * r : 0;
    // If no point falls in the band, the lows stay above the highs, the widths come out negative
    // and inRange refuses them.
    float eLow = std::numeric_limits<float>::max(), eHigh = -eLow, vLow = eLow, vHigh = -eLow;
    for (const Float3& q : dense) {
        if (!(std::abs(dot(q - cw, d) - b) < 0.35f * r && length(q - cw) < 4 * r))
            continue;
        eLow = std::min(eLow, dot(q - cw, e));
        eHigh = std::max(eHigh, dot(q - cw, e));
        vLow = std::min(vLow, dot(q - cw, v));
        vHigh = std::max(vHigh, dot(q - cw, v));
    }
    const float halfWidth = (eHigh - eLow) / 2, halfDepth = (vHigh - vLow) / 2;
    auto inRange = [&](float h) { return h > 0.015f * L && h < 0.25f * L; };
    if (!inRange(halfWidth) || !inRange(halfDepth))
        return std::nullopt;
    // Starts from the slice's centroid and moves to the middle of the measured extents, because a
    // centroid leans toward the side with more points.
    const Float3 o = cw + e * ((eLow + eHigh) / 2) + d * b + v * ((vLow + vHigh) / 2);
    Float4x4 frame;
    frame.c[0] = {e.x, e.y, e.z, 0};
    frame.c[1] = {d.x, d.y, d.z, 0};
    frame.c[2] = {v.x, v.y, v.z, 0};
    frame.c[3] = {o.x, o.y, o.z, 1};

    // 15. The copy: the hand, the wrist and the lower forearm, per triangle point, in the body's space.
    std::vector<char> kept(count, 0);
    // The distance from the tip up to which vertices are kept: the wrist's own distance plus 0.45
    // of the arm. With L = 0.6 and the wrist in slice 12 this is 0.27 + 0.18 = 0.45.
    const float keep = 0.45f * L + float(wrist) * s;
    for (int i : arm)
        kept[std::size_t(i)] = tmax - dot(P[std::size_t(i)] - cA, a) <= keep ? 1 : 0;
    const GeometrySource* normalSource = body.source(Semantic::normal);
    const GeometrySource* uvSource = body.source(Semantic::texcoord);
    const auto normals = normalSource ? MeshFaces::vectors(*normalSource) : std::vector<std::vector<float>>{};
    const auto uvs = uvSource ? MeshFaces::vectors(*uvSource) : std::vector<std::vector<float>>{};
    std::vector<Float3> positions, copiedNormals;
    std::vector<Float2> copiedUvs;
    std::vector<std::vector<std::uint32_t>> elementIndices(body.elements().size());
    for (const BodyFace& f : faces) {
        // Only faces with every corner kept are copied. Faces across the limit are left out whole,
        // so the upper edge follows the mesh's own edges.
        if (!std::all_of(f.points.begin(), f.points.end(),
                         [&](int p) { return kept[std::size_t(W[std::size_t(p)])]; }))
            continue;
        const GeometryElement& element = body.elements()[f.element];
        auto emit = [&](std::size_t k) {
            const int p = f.points[k];
            // The untransformed position is copied, because the node's transform below already
            // includes toModel; using P here would apply it twice.
            positions.push_back(raw[std::size_t(p)]);
            const int ni = MeshFaces::index(element, f.entry, int(k), 1);
            const bool hasNormal =
                ni >= 0 && std::size_t(ni) < normals.size() && normals[std::size_t(ni)].size() >= 3;
            copiedNormals.push_back(hasNormal
                                        ? Float3{normals[std::size_t(ni)][0], normals[std::size_t(ni)][1],
                                                 normals[std::size_t(ni)][2]}
                                        : Float3{0, 0, 1});
            const int ti = MeshFaces::index(element, f.entry, int(k), 2);
            const bool hasUv = ti >= 0 && std::size_t(ti) < uvs.size() && uvs[std::size_t(ti)].size() >= 2;
            copiedUvs.push_back(hasUv ? Float2{uvs[std::size_t(ti)][0], uvs[std::size_t(ti)][1]} : Float2{});
            // Each corner becomes a vertex of its own, so position, normal and texture coordinate
            // share one index, which is simply the newest position's.
            elementIndices[f.element].push_back(std::uint32_t(positions.size() - 1));
        };
        // Splits the polygon into a fan around its first corner: a quad gives 0, 1, 2 and 0, 2, 3.
        // A triangle passes through unchanged.
        for (std::size_t j = 1; j + 1 < f.points.size(); ++j) {
            emit(0);
            emit(j);
            emit(j + 1);
        }
    }
    std::vector<GeometryElement> elements;
    std::vector<std::shared_ptr<Material>> materials;
    for (std::size_t el = 0; el < elementIndices.size(); ++el) {
        if (elementIndices[el].empty())
            continue;
        elements.push_back(GeometryElement::triangles(elementIndices[el]));
        // Materials are added in step with the elements that survive, so the two lists stay
        // matched when empty elements drop out. An element beyond the last material takes the last
        // one.
        if (!body.materials.empty())
            materials.push_back(body.materials[std::min(el, body.materials.size() - 1)]);
    }
    if (elements.empty())
        return std::nullopt;

    // 16. The copy's node stands in the arm frame: frame × (inverse(frame) × M) puts it over the arm.
    auto geometry = std::make_shared<Geometry>(
        std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, positions),
                                    GeometrySource::fromFloat3(Semantic::normal, copiedNormals),
                                    GeometrySource::fromFloat2(Semantic::texcoord, copiedUvs)},
        std::move(elements));
    geometry->materials = std::move(materials);
    auto piece = Node::make(QStringLiteral("forearm"));
    piece->geometry = std::move(geometry);
    piece->setTransform(frame.inverse() * toModel);
    auto holder = Node::make(QStringLiteral("wrist"));
    holder->addChild(piece);
    return ArmCut{std::move(holder), frame, halfWidth, halfDepth};
}
