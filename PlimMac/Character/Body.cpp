// Building a body: skeleton, skin binding, extra meshes, stance matrices, walk metrics and bone shares.
// The pose (apply) and clip timing are in BodyPose.cpp.

#include "PlimMac/Character/Body.h"

#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Character/MeshFaces.h"

#include <QFile>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

using namespace Platform::Scene;

namespace {

constexpr float kCell = 0.004f;             // grid cell of the nearest-rig-point search, model units
constexpr qint64 kMaxFileBytes = 256 << 20; // a rig file is a few megabytes; refuse anything absurd

struct CellHash {
    // Going through 32-bit unsigned values gives negative cells a defined bit pattern without sign
    // extension. Two cells with the same hash cost only time, since the map still compares the
    // keys.
    std::size_t operator()(const std::array<int, 3>& k) const {
        return std::hash<std::uint64_t>()((std::uint64_t(std::uint32_t(k[0])) * 73856093u) ^
                                          (std::uint64_t(std::uint32_t(k[1])) * 19349663u) ^
                                          (std::uint64_t(std::uint32_t(k[2])) * 83492791u));
    }
};

// The rig points hashed into grid cells; each cell's list is in ascending point order.
class PointGrid {
public:
    // The grid refers to the caller's points and does not copy them, so the vector must outlive it
    // and stay unchanged. Points without a cell are left out of the map and can be met only in the
    // full scan.
    explicit PointGrid(const std::vector<Float3>& points)
        : m_points(points) {
        for (int j = 0; j < int(points.size()); ++j)
            if (const auto cell = Body::gridCell(points[std::size_t(j)], kCell))
                m_cells[*cell].push_back(j);
    }

    // The nearest rig point by the block search: the 27 cells around q, else the 729, else every point;
    // ties go to the point met first. −1 when no point is at a finite distance.
    int nearest(Float3 q) const {
        // A hit in the small block ends the search, even if a point just outside it is closer.
        // Along one axis, q = 0.0001 searches from −0.004 to 0.008, so a point at 0.0079 wins over
        // one at −0.0041.
        int best = -1;
        float bestDistance = std::numeric_limits<float>::max();
        auto consider = [&](int j) {
            const Float3 d = m_points[std::size_t(j)] - q;
            const float distance = dot(d, d);
            // The strict comparison keeps the earlier point on a tie and also rejects NaN
            // distances.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = j;
            }
        };
        if (const auto cell = Body::gridCell(q, kCell)) {
            for (int radius : {1, 4}) {
                if (radius == 4 && best >= 0)
                    break;
                for (int dx = -radius; dx <= radius; ++dx)
                    for (int dy = -radius; dy <= radius; ++dy)
                        for (int dz = -radius; dz <= radius; ++dz) {
                            // The sums are formed in 64 bits because a cell at the edge of the int
                            // range would overflow when the offset is added.
                            const std::int64_t x = std::int64_t((*cell)[0]) + dx,
                                               y = std::int64_t((*cell)[1]) + dy,
                                               z = std::int64_t((*cell)[2]) + dz;
                            if (!fitsInt(x) || !fitsInt(y) || !fitsInt(z))
                                continue;
                            const auto it = m_cells.find({int(x), int(y), int(z)});
                            if (it != m_cells.end())
                                for (int j : it->second)
                                    consider(j);
                        }
            }
        }
        // Reached when q has no cell or both blocks are empty, so a distant vertex still finds a
        // point at the cost of a full pass.
        if (best < 0)
            for (int j = 0; j < int(m_points.size()); ++j)
                consider(j);
        return best;
    }

private:
    static bool fitsInt(std::int64_t v) {
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    }

    const std::vector<Float3>& m_points;
    std::unordered_map<std::array<int, 3>, std::vector<int>, CellHash> m_cells;
};

// The skin arrays of a set of vertices: four weights (byte / 255) and four bone indices (clamped to the
// last bone) per vertex.
struct SkinArrays {
    std::vector<float> weights;
    std::vector<std::int16_t> indices;

    // Call it once per vertex, in the geometry's vertex order, because the arrays carry no vertex
    // numbers. A weight byte of 51 becomes 0.2, and bone 70 in a skeleton of 52 becomes 51.
    void add(const std::uint8_t* weightBytes, const std::uint8_t* indexBytes, int boneCount) {
        for (int k = 0; k < 4; ++k) {
            weights.push_back(float(weightBytes[k]) / 255.0f);
            indices.push_back(std::int16_t(std::min<int>(indexBytes[k], boneCount - 1)));
        }
    }
    // `binds` needs one matrix per bone in the order of `bones`, each leading from the base
    // geometry's space to that bone at rest.
    std::shared_ptr<Skinner> skinner(std::shared_ptr<const Geometry> base,
                                     const std::vector<std::shared_ptr<Node>>& bones,
                                     std::vector<Float4x4> binds, const std::shared_ptr<Node>& root) const {
        auto skin = std::make_shared<Skinner>();
        skin->baseGeometry = std::move(base);
        skin->bones.assign(bones.begin(), bones.end());
        skin->boneInverseBindTransforms = std::move(binds);
        skin->boneWeights = GeometrySource::fromFloats(Semantic::boneWeights, weights, 4);
        skin->boneIndices = GeometrySource::fromInt16(Semantic::boneIndices, indices, 4);
        skin->skeleton = root;
        return skin;
    }
};

// Both share tables below are merged with this one, so the arm bones have the full share in each.
const std::map<QString, float> kArmShares{
    {QStringLiteral("LeftShoulder"), 1.0f},  {QStringLiteral("LeftArm"), 1.0f},
    {QStringLiteral("LeftForeArm"), 1.0f},   {QStringLiteral("LeftHand"), 1.0f},
    {QStringLiteral("RightShoulder"), 1.0f}, {QStringLiteral("RightArm"), 1.0f},
    {QStringLiteral("RightForeArm"), 1.0f},  {QStringLiteral("RightHand"), 1.0f},
};
const std::map<QString, float> kTalkSpine{{QStringLiteral("Spine02"), 0.0f},
                                          {QStringLiteral("Spine01"), 0.4f},
                                          {QStringLiteral("Spine"), 0.7f},
                                          {QStringLiteral("neck"), 0.35f},
                                          {QStringLiteral("Head"), 0.2f}};
const std::map<QString, float> kGestureSpine{{QStringLiteral("Spine02"), 0.5f},
                                             {QStringLiteral("Spine01"), 0.8f},
                                             {QStringLiteral("Spine"), 1.0f},
                                             {QStringLiteral("neck"), 1.0f},
                                             {QStringLiteral("Head"), 1.0f}};

// The result runs parallel to `bones`. Names in neither table, such as the hips, get 0. The insert
// does not overwrite, so a name in both tables would keep its spine value.
std::vector<float> perBone(const std::map<QString, float>& spine,
                           const std::vector<std::shared_ptr<Node>>& bones) {
    std::map<QString, float> table = spine;
    table.insert(kArmShares.begin(), kArmShares.end());
    std::vector<float> out;
    for (const auto& bone : bones) {
        const auto it = table.find(bone->name);
        out.push_back(it == table.end() ? 0.0f : it->second);
    }
    return out;
}

// Grows the box of the bone that weighs most in these four slots (a later slot wins only when strictly
// heavier) by the model-space point q.
void growBox(std::vector<Box>& boxes, const std::vector<Float4x4>& modelToBone,
             const std::uint8_t* weightBytes, const std::uint8_t* indexBytes, Float3 q) {
    // Weights 100, 100, 55, 0 choose slot 0. The point is stored in the bone's own space, so the
    // box stays valid as the bone moves. The index is clamped as in SkinArrays::add, so box and
    // skin agree on the bone.
    int k = 0;
    for (int slot = 1; slot < 4; ++slot)
        if (weightBytes[slot] > weightBytes[k])
            k = slot;
    const std::size_t b = std::min<std::size_t>(indexBytes[k], boxes.size() - 1);
    boxes[b].grow(transformPoint(modelToBone[b], q));
}

void logUnused(const QString& why) {
    Platform::SystemLog::info(QStringLiteral("Character"), QStringLiteral("rig file not used: ") + why);
}

} // namespace

// Rounding down, not toward zero, keeps cells equally wide across the origin: −0.001 with size
// 0.004 gives −1, not 0. The range is checked in doubles before the conversion, because converting
// NaN or an oversized value to int is undefined.
std::optional<std::array<int, 3>> Body::gridCell(Float3 p, float size) {
    std::array<int, 3> cell{};
    for (int i = 0; i < 3; ++i) {
        const double c = std::floor(double(p[i]) / double(size));
        if (!std::isfinite(c) || c < double(std::numeric_limits<int>::min()) ||
            c > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        cell[std::size_t(i)] = int(c);
    }
    return cell;
}

std::unique_ptr<Body> Body::make(const QString& path, Node& mesh, Node& model,
                                 std::span<const std::shared_ptr<Node>> headNodes, bool wholeBody) {
    QFile file(path);
    // The size is checked before anything is read, so an oversized file never enters memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        logUnused(QStringLiteral("cannot read it"));
        return nullptr;
    }
    return make(file.readAll(), mesh, model, headNodes, wholeBody);
}

// All the checks that can return null come before the skeleton is added, so a refused rig leaves
// the mesh and the model as they were. After that point the build runs to the end.
std::unique_ptr<Body> Body::make(const QByteArray& bytes, Node& mesh, Node& model,
                                 std::span<const std::shared_ptr<Node>> headNodes, bool wholeBody) {
    const RigFile::ReadResult read = RigFile::read(bytes);
    if (!read.contents) {
        logUnused(read.error);
        return nullptr;
    }
    const RigFile::Contents& rig = *read.contents;
    const GeometrySource* source = mesh.geometry ? mesh.geometry->source(Semantic::vertex) : nullptr;
    const std::vector<Float3> vertices = source ? MeshFaces::vertices(*source) : std::vector<Float3>{};
    if (vertices.empty()) {
        logUnused(QStringLiteral("the mesh has no vertex positions"));
        return nullptr;
    }

    std::unique_ptr<Body> body(new Body);
    Body& b = *body;
    b.root = Node::make(QStringLiteral("skeleton"));
    b.root->setTransform(rig.root);
    model.addChild(b.root);
    b.lift = wholeBody ? rig.lift : 0.0f;
    // M takes mesh coordinates to the model's space, the space in which vertices are matched with
    // the rig's points.
    const Float4x4 M = mesh.convertTransform(Float4x4{}, &model);

    // Skeleton.
    const int B = int(rig.bones.size());
    std::vector<Float4x4> skinBinds, extraBinds;
    for (int i = 0; i < B; ++i) {
        const RigFile::Bone& bone = rig.bones[std::size_t(i)];
        auto node = Node::make(bone.name);
        node->setPosition(bone.translation);
        node->setOrientation(bone.rotation);
        // A bone may hang only under one already built, since b.nodes holds just the earlier ones.
        // A parent number that is negative, its own or a later one puts the bone under the root
        // and records −1.
        const bool underParent = bone.parent >= 0 && bone.parent < i;
        (underParent ? b.nodes[std::size_t(bone.parent)] : b.root)->addChild(node);
        b.nodes.push_back(node);
        b.parents.push_back(underParent ? int(bone.parent) : -1);
        b.restTranslation.push_back(node->position());
        // If two bones share a name, the later one wins the lookup.
        b.index[bone.name] = i;
        // The mesh's vertices are in mesh space, so M is applied before the inverse bind. The
        // extra meshes are already in model space and use the inverse bind alone.
        skinBinds.push_back(bone.inverseBind * M);
        extraBinds.push_back(bone.inverseBind);
    }
    // Taken once the whole chain is in place and before any pose is applied, so these matrices
    // describe the bones at rest. growBox and attach both depend on that.
    for (const auto& node : b.nodes)
        b.modelToBone.push_back(node->convertTransform(Float4x4{}, &model).inverse());
    b.boxes.assign(std::size_t(B), Box{});

    // Skin: every vertex takes the nearest rig point's weights.
    const PointGrid grid(rig.pointPositions);
    SkinArrays skin;
    for (const Float3& v : vertices) {
        const Float3 q = transformPoint(M, v);
        // A vertex without any point at a finite distance takes point 0, so the skin arrays still
        // get one entry for each vertex.
        const std::size_t j = std::size_t(std::max(grid.nearest(q), 0));
        // Each rig point owns four consecutive bytes in both arrays: point 10 uses bytes 40 to 43.
        skin.add(&rig.pointWeights[4 * j], &rig.pointBones[4 * j], B);
        growBox(b.boxes, b.modelToBone, &rig.pointWeights[4 * j], &rig.pointBones[4 * j], q);
    }
    mesh.skinner = skin.skinner(mesh.geometry, b.nodes, skinBinds, b.root);

    b.clips = rig.clips;
    b.clipNames = rig.clipNames;

    // Extra meshes (the whole body's only).
    const std::span<const RigFile::Extra> extras =
        wholeBody ? std::span<const RigFile::Extra>(rig.extras) : std::span<const RigFile::Extra>();
    for (const RigFile::Extra& e : extras) {
        auto material = std::make_shared<Material>();
        material->name = e.name;
        material->lightingModel = LightingModel::physicallyBased;
        material->diffuse.contents = Color{1, 1, 1, 1};
        material->roughness.contents = float(e.roughness);
        material->metalness.contents = 0.0f;
        material->doubleSided = true;
        GeometryElement triangles;
        triangles.data = e.triangleData;
        triangles.primitiveCount = e.triangles;
        // The triangle data is handed over as raw bytes, so the index width must be given; the
        // indices are 32-bit.
        triangles.bytesPerIndex = 4;
        auto geometry = std::make_shared<Geometry>(
            std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, e.positions),
                                        GeometrySource::fromFloat3(Semantic::normal, e.normals),
                                        GeometrySource::fromFloat3(Semantic::color, e.colors)},
            std::vector<GeometryElement>{triangles});
        geometry->materials = {material};
        SkinArrays extraSkin;
        for (int v = 0; v < e.points; ++v) {
            extraSkin.add(&e.boneWeights[std::size_t(4 * v)], &e.boneIndices[std::size_t(4 * v)], B);
            // The positions go in without M because an extra's node hangs directly under the model
            // with no transform of its own.
            growBox(b.boxes, b.modelToBone, &e.boneWeights[std::size_t(4 * v)],
                    &e.boneIndices[std::size_t(4 * v)], e.positions[std::size_t(v)]);
        }
        auto node = Node::make(e.name);
        node->geometry = geometry;
        node->skinner = extraSkin.skinner(geometry, b.nodes, extraBinds, b.root);
        model.addChild(node);
    }

    // Stance matrices, walk metrics, shares and pose buffers.
    const float theta = model.eulerAngles().x;
    // Read from right to left: the skeleton root's transform, then the model's tilt about x, then
    // the lift. The lift comes last so that it acts along the upright y axis and is neither tilted
    // nor scaled.
    b.toStance = Float4x4::translation({0, b.lift, 0}) *
                 Float4x4::rotation(Quat::axisAngle({1, 0, 0}, theta)) * b.root->transform();
    b.fromStance = b.toStance.inverse();
    // Rotation and translation leave a column's length alone, so this is the scale from skeleton
    // units to stance units: a root scaled by 0.01 gives 0.01.
    b.unit = length(b.toStance.c[0].xyz());
    if (const auto walk = b.clips.find(QStringLiteral("walk")); walk != b.clips.end()) {
        const Clip& c = walk->second;
        b.walkSpeed = c.speed > 0 ? c.speed : 0.85f;
        // A looping clip also spends time going from its last frame back to the first, so 30
        // frames at 30 per second last 1 s. A clip that does not loop has one interval fewer, so
        // it needs 31 frames for the same second. The floor of 1 keeps a single frame from giving
        // zero.
        b.walkCycle = float(c.loops ? c.frames : std::max(c.frames - 1, 1)) / c.fps;
    }
    b.talkShare = perBone(kTalkSpine, b.nodes);
    b.gestureShare = perBone(kGestureSpine, b.nodes);
    b.rotation.assign(std::size_t(B), Quat{});
    b.world.assign(std::size_t(B), Quat{});
    b.place.assign(std::size_t(B), Float3{});
    b.m_layer.assign(std::size_t(B), Quat{});
    // A missing bone gives −1, so m_bone's fields must be tested before they are used as indices,
    // as the head is below.
    auto named = [&](const char* name) {
        const auto it = b.index.find(QLatin1String(name));
        return it == b.index.end() ? -1 : it->second;
    };
    // The values are matched to m_bone's fields by position, so this order must follow the order
    // of the fields.
    b.m_bone = {named("Hips"),         named("Spine"),       named("neck"),     named("Head"),
                named("LeftArm"),      named("LeftForeArm"), named("LeftHand"), named("RightArm"),
                named("RightForeArm"), named("RightHand")};

    // The head nodes keep their place and follow the head bone from now on.
    if (b.m_bone.head >= 0) {
        Node& headBone = *b.nodes[std::size_t(b.m_bone.head)];
        for (const auto& node : headNodes) {
            if (!node)
                continue;
            const Node* parent = node->parent();
            // The place relative to the head bone is worked out while the node still has its old
            // parent; after addChild the old parent's transform would be lost. A node without a
            // parent is taken to be placed in world space.
            const Float4x4 placed = parent ? parent->convertTransform(node->transform(), &headBone)
                                           : headBone.convertTransformFrom(node->transform(), nullptr);
            headBone.addChild(node);
            node->setTransform(placed);
        }
    }

    // This comes last because the bones must still be at rest while the boxes and head nodes are
    // placed, and the pose buffers and m_bone must already be filled.
    b.apply(Motion{});
    return body;
}

// Hangs a node given in model space on a bone. It returns false and changes nothing when the bone
// is unknown or the node is null.
bool Body::attach(const std::shared_ptr<Node>& node, const QString& bone) {
    const auto it = index.find(bone);
    if (it == index.end() || !node)
        return false;
    auto holder = Node::make();
    // At rest the bone's transform and this one cancel out, so the node appears exactly where its
    // model-space coordinates put it. From then on it moves with the bone, and its own transform
    // stays untouched.
    holder->setTransform(modelToBone[std::size_t(it->second)]);
    holder->addChild(node);
    nodes[std::size_t(it->second)]->addChild(holder);
    return true;
}
