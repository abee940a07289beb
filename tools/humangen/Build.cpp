/*
 * Turns a character's figure into a finished triangle mesh, wraps that mesh in a scene node, and
 * writes its face map as JSON. buildMesh runs the shaping steps in a fixed order and ends by
 * cutting the mouth open; sceneOf then groups the triangles by material. The mesh carries one
 * material index per triangle, and each step that adds or replaces triangles has to keep the two
 * lists in step.
 */
#include "Build.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <map>

namespace HumanGen {

using namespace Platform::Scene;

namespace {

std::shared_ptr<Material> materialOf(const Finish& finish) {
    auto m = std::make_shared<Material>();
    m->name = QString::fromLatin1(finish.name);
    m->lightingModel = LightingModel::physicallyBased;
    m->diffuse.contents = Color{finish.color.x, finish.color.y, finish.color.z, 1};
    m->roughness.contents = finish.roughness;
    m->metalness.contents = finish.metalness;
    m->emission.contents = Color{finish.glow.x, finish.glow.y, finish.glow.z, 1};
    return m;
}

// QString::number ignores the locale, so the decimal point is always a dot, as JSON needs.
QString number(float v) {
    return QString::number(double(v), 'g', 6);
}

} // namespace

// A negative region value means the point is inside the paint. Paints apply in order to the
// material reached so far, so they chain: with 0 to 2 followed by 2 to 5, a point inside both ends
// as 5; in the reverse order it ends as 2.
int Character::classify(Float3 p) const {
    const Figure::Sample s = figure.sample(p);
    int m = s.blob >= 0 ? figure.blobs[std::size_t(s.blob)].material : 0;
    for (const Paint& paint : paints)
        if (paint.from == m && paint.region(p) < 0)
            m = paint.to;
    return m;
}

// Rounds to the value that seven significant digits of text give back: 0.12345678 becomes
// 0.1234568. Values under 5e-8 in size, negative zero and non-finite values all become plain 0.
float asWritten(float v) {
    if (!std::isfinite(v) || std::abs(v) < 5e-8f)
        return 0;
    return float(QString::number(double(v), 'g', 7).toDouble());
}

Mesh buildMesh(const Character& c, int threads) {
    Mesh mesh = polygonize(c.figure, c.cell, threads);
    splitMaterials(mesh, c.figure, [&c](Float3 p) { return c.classify(p); });
    decimate(mesh, c.vertices, c.importance);
    // Back onto the surface (simplification leaves points a little off it), but never far, then evened out.
    for (Float3& p : mesh.positions)
        p = c.figure.project(p, 0.0015f);
    relax(mesh, c.figure, 3);
    // Comes after the steps that move vertices, so the cut stays exactly on the lip line and the
    // narrow gap stays as made.
    openMouth(mesh, c.face);
    // The rounding is far finer than the lip gap: between 1 and 10 its step is 0.000001, against a
    // gap of at least 0.0002.
    for (Float3& p : mesh.positions)
        p = {asWritten(p.x), asWritten(p.y), asWritten(p.z)};
    return mesh;
}

void openMouth(Mesh& mesh, const FaceMap& face) {
    const float hw = face.halfWidth;
    auto lipLine = [&](float x) {
        // The lip line is a parabola: mouthZ in the middle, mouthZ + cornerLift at the corners (u
        // = 1). The cap at 1.2 stops it at 1.44 times cornerLift further out. halfWidth must not
        // be 0.
        const float u = std::min(std::abs(x - face.mouthX) / hw, 1.2f);
        return face.mouthZ + face.cornerLift * u * u;
    };
    // Only the front of the face near the lips takes part.
    float front = 1e9f;
    // The face looks toward negative y, so the smallest y around the lips is its foremost point.
    for (const Float3& p : mesh.positions)
        if (std::abs(p.x - face.mouthX) < hw && std::abs(p.z - face.mouthZ) < 0.3f * hw)
            front = std::min(front, p.y);
    auto near = [&](Float3 p) { return p.y < front + 0.6f * hw && std::abs(p.z - face.mouthZ) < 0.6f * hw; };
    // Height above the lip line: positive for the upper lip, negative for the lower, 0 on the cut.
    auto side = [&](Float3 p) { return p.z - lipLine(p.x); };

    // 1. Cut every front triangle that the lip line crosses inside the mouth's width.
    std::map<std::pair<int, int>, int> cutOf;
    auto cutPoint = [&](int a, int b) {
        // Ordering the ends gives both triangles on an edge the same key, so they share one cut
        // vertex and no crack opens between them.
        const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
        if (const auto it = cutOf.find(key); it != cutOf.end())
            return it->second;
        const Float3 pa = mesh.positions[std::size_t(key.first)],
                     pb = mesh.positions[std::size_t(key.second)];
        const float fa = side(pa), fb = side(pb);
        // Linear interpolation to where the height is 0: with fa = 0.003 and fb = -0.001 the point
        // lies 0.75 of the way. crosses() has made sure the signs differ, so the divisor is not 0.
        Float3 p = pa + (pb - pa) * (fa / (fa - fb));
        // The lip line is curved, so the interpolated point can lie slightly off it. Putting z on
        // the line lets step 2 recognise cut vertices by a height of almost 0.
        p.z = lipLine(p.x);
        const int v = int(mesh.positions.size());
        mesh.positions.push_back(p);
        cutOf[key] = v;
        return v;
    };
    auto crosses = [&](int a, int b) {
        const Float3 pa = mesh.positions[std::size_t(a)], pb = mesh.positions[std::size_t(b)];
        const float fa = side(pa), fb = side(pb);
        // An end exactly on the line does not count as a crossing, which avoids pieces with no
        // area.
        if (fa == 0 || fb == 0 || (fa < 0) == (fb < 0))
            return false;
        const Float3 p = pa + (pb - pa) * (fa / (fa - fb));
        return std::abs(p.x - face.mouthX) < hw && near(p);
    };
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> materials;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto tri = mesh.triangles[t];
        int lone = -1;
        // A line that cuts two edges leaves one corner alone on its side: the corner both edges
        // share. All three edges cannot cross, so at most one corner qualifies.
        for (int k = 0; k < 3; ++k)
            if (crosses(tri[std::size_t(k)], tri[std::size_t((k + 1) % 3)]) &&
                crosses(tri[std::size_t(k)], tri[std::size_t((k + 2) % 3)]))
                lone = k;
        if (lone < 0) {
            triangles.push_back(tri);
            materials.push_back(mesh.materials[t]);
            continue;
        }
        const int a = tri[std::size_t(lone)], b = tri[std::size_t((lone + 1) % 3)],
                  c = tri[std::size_t((lone + 2) % 3)];
        const int ab = cutPoint(a, b), ac = cutPoint(a, c);
        // The small tip and the two halves of the remaining quad keep the winding of the original
        // triangle, so they face the same way.
        for (const std::array<int, 3>& piece : {std::array<int, 3>{a, ab, ac}, {ab, b, c}, {ab, c, ac}}) {
            triangles.push_back(piece);
            materials.push_back(mesh.materials[t]);
        }
    }
    mesh.triangles = std::move(triangles);
    mesh.materials = std::move(materials);

    // 2. The lower lip gets its own copies of the vertices on the cut (but for the mouth's corners), a
    // little lower: 0.65 mm in the middle, where the face rig opens the mouth, closing to 0.2 mm toward
    // the corners, which stay shut, so that no slit shows at rest. Each copy shares its twin's normal.
    auto gap = [&](float x) {
        const float u = std::abs(x - face.mouthX) / hw;
        // Smoothstep from the middle to the corners: 0.00065 up to u = 0.55, 0.000425 at u = 0.775
        // and 0.0002 at u = 1.
        const float k = std::clamp((u - 0.55f) / 0.45f, 0.0f, 1.0f);
        return 0.00065f - 0.00045f * k * k * (3 - 2 * k);
    };
    std::map<int, int> lowerCopy;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        auto& tri = mesh.triangles[t];
        Float3 centre;
        for (int v : tri)
            centre += mesh.positions[std::size_t(v)];
        centre = centre / 3.0f;
        // The centre decides which lip a triangle belongs to. Those above the line keep the
        // original vertices; only the lower ones are moved to copies.
        if (!near(centre) || side(centre) >= 0)
            continue;
        for (int& v : tri) {
            const Float3 p = mesh.positions[std::size_t(v)];
            // Skips vertices off the cut and those in the outer 2% of the half width, which both
            // lips go on sharing.
            if (std::abs(side(p)) > 1e-6f || std::abs(p.x - face.mouthX) >= 0.98f * hw || !near(p))
                continue;
            auto it = lowerCopy.find(v);
            if (it == lowerCopy.end()) {
                // One copy per vertex keeps neighbouring lower triangles joined. Its index is the
                // size before push_back, so this must run before the position is added.
                it = lowerCopy.emplace(v, int(mesh.positions.size())).first;
                mesh.twins.emplace_back(v, it->second);
                mesh.positions.push_back(p - Float3{0, 0, gap(p.x)});
            }
            v = it->second;
        }
    }
}

std::shared_ptr<Node> sceneOf(const Character& c, const Mesh& mesh) {
    std::vector<GeometryElement> elements;
    std::vector<std::shared_ptr<Material>> materials;
    for (int m = 0; m < int(c.materials.size()); ++m) {
        std::vector<std::uint32_t> indices;
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
            if (mesh.materials[t] == m)
                for (int v : mesh.triangles[t])
                    indices.push_back(std::uint32_t(v));
        // Unused materials are left out of both lists, so element i always goes with material i:
        // if only 0 and 2 have triangles, they become entries 0 and 1.
        if (indices.empty())
            continue;
        elements.push_back(GeometryElement::triangles(indices));
        materials.push_back(materialOf(c.materials[std::size_t(m)]));
    }
    const std::vector<Float3> n = normals(mesh);
    auto geometry = std::make_shared<Geometry>(
        std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, mesh.positions),
                                    GeometrySource::fromFloat3(Semantic::normal, n)},
        elements);
    geometry->materials = materials;
    auto top = Node::make(c.name);
    auto body = Node::make(QStringLiteral("body"));
    body->geometry = geometry;
    top->addChild(body);
    return top;
}

QByteArray faceMapText(const FaceMap& f) {
    QString text = QStringLiteral("{\n");
    text += QStringLiteral("  \"face_x\": %1,\n").arg(number(f.faceX));
    text += QStringLiteral("  \"neck_low\": %1,\n  \"neck_high\": %2,\n")
                .arg(number(f.neckLow), number(f.neckHigh));
    text += QStringLiteral("  \"face_depth\": %1,\n").arg(number(f.faceDepth));
    text += QStringLiteral("  \"mouth\": {\"x\": %1, \"z\": %2, \"half_width\": %3, \"chin\": %4, "
                           "\"corner_lift\": %5, \"drop\": %6},\n")
                .arg(number(f.mouthX), number(f.mouthZ), number(f.halfWidth), number(f.chin),
                     number(f.cornerLift), number(f.drop));
    text += QStringLiteral("  \"eyes\": [\n");
    for (std::size_t i = 0; i < f.eyes.size(); ++i) {
        const FaceMap::Eye& e = f.eyes[i];
        // The last placeholder is the separator: of two eyes the first gets a comma and the second
        // nothing, since JSON allows no trailing comma.
        text += QStringLiteral("    {\"x\": %1, \"z\": %2, \"half_width\": %3, \"half_height\": %4}%5\n")
                    .arg(number(e.x), number(e.z), number(e.halfWidth), number(e.halfHeight),
                         i + 1 < f.eyes.size() ? QStringLiteral(",") : QString());
    }
    text += QStringLiteral("  ]\n}\n");
    return text.toUtf8();
}

} // namespace HumanGen
