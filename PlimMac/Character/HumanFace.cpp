#include "PlimMac/Character/HumanFace.h"

#include "PlimMac/Character/MeshFaces.h"
#include "PlimMac/Shared/JsonFields.h"

#include <QColor>
#include <QPainter>
#include <cmath>

using namespace Platform::Scene;

namespace {

using json = nlohmann::json;
using namespace JsonFields;

// "neck_low" → "neckLow": the first word lowered, every later word capitalised, underscores dropped;
// leading and trailing underscores stay; a key without an underscore between words is left as it is.
std::string fromSnakeCase(const std::string& key) {
    std::size_t first = 0, last = key.size();
    while (first < last && key[first] == '_')
        ++first;
    while (last > first && key[last - 1] == '_')
        --last;
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = first; i < last; ++i) {
        if (key[i] == '_') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += key[i];
        }
    }
    if (!word.empty())
        words.push_back(word);
    if (words.size() <= 1)
        return key;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    std::string out = key.substr(0, first);
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = 0; i < words[w].size(); ++i)
            out += (w > 0 && i == 0) ? upper(words[w][i]) : lower(words[w][i]);
    return out + key.substr(last);
}

// Every object's keys converted; of two keys that convert alike the first in the file counts.
json convertKeys(const nlohmann::ordered_json& v) {
    if (v.is_array()) {
        json out = json::array();
        for (const auto& item : v)
            out.push_back(convertKeys(item));
        return out;
    }
    if (!v.is_object())
        return json::parse(v.dump());
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string key = fromSnakeCase(it.key());
        if (!out.contains(key))
            out[key] = convertKeys(it.value());
    }
    return out;
}

std::optional<float> optionalFloat(const json& object, const char* key) {
    if (const json* v = optional(object, key))
        return toFloat(*v);
    return std::nullopt;
}

float smoothstep(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3 - 2 * x);
}

float clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

// The numbers every target works with, with the map's defaults filled in.
struct Rig {
    explicit Rig(const HumanFace::Map& m)
        : map(m)
        , depth(m.faceDepth.value_or(0.16f))
        , hw(m.mouth.halfWidth)
        , drop(m.mouth.drop.value_or(0.9f * m.mouth.halfWidth))
        , lift(m.mouth.cornerLift.value_or(0))
        , follow(m.mouth.chinFollow ? 1 - *m.mouth.chinFollow : 0)
        , pivot{m.faceX.value_or(0), 0.03f, (m.neckLow + m.neckHigh) / 2} {}

    const HumanFace::Map& map;
    float depth, hw, drop, lift, follow;
    Float3 pivot;

    // Height of the lip line at x.
    float lipLine(float x) const {
        const float u = std::min(std::abs(x - map.mouth.x) / hw, 1.2f);
        return map.mouth.z + lift * u * u;
    }
    // How much a point at depth y takes part in the mouth targets: 1 for the front 60 % of the face
    // depth behind `front`, fading to 0 at one face depth.
    float frontWeight(float y, float front) const {
        return 1 - smoothstep((y - (front + 0.6f * depth)) / (0.4f * depth));
    }
    float neckWeight(float z) const { return smoothstep((z - map.neckLow) / (map.neckHigh - map.neckLow)); }

    Float3 jaw(Float3 p, float lipFront) const {
        const float dx = p.x - map.mouth.x;
        const float u = std::abs(dx) / hw;
        const float L = lipLine(p.x);
        const float K = clamp01((std::min(u, 1.0f) - 0.55f) / 0.45f);
        const float J = clamp01((L - p.z) / (L - map.mouth.chin));
        const float g = dx / ((1.3f + 1.7f * J) * hw);
        const float G = std::exp(-g * g);
        const float h = (map.mouth.z - map.mouth.chin) / 2 - 0.0006f;
        const float T3 = clamp01((L - 0.0002f - p.z) / (smoothstep(K) * h + 0.0004f));
        const float T1 = clamp01((p.z - map.neckLow) / (map.mouth.chin - map.neckLow));
        const float T2 = clamp01((J - 0.25f) / 0.75f);
        const float W = smoothstep(T1) * (1 - smoothstep(T2) * follow) * smoothstep(T3);
        float A = 0;
        if (p.z > L && p.z - L < 0.3f * hw) {
            const float a = (p.z - L) / (0.5f * hw), b = dx / (0.9f * hw);
            A = 0.07f * drop * std::exp(-a * a) * std::exp(-b * b);
        }
        const float F = frontWeight(p.y, lipFront);
        return {p.x, p.y + 0.2f * drop * G * F * W, p.z + F * (A - drop * G * W)};
    }

    Float3 pucker(Float3 p, float lipFront) const {
        const float dx = p.x - map.mouth.x, dz = p.z - map.mouth.z;
        const float a = dx / (1.6f * hw), b = dz / (1.1f * hw);
        const float G = std::exp(-a * a - b * b);
        const float F = frontWeight(p.y, lipFront);
        return {map.mouth.x + dx * (1 - 0.34f * F * G), p.y - 0.18f * hw * F * G, p.z};
    }

    Float3 eyelids(Float3 p, const std::vector<float>& eyeFronts) const {
        Float3 out = p;
        for (std::size_t e = 0; e < map.eyes.size(); ++e) {
            const HumanFace::Map::Eye& eye = map.eyes[e];
            const float dx = std::abs(p.x - eye.x), dz = std::abs(p.z - eye.z);
            if (dx >= 1.4f * eye.halfWidth || dz >= 1.7f * eye.halfHeight)
                continue;
            out.z += 0.97f * (eye.z - 0.6f * eye.halfHeight - p.z) *
                     (1 - smoothstep((dx / eye.halfWidth - 1) / 0.4f)) *
                     (1 - smoothstep((dz / eye.halfHeight - 1) / 0.7f)) *
                     (1 - smoothstep((p.y - (eyeFronts[e] + 0.6f * depth)) / (0.4f * depth)));
        }
        return out;
    }

    Float3 head(Float3 p, Quat turn) const {
        return p + (pivot + rotate(turn, p - pivot) - p) * neckWeight(p.z);
    }
};

// The head targets' rotations: 14° about z, 10° about x, 9° about y (sines and cosines of half angles).
const Quat kHeadTurns[3] = {
    {0, 0, 0.12186934f, 0.99254614f},
    {0.08715573f, 0, 0, 0.9961947f},
    {0, 0.07845909f, 0, 0.9969173f},
};

// The smallest y among the points inside the box |x − cx| < hx, |z − cz| < hz; 0 when none is.
float frontOf(const std::vector<Float3>& points, float cx, float cz, float hx, float hz) {
    bool found = false;
    float front = 0;
    for (const Float3& p : points)
        if (std::abs(p.x - cx) < hx && std::abs(p.z - cz) < hz && (!found || p.y < front)) {
            front = p.y;
            found = true;
        }
    return front;
}

std::shared_ptr<Geometry> displacementTarget(const std::vector<Float3>& deltas,
                                             const std::vector<GeometryElement>& elements) {
    return std::make_shared<Geometry>(
        std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, deltas)}, elements);
}

} // namespace

std::optional<HumanFace::Map> HumanFace::Map::decode(const QByteArray& bytes) {
    const auto raw =
        nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (raw.is_discarded() || !raw.is_object())
        return std::nullopt;
    const json doc = convertKeys(raw);
    try {
        Map m;
        m.faceX = optionalFloat(doc, "faceX");
        m.neckLow = toFloat(required(doc, "neckLow"));
        m.neckHigh = toFloat(required(doc, "neckHigh"));
        m.faceDepth = optionalFloat(doc, "faceDepth");
        const json& mouth = object(required(doc, "mouth"));
        m.mouth.x = toFloat(required(mouth, "x"));
        m.mouth.z = toFloat(required(mouth, "z"));
        m.mouth.halfWidth = toFloat(required(mouth, "halfWidth"));
        m.mouth.chin = toFloat(required(mouth, "chin"));
        m.mouth.cornerLift = optionalFloat(mouth, "cornerLift");
        m.mouth.drop = optionalFloat(mouth, "drop");
        m.mouth.chinFollow = optionalFloat(mouth, "chinFollow");
        for (const json& e : array(required(doc, "eyes"))) {
            object(e);
            m.eyes.push_back({toFloat(required(e, "x")), toFloat(required(e, "z")),
                              toFloat(required(e, "halfWidth")), toFloat(required(e, "halfHeight"))});
        }
        if (!m.usable())
            return std::nullopt;
        return m;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

bool HumanFace::Map::usable() const {
    if (!(mouth.halfWidth > 0) || !(neckHigh > neckLow) || (faceDepth && !(*faceDepth > 0)))
        return false;
    for (const Eye& e : eyes)
        if (!(e.halfWidth > 0) || !(e.halfHeight > 0))
            return false;
    // The jaw weights divide by the lip line's height above the chin (anywhere along the line, which
    // the corner lift bends by up to 1.44 × lift) and by the chin's height above the neck's low line;
    // the sharp lip separation needs the chin more than 0.0004 below the lip line's centre.
    const float lift = mouth.cornerLift.value_or(0);
    const float lowestLip = mouth.z + std::min(lift, 0.0f) * 1.44f;
    return lowestLip > mouth.chin && mouth.z - mouth.chin > 0.0004f && mouth.chin > neckLow;
}

HumanFace::HumanFace(const Map& map, Node& mesh, Node& model) {
    if (!mesh.geometry || !map.usable())
        return;
    const Geometry& geometry = *mesh.geometry;
    const GeometrySource* source = geometry.source(Semantic::vertex);
    if (!source)
        return;
    const std::vector<Float3> raw = vertices(*source);
    if (raw.empty())
        return;

    // Model-space points; displacements go back through the inverse's 3 × 3 part.
    const Float4x4 M = mesh.convertTransform(Float4x4{}, &model);
    const Float4x4 Mi = M.inverse();
    std::vector<Float3> P(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        P[i] = transformPoint(M, raw[i]);

    const Rig rig(map);
    const float lipFront = frontOf(P, map.mouth.x, map.mouth.z, rig.hw, 0.3f * rig.hw);
    std::vector<float> eyeFronts;
    for (const Map::Eye& e : map.eyes)
        eyeFronts.push_back(frontOf(P, e.x, e.z, e.halfWidth, e.halfHeight));

    auto face = std::make_shared<Morpher>();
    face->calculationMode = Morpher::CalculationMode::additive;
    face->unifiesNormals = true;
    std::vector<Float3> deltas(P.size());
    for (int t = 0; t < kTargetCount; ++t) {
        for (std::size_t i = 0; i < P.size(); ++i) {
            const Float3 p = P[i];
            Float3 moved = p;
            switch (t) {
            case jawOpen:
                moved = rig.jaw(p, lipFront);
                break;
            case pucker:
                moved = rig.pucker(p, lipFront);
                break;
            case eyelidsShut:
                moved = rig.eyelids(p, eyeFronts);
                break;
            default:
                moved = rig.head(p, kHeadTurns[t - headTurn]);
                break;
            }
            deltas[i] = transformVector(Mi, moved - p);
        }
        face->targets.push_back(displacementTarget(deltas, geometry.elements()));
        face->weights.push_back(0);
    }
    mesh.morpher = face;
    morphers.push_back(face);

    // Mouth interior: three sheets of 5 × 15 vertices in model space (cavity, teeth, tongue).
    const float hw = rig.hw, drop = rig.drop, mx = map.mouth.x;
    std::vector<Float3> seam;
    for (const Float3& p : P)
        if (std::abs(p.z - rig.lipLine(p.x)) < 0.0012f && std::abs(p.x - mx) < 1.05f * hw &&
            p.y < lipFront + 0.6f * hw)
            seam.push_back(p);
    auto seamDepth = [&](float x) {
        float sum = 0, weights = 0;
        for (const Float3& s : seam) {
            const float a = (s.x - x) / (0.25f * hw);
            const float w = std::exp(-a * a);
            sum += w * s.y;
            weights += w;
        }
        return weights > 1e-4f ? sum / weights : lipFront;
    };
    std::vector<Float3> points;
    std::vector<Float2> uvs;
    std::vector<float> jawShare;
    for (int sheet = 0; sheet < 3; ++sheet)
        for (int r = 0; r < 5; ++r)
            for (int j = 0; j < 15; ++j) {
                const float q = 2 * float(j) / 14 - 1, v = float(r) / 4, across = float(j) / 14;
                float x = 0, back = 0, offset = 0, share = 0;
                Float2 uv;
                if (sheet == 0) {
                    x = mx + 0.8f * hw * q;
                    back = 0.34f * hw;
                    offset = 0.3f * drop * (1 - 2 * v);
                    share = offset < -0.01f * drop ? 1 : 0;
                    uv = {0.02f + 0.28f * across, 0.1f + 0.8f * v};
                } else if (sheet == 1) {
                    x = mx + 0.64f * hw * q;
                    back = 0.14f * hw;
                    offset = 0.04f * drop + 0.26f * drop * (1 - 2 * v);
                    uv = {0.36f + 0.28f * across, 0.05f + 0.9f * v};
                } else {
                    x = mx + 0.52f * hw * q;
                    back = 0.22f * hw;
                    offset =
                        -0.28f * drop + 0.22f * drop * (1 - 2 * v) * std::sqrt(std::max(1 - q * q, 0.0f));
                    share = 0.66f;
                    uv = {0.7f + 0.28f * across, 0.05f + 0.9f * v};
                }
                points.push_back({x, seamDepth(x) + back, rig.lipLine(x) + offset});
                uvs.push_back(uv);
                jawShare.push_back(share);
            }
    std::vector<std::uint32_t> triangles;
    for (std::uint32_t sheet = 0; sheet < 3; ++sheet)
        for (std::uint32_t r = 0; r < 4; ++r)
            for (std::uint32_t j = 0; j < 14; ++j) {
                const std::uint32_t i = sheet * 75 + r * 15 + j;
                triangles.insert(triangles.end(), {i, i + 15, i + 1, i + 1, i + 15, i + 16});
            }
    const std::vector<GeometryElement> elements{GeometryElement::triangles(triangles)};
    auto inside = std::make_shared<Geometry>(
        std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, points),
                                    GeometrySource::fromFloat2(Semantic::texcoord, uvs)},
        elements);
    auto material = std::make_shared<Material>();
    material->name = QStringLiteral("MouthInside");
    material->lightingModel = LightingModel::constant;
    material->doubleSided = true;
    material->diffuse.contents = mouthImage();
    inside->materials = {material};

    auto interior = std::make_shared<Morpher>();
    interior->calculationMode = Morpher::CalculationMode::additive;
    std::vector<Float3> moves(points.size());
    for (int t = 0; t < kTargetCount; ++t) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (t == jawOpen)
                moves[i] = {0, 0.2f * drop * jawShare[i], -drop * jawShare[i]};
            else if (t >= headTurn)
                moves[i] = rig.head(points[i], kHeadTurns[t - headTurn]) - points[i];
            else
                moves[i] = {};
        }
        interior->targets.push_back(displacementTarget(moves, elements));
        interior->weights.push_back(0);
    }
    mouthInside = Node::make(QStringLiteral("mouth_inside"));
    mouthInside->geometry = inside;
    mouthInside->morpher = interior;
    mouthInside->hidden = true;
    model.addChild(mouthInside);
    morphers.push_back(interior);
}

void HumanFace::setTarget(int target, float weight) {
    if (target < 0)
        return;
    for (const auto& m : morphers)
        m->setWeight(std::size_t(target), weight);
    if (target == jawOpen && mouthInside)
        mouthInside->hidden = weight < 0.03f;
}

std::vector<Float3> HumanFace::vertices(const GeometrySource& source) {
    return MeshFaces::vertices(source);
}

QImage HumanFace::mouthImage() {
    QImage image(96, 32, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 32, 32), QColor::fromRgbF(0.17f, 0.04f, 0.05f));
    p.fillRect(QRect(32, 0, 32, 32), QColor::fromRgbF(0.8f, 0.77f, 0.72f));
    p.fillRect(QRect(64, 0, 32, 32), QColor::fromRgbF(0.7f, 0.29f, 0.32f));
    return image;
}
