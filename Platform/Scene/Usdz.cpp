/*
 * Loads a scene either from a text layer with its images in a folder, or from a zip archive
 * holding a text layer and its images. loadScene picks the route by file extension, and both
 * routes meet in fromText, which parses the text and hands the document to Loader together with a
 * callback that fetches image bytes. Loader indexes the prims by path, builds the node tree, and
 * binds skins last, because a mesh may come before its skeleton. A container or parse failure ends
 * the load with result.error, while a problem inside the tree is logged and just that piece is
 * dropped.
 */
#include "Platform/Scene/Usdz.h"

#include "Platform/Scene/Usda.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <map>
#include <set>
#include <zip.h>

namespace Platform::Scene {

namespace {

using Usda::Prim;
using Usda::Property;
using Usda::Value;

// Limits one archive entry by its declared uncompressed size, and also limits a loose image file
// read by loadUsdaText. Both are checked before the bytes are read into memory.
constexpr qint64 kMaxEntryBytes = 64 * 1024 * 1024;
// Limits the whole file in loadScene, for text layers as well as archives. The data loaders below
// don't check it, so a caller passing bytes directly has to bound them itself.
constexpr qint64 kMaxArchiveBytes = 512 * 1024 * 1024;

const QString kCategory = QStringLiteral("Scene");

// The one route for non-fatal trouble: callers log here and then carry on without the affected
// piece, so a partly understood scene still loads.
void logSkip(const QString& what) {
    SystemLog::info(kCategory, QStringLiteral("scene load skipped ") + what);
}

using AssetReader = std::function<std::optional<QByteArray>(const QString& path)>;

// Builds the keys used in m_prims and m_skeletons. The root is special because it already ends in
// a slash: "/" and "A" give "/A", then "/A" and "B" give "/A/B". Without the first case the keys
// would start with two slashes and no path from the document would match.
QString joinPath(const QString& parent, const QString& name) {
    if (parent == QLatin1String("/"))
        return parent + name;
    return parent + QLatin1Char('/') + name;
}

// "/A/B.outputs:rgb" → "/A/B"
QString primPathOf(const QString& propertyPath) {
    const qsizetype slash = propertyPath.lastIndexOf(QLatin1Char('/'));
    // The search for the dot starts at the last slash, so dots earlier in the path are not taken
    // for the property separator. For "../Tex.outputs:rgb" the last slash is at 2 and the dot
    // found is at 6, giving "../Tex".
    const qsizetype dot = propertyPath.indexOf(QLatin1Char('.'), slash < 0 ? 0 : slash);
    return dot < 0 ? propertyPath : propertyPath.left(dot);
}

// Works on the flat list of numbers and groups them in threes. A trailing incomplete group is
// dropped by the integer division: 7 numbers give 2 vectors.
std::vector<Float3> float3sOf(const Value& v) {
    const std::vector<double> n = v.numbers();
    std::vector<Float3> out(n.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {float(n[3 * i]), float(n[3 * i + 1]), float(n[3 * i + 2])};
    return out;
}

// Same grouping as float3sOf, in pairs: 5 numbers give 2 coordinates and the last number is
// ignored.
std::vector<Float2> float2sOf(const Value& v) {
    const std::vector<double> n = v.numbers();
    std::vector<Float2> out(n.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {float(n[2 * i]), float(n[2 * i + 1])};
    return out;
}

// Integers of a value; false when any number is not a whole number within 0…2^31 − 1 (or negative
// numbers when `allowNegative`).
bool intsOf(const Value& v, std::vector<std::int64_t>& out, bool allowNegative = false) {
    // All the checks come before the cast, since converting a NaN or an out-of-range double to an
    // integer is undefined. On failure `out` is already resized and partly filled, so callers must
    // not use it. Callers that leave negatives refused can cast the results to std::size_t and
    // need to test just the upper bound.
    const std::vector<double> n = v.numbers();
    out.resize(n.size());
    for (std::size_t i = 0; i < n.size(); ++i) {
        const double d = n[i];
        if (!std::isfinite(d) || d != std::floor(d) || d > 2147483647.0 || (!allowNegative && d < 0) ||
            d < -2147483648.0)
            return false;
        out[i] = static_cast<std::int64_t>(d);
    }
    return true;
}

// Demands exactly 16 numbers, so a missing or short matrix is reported as nothing instead of being
// read past its end.
std::optional<Float4x4> matrixOf(const Value& v) {
    const std::vector<double> n = v.numbers();
    if (n.size() != 16)
        return std::nullopt;
    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = float(n[std::size_t(i)]);
    return Float4x4::fromColumns(f); // USD rows (row-vector convention) are our columns
}

// Reads consecutive groups of 16 numbers with the same row-to-column reading as matrixOf. An
// incomplete last group is ignored, so callers compare the resulting count with the number of
// joints before indexing by joint.
std::vector<Float4x4> matricesOf(const Value& v) {
    std::vector<Float4x4> out;
    const std::vector<double> n = v.numbers();
    for (std::size_t m = 0; m + 16 <= n.size(); m += 16) {
        float f[16];
        for (int i = 0; i < 16; ++i)
            f[i] = float(n[m + std::size_t(i)]);
        out.push_back(Float4x4::fromColumns(f));
    }
    return out;
}

// Takes the three angles as x, y, z in degrees, whatever the order in the name; the name decides
// just the order of multiplication. In a product of quaternions the rightmost factor turns first,
// so the factors stand in the reverse of the name's letters.
Quat rotationFromOp(const QString& kind, Float3 degrees) {
    const Float3 r = degrees * (kPi / 180.0f);
    const Quat qx = Quat::axisAngle({1, 0, 0}, r.x), qy = Quat::axisAngle({0, 1, 0}, r.y),
               qz = Quat::axisAngle({0, 0, 1}, r.z);
    // "rotateXYZ" turns about x first, then y, then z.
    if (kind == QLatin1String("rotateXYZ"))
        return qz * qy * qx;
    if (kind == QLatin1String("rotateXZY"))
        return qy * qz * qx;
    if (kind == QLatin1String("rotateYXZ"))
        return qz * qx * qy;
    if (kind == QLatin1String("rotateYZX"))
        return qx * qz * qy;
    if (kind == QLatin1String("rotateZXY"))
        return qy * qx * qz;
    return qx * qy * qz; // rotateZYX
}

// Turns one parsed document into a scene, and is meant for a single call of run(). The maps and
// pending skins hold pointers into the document's prims, so the document must stay alive and
// unchanged while the loader works. Paths are absolute throughout, as built by joinPath.
class Loader {
public:
    Loader(const Usda::Document& doc, AssetReader readAsset)
        : m_doc(doc)
        , m_readAsset(std::move(readAsset)) {}

    std::shared_ptr<Scene> run() {
        // The index must be complete before any node is built, because materials, blend shapes and
        // skeleton bindings refer to prims by path and may point at ones that come later in the
        // file.
        for (const Prim& p : m_doc.prims)
            index(p, QStringLiteral("/"));
        for (const QString& s : m_doc.skipped)
            logSkip(s);
        auto scene = std::make_shared<Scene>();
        for (const Prim& p : m_doc.prims)
            if (auto node = build(p, QStringLiteral("/")))
                scene->root->addChild(node);
        // Skins wait until the whole tree exists: m_skeletons is filled during build, and a mesh
        // can precede its skeleton in the document.
        for (const auto& pending : m_pendingSkins)
            bindSkin(pending);
        return scene;
    }

private:
    // What bindSkin needs to finish a mesh after the tree is built. It is queued just for nodes
    // that already have geometry, which is why bindSkin reads the geometry without a check.
    struct PendingSkin {
        std::shared_ptr<Node> node;
        const Prim* mesh;
        QString path;
    };
    // jointNames, joints and bind run in parallel: entry i of each describes the same joint, in
    // the order of the skeleton's joint list. That order is also the bone order of each skinner
    // made from it.
    struct SkeletonInfo {
        std::shared_ptr<Node> node;
        std::vector<QString> jointNames;
        std::vector<std::shared_ptr<Node>> joints;
        std::vector<Float4x4> bind;
    };

    // Registers prims of every kind and specifier, including those for which build returns no
    // node, such as materials and shaders, so that they can still be found through primAt. If two
    // prims share a path, the later one replaces the earlier.
    void index(const Prim& p, const QString& parent) {
        const QString path = joinPath(parent, p.name);
        m_prims[path] = &p;
        for (const Prim& c : p.children)
            index(c, path);
    }

    const Prim* primAt(const QString& path) const {
        const auto it = m_prims.find(path);
        return it == m_prims.end() ? nullptr : it->second;
    }

    // Multiplies the operations named in xformOpOrder from left to right, so the last one listed
    // acts on a point first. With the order translate, scale, the values (5,0,0) and 2 take the
    // point (1,0,0) to (2,0,0) and then to (7,0,0). Operations that are present on the prim but
    // not listed have no effect, and without the order attribute the result is the identity.
    Float4x4 localTransform(const Prim& p, const QString& path) {
        const Property* order = p.property(QStringLiteral("xformOpOrder"));
        Float4x4 m;
        if (!order || !order->hasValue)
            return m;
        for (QString opName : order->value.texts()) {
            bool invert = false;
            if (opName.startsWith(QLatin1String("!invert!"))) {
                invert = true;
                // The prefix "!invert!" is 8 characters long; what remains is the name of the real
                // property. Pivots rely on this: the same translate property appears once plainly
                // and once inverted, with the rotation or scale between them.
                opName = opName.mid(8);
            }
            if (opName == QLatin1String("!resetXformStack!")) {
                m = {};
                continue;
            }
            const Property* op = p.property(opName);
            if (!op || !op->hasValue) {
                logSkip(QStringLiteral("missing transform operation %1 of %2").arg(opName, path));
                continue;
            }
            // The second part of the name is the kind, and any suffix after it is ignored:
            // "xformOp:translate:pivot" gives "translate".
            const QString kind = opName.section(QLatin1Char(':'), 1, 1);
            const std::vector<double> n = op->value.numbers();
            Float4x4 step;
            if (kind == QLatin1String("translate") && n.size() == 3) {
                step = Float4x4::translation({float(n[0]), float(n[1]), float(n[2])});
            } else if (kind == QLatin1String("scale") && n.size() == 3) {
                step = Float4x4::scale({float(n[0]), float(n[1]), float(n[2])});
            } else if (kind == QLatin1String("scale") && n.size() == 1) {
                step = Float4x4::scale({float(n[0]), float(n[0]), float(n[0])});
            } else if (kind.startsWith(QLatin1String("rotate")) && kind.size() == 9 && n.size() == 3) {
                step = Float4x4::rotation(rotationFromOp(kind, {float(n[0]), float(n[1]), float(n[2])}));
            } else if (kind.startsWith(QLatin1String("rotate")) && kind.size() == 7 && n.size() == 1) {
                // Each comparison yields 0 or 1, so exactly the named axis is set: "rotateY" gives
                // (0,1,0).
                const Float3 axis{float(kind.endsWith(QLatin1Char('X'))),
                                  float(kind.endsWith(QLatin1Char('Y'))),
                                  float(kind.endsWith(QLatin1Char('Z')))};
                step = Float4x4::rotation(Quat::axisAngle(axis, float(n[0]) * kPi / 180.0f));
            } else if (kind == QLatin1String("orient") && n.size() == 4) {
                // The text form puts the real part of a quaternion first, while Quat takes it
                // last, hence the order 1, 2, 3, 0. Normalizing keeps a rounded quaternion from
                // bringing a scale into the matrix.
                step =
                    Float4x4::rotation(Quat{float(n[1]), float(n[2]), float(n[3]), float(n[0])}.normalized());
            } else if (kind == QLatin1String("transform")) {
                const auto mm = matrixOf(op->value);
                if (!mm) {
                    logSkip(QStringLiteral("malformed transform of %1").arg(path));
                    continue;
                }
                step = *mm;
            } else {
                logSkip(QStringLiteral("transform operation %1 of %2").arg(opName, path));
                continue;
            }
            // The new step goes on the right, which keeps the listed order. Swapping the operands
            // would apply the operations in the opposite order.
            m = m * (invert ? step.inverse() : step);
        }
        return m;
    }

    // Returning nullptr leaves out the prim and its whole subtree, because the recursion over
    // children comes after these checks. A prim of an unsupported type is treated differently: it
    // is logged but keeps its node and transform, so its children stay in the right place.
    std::shared_ptr<Node> build(const Prim& p, const QString& parentPath) {
        const QString path = joinPath(parentPath, p.name);
        if (p.specifier != QLatin1String("def")) {
            logSkip(QStringLiteral("%1 prim %2").arg(p.specifier, path));
            return nullptr;
        }
        const QString& type = p.typeName;
        if (type == QLatin1String("Material") || type == QLatin1String("Shader") ||
            type == QLatin1String("NodeGraph") || type == QLatin1String("GeomSubset") ||
            type == QLatin1String("BlendShape"))
            return nullptr; // read where they are used
        if (type == QLatin1String("SkelAnimation")) {
            logSkip(QStringLiteral("skeleton animation %1").arg(path));
            return nullptr;
        }
        auto node = Node::make(p.name);
        node->setTransform(localTransform(p, path));
        // Only the exact word "invisible" hides a node; other values leave it shown.
        if (const Property* vis = p.property(QStringLiteral("visibility")); vis && vis->hasValue)
            node->hidden = vis->value.text == QLatin1String("invisible");
        if (type == QLatin1String("Mesh")) {
            buildMesh(*node, p, path);
        } else if (type == QLatin1String("Skeleton")) {
            buildSkeleton(node, p, path);
        } else if (!type.isEmpty() && type != QLatin1String("Xform") && type != QLatin1String("Scope") &&
                   type != QLatin1String("SkelRoot")) {
            logSkip(QStringLiteral("prim type %1 at %2").arg(type, path));
        }
        for (const Prim& c : p.children)
            if (auto child = build(c, path))
                node->addChild(child);
        return node;
    }

    // --- meshes ---

    struct Primvar {
        // States which running number selects a value: none for constant, the face for uniform,
        // the point for vertex, and the face corner for faceVarying. A cube with shared points has
        // 6 faces, 8 points and 24 corners.
        enum class Interp { constant, uniform, vertex, faceVarying } interp = Interp::vertex;
        std::vector<std::int64_t> indices; // empty when not indexed
        std::size_t count = 0;             // number of values
    };

    // Checks everything primvarIndex later relies on: each index lies within the values, and there
    // are enough entries for the chosen interpolation. More entries than needed are accepted. When
    // nothing is returned the caller clears the values too, so the mesh loads without that
    // attribute.
    std::optional<Primvar> primvarOf(const Prim& p, const Property& prop, std::size_t values,
                                     std::size_t points, std::size_t corners, std::size_t faces,
                                     const QString& path) {
        Primvar pv;
        pv.count = values;
        const auto it = prop.metadata.find(QStringLiteral("interpolation"));
        const QString interp = it != prop.metadata.end() ? it->second.text : QString();
        // An indexed primvar keeps its index list in a sibling property with ":indices" added to
        // the name, so "primvars:st" is paired with "primvars:st:indices".
        if (const Property* idx = p.property(prop.name + QStringLiteral(":indices")); idx && idx->hasValue) {
            if (!intsOf(idx->value, pv.indices)) {
                logSkip(QStringLiteral("malformed indices of %1 in %2").arg(prop.name, path));
                return std::nullopt;
            }
            for (std::int64_t i : pv.indices)
                if (std::size_t(i) >= values) {
                    logSkip(QStringLiteral("indices of %1 beyond its values in %2").arg(prop.name, path));
                    return std::nullopt;
                }
        }
        // With an index list it is the number of indices, not of values, that has to match the
        // points or corners: 24 corners may share 4 distinct coordinates.
        const std::size_t n = pv.indices.empty() ? values : pv.indices.size();
        if (interp == QLatin1String("faceVarying"))
            pv.interp = Primvar::Interp::faceVarying;
        else if (interp == QLatin1String("uniform"))
            pv.interp = Primvar::Interp::uniform;
        else if (interp == QLatin1String("constant"))
            pv.interp = Primvar::Interp::constant;
        else if (interp == QLatin1String("vertex") || interp == QLatin1String("varying"))
            pv.interp = Primvar::Interp::vertex;
        else
            pv.interp =
                (n == corners && n != points) ? Primvar::Interp::faceVarying : Primvar::Interp::vertex;
        const std::size_t needed = pv.interp == Primvar::Interp::faceVarying ? corners
                                   : pv.interp == Primvar::Interp::uniform   ? faces
                                   : pv.interp == Primvar::Interp::vertex    ? points
                                                                             : 1;
        if (n < needed || values == 0) {
            logSkip(QStringLiteral("%1 of %2 (too few values)").arg(prop.name, path));
            return std::nullopt;
        }
        return pv;
    }

    // Finds the value belonging to one corner of one face. The caller passes all three running
    // numbers and the interpolation picks one, which then goes through the index list if there is
    // one. There is no range check here: `pv` must come from primvarOf called with the same point,
    // corner and face counts.
    static std::uint32_t primvarIndex(const Primvar& pv, std::size_t point, std::size_t corner,
                                      std::size_t face) {
        const std::size_t base = pv.interp == Primvar::Interp::faceVarying ? corner
                                 : pv.interp == Primvar::Interp::uniform   ? face
                                 : pv.interp == Primvar::Interp::vertex    ? point
                                                                           : 0;
        return static_cast<std::uint32_t>(pv.indices.empty() ? base : std::size_t(pv.indices[base]));
    }

    // The given names are tried in order of preference. With a type prefix, the first primvar
    // whose type starts with it is taken as a fallback, so a coordinate set under an unusual name
    // is still found. Index lists are excluded because they are not values themselves. The result
    // points into the prim.
    const Property* findPrimvar(const Prim& p, std::initializer_list<const char*> names,
                                const char* typePrefix) {
        for (const char* n : names)
            if (const Property* prop = p.property(QLatin1String(n)); prop && prop->hasValue)
                return prop;
        if (typePrefix)
            for (const Property& prop : p.properties)
                if (prop.hasValue && prop.name.startsWith(QLatin1String("primvars:")) &&
                    prop.typeName.startsWith(QLatin1String(typePrefix)) &&
                    !prop.name.endsWith(QLatin1String(":indices")))
                    return &prop;
        return nullptr;
    }

    // Validates the faces first and returns without touching the node's geometry when they are
    // inconsistent; the node itself stays in the tree. Then it resolves normals and coordinates,
    // splits the faces into material groups, and emits one element with one material per group.
    // Blend shapes and skins come last because both need the finished geometry.
    void buildMesh(Node& node, const Prim& p, const QString& path) {
        const Property* pointsProp = p.property(QStringLiteral("points"));
        const Property* countsProp = p.property(QStringLiteral("faceVertexCounts"));
        const Property* indicesProp = p.property(QStringLiteral("faceVertexIndices"));
        if (!pointsProp || !countsProp || !indicesProp || !pointsProp->hasValue) {
            logSkip(QStringLiteral("mesh %1 without points or faces").arg(path));
            return;
        }
        const std::vector<Float3> points = float3sOf(pointsProp->value);
        std::vector<std::int64_t> counts, indices;
        if (!intsOf(countsProp->value, counts) || !intsOf(indicesProp->value, indices)) {
            logSkip(QStringLiteral("mesh %1 with malformed faces").arg(path));
            return;
        }
        std::int64_t total = 0;
        for (std::int64_t c : counts)
            total += c;
        // This equality is what lets the loops below read indices[corner] without a check, since
        // the corner numbers are running sums of the counts. The sum is kept in 64 bits because
        // single counts may come close to 2^31.
        if (total != std::int64_t(indices.size())) {
            logSkip(QStringLiteral("mesh %1 whose face counts do not match its indices").arg(path));
            return;
        }
        for (std::int64_t i : indices)
            if (std::size_t(i) >= points.size()) {
                logSkip(QStringLiteral("mesh %1 whose indices lie beyond its points").arg(path));
                return;
            }
        const std::size_t corners = indices.size(), faces = counts.size();
        const bool leftHanded = [&] {
            const Property* o = p.property(QStringLiteral("orientation"));
            return o && o->value.text == QLatin1String("leftHanded");
        }();

        // Normals and texture coordinates.
        std::vector<Float3> normals;
        std::optional<Primvar> normalVar;
        if (const Property* np = findPrimvar(p, {"primvars:normals", "normals"}, nullptr)) {
            normals = float3sOf(np->value);
            normalVar = primvarOf(p, *np, normals.size(), points.size(), corners, faces, path);
            // Clearing the values along with the rejected primvar keeps the source list below in
            // step with the entries: a source is added only when its list is not empty.
            if (!normalVar)
                normals.clear();
        }
        std::vector<Float2> uvs;
        std::optional<Primvar> uvVar;
        if (const Property* tp =
                findPrimvar(p, {"primvars:st", "primvars:st0", "primvars:UVMap"}, "texCoord2")) {
            uvs = float2sOf(tp->value);
            uvVar = primvarOf(p, *tp, uvs.size(), points.size(), corners, faces, path);
            if (!uvVar)
                uvs.clear();
        }
        auto plainVertex = [](const std::optional<Primvar>& v) {
            return !v || (v->interp == Primvar::Interp::vertex && v->indices.empty());
        };
        // One channel is enough when positions, normals and coordinates are all selected by the
        // point index. As soon as one of them needs its own index, each corner gets three entries,
        // in the order position, normal, coordinate.
        const int channels = (plainVertex(normalVar) && plainVertex(uvVar)) ? 1 : 3;

        // Face groups: GeomSubsets of faces, each with its own material; the other faces stay together.
        struct Group {
            std::vector<std::size_t> faces;
            // The prim whose material binding is consulted first: the subset, or the mesh itself
            // for the faces that no subset claimed.
            const Prim* bindingOwner;
        };
        std::vector<Group> groups;
        std::vector<int> faceGroup(faces, -1);
        for (const Prim& c : p.children) {
            if (c.typeName != QLatin1String("GeomSubset"))
                continue;
            const Property* type = c.property(QStringLiteral("elementType"));
            const Property* idx = c.property(QStringLiteral("indices"));
            std::vector<std::int64_t> fs;
            if ((type && type->value.text != QLatin1String("face")) || !idx || !intsOf(idx->value, fs)) {
                logSkip(QStringLiteral("subset %1 of %2").arg(c.name, path));
                continue;
            }
            Group g{{}, &c};
            for (std::int64_t f : fs)
                if (std::size_t(f) < faces && faceGroup[std::size_t(f)] < 0) {
                    // The number is the position this group will take once it is pushed. A subset
                    // that ends up with no faces is not pushed, and so uses up no number.
                    faceGroup[std::size_t(f)] = int(groups.size());
                    g.faces.push_back(std::size_t(f));
                }
            if (!g.faces.empty())
                groups.push_back(std::move(g));
        }
        Group rest{{}, &p};
        for (std::size_t f = 0; f < faces; ++f)
            if (faceGroup[f] < 0)
                rest.faces.push_back(f);
        if (!rest.faces.empty())
            groups.push_back(std::move(rest));

        // Running sum of the face sizes: counts 4, 3, 4 give 0, 4, 7, 11, so face 1 owns corners 4
        // to 6. It is needed because groups pick faces out of order and can't simply count corners
        // along.
        std::vector<std::size_t> firstCorner(faces + 1, 0);
        for (std::size_t f = 0; f < faces; ++f)
            firstCorner[f + 1] = firstCorner[f] + std::size_t(counts[f]);

        bool droppedSmall = false;
        std::vector<GeometryElement> elements;
        std::vector<std::shared_ptr<Material>> materials;
        const bool doubleSided = [&] {
            const Property* d = p.property(QStringLiteral("doubleSided"));
            return d && d->value.isTrue();
        }();
        for (const Group& g : groups) {
            std::vector<std::uint32_t> groupCounts, entries;
            for (std::size_t f : g.faces) {
                const std::size_t n = std::size_t(counts[f]);
                // Points and lines have no area to draw. They are left out here but still counted
                // in firstCorner, so the corners of later faces don't shift.
                if (n < 3) {
                    droppedSmall = true;
                    continue;
                }
                groupCounts.push_back(static_cast<std::uint32_t>(n));
                for (std::size_t k = 0; k < n; ++k) {
                    // For a left-handed mesh the corners are walked backwards while the first one
                    // stays first: a face of 4 is read as 0, 3, 2, 1. Normals and coordinates use
                    // the same corner number, so they stay with their points.
                    const std::size_t corner = firstCorner[f] + (leftHanded ? (k == 0 ? 0 : n - k) : k);
                    const std::size_t point = std::size_t(indices[corner]);
                    entries.push_back(static_cast<std::uint32_t>(point));
                    if (channels > 1) {
                        // A missing attribute still fills its slot, with the point index, because
                        // each corner must supply exactly as many entries as there are channels.
                        entries.push_back(normalVar ? primvarIndex(*normalVar, point, corner, f)
                                                    : static_cast<std::uint32_t>(point));
                        entries.push_back(uvVar ? primvarIndex(*uvVar, point, corner, f)
                                                : static_cast<std::uint32_t>(point));
                    }
                }
            }
            if (groupCounts.empty())
                continue;
            // elements and materials are pushed together, and skipped together for a group with no
            // usable face, so element i uses material i.
            elements.push_back(GeometryElement::polygons(groupCounts, entries, channels));
            materials.push_back(materialFor(*g.bindingOwner, p, doubleSided, path));
        }
        if (droppedSmall)
            logSkip(QStringLiteral("faces with fewer than three points in %1").arg(path));
        if (elements.empty())
            return;
        std::vector<GeometrySource> sources{GeometrySource::fromFloat3(Semantic::vertex, points)};
        if (!normals.empty())
            sources.push_back(GeometrySource::fromFloat3(Semantic::normal, normals));
        if (!uvs.empty()) {
            // USD's t runs upward; texture rows run downward.
            for (Float2& uv : uvs)
                uv.y = 1 - uv.y;
            sources.push_back(GeometrySource::fromFloat2(Semantic::texcoord, uvs));
        }
        auto geometry = std::make_shared<Geometry>(std::move(sources), std::move(elements));
        geometry->name = p.name;
        geometry->materials = std::move(materials);
        node.geometry = geometry;
        // The shape targets reuse this node's elements, so the geometry must be assigned before
        // this call.
        buildBlendShapes(node, p, path, points.size());
        if (p.property(QStringLiteral("primvars:skel:jointIndices")))
            m_pendingSkins.push_back({node.shared_from_this(), &p, path});
    }

    // Makes one target geometry per blend shape, each holding an offset for every point of the
    // mesh. Targets that can't be read are logged and left out, and a mesh with none left gets no
    // morpher.
    void buildBlendShapes(Node& node, const Prim& p, const QString& path, std::size_t pointCount) {
        const Property* targets = p.property(QStringLiteral("skel:blendShapeTargets"));
        if (!targets || !targets->hasValue)
            return;
        auto morpher = std::make_shared<Morpher>();
        morpher->calculationMode = Morpher::CalculationMode::additive;
        for (const QString& targetPath : targets->value.texts()) {
            const Prim* shape =
                primAt(targetPath.startsWith(QLatin1Char('/')) ? targetPath : joinPath(path, targetPath));
            const Property* offsets = shape ? shape->property(QStringLiteral("offsets")) : nullptr;
            if (!offsets || !offsets->hasValue) {
                logSkip(QStringLiteral("blend shape %1 of %2").arg(targetPath, path));
                continue;
            }
            const std::vector<Float3> d = float3sOf(offsets->value);
            // Starts as zero offsets for all points, so points that a shape doesn't mention stay
            // where they are. The full length is needed because the target shares the base mesh's
            // elements, whose indices run over all points.
            std::vector<Float3> full(pointCount);
            std::vector<std::int64_t> pointIndices;
            const Property* pi = shape->property(QStringLiteral("pointIndices"));
            if (pi && pi->hasValue) {
                if (!intsOf(pi->value, pointIndices)) {
                    logSkip(QStringLiteral("blend shape %1 with malformed point indices").arg(targetPath));
                    continue;
                }
                // The sparse form: offset i belongs to point pointIndices[i]. Indices 2 and 5 with
                // two offsets move just those two points. The shorter of the two lists ends the
                // loop, and indices beyond the mesh are ignored.
                for (std::size_t i = 0; i < pointIndices.size() && i < d.size(); ++i)
                    if (std::size_t(pointIndices[i]) < pointCount)
                        full[std::size_t(pointIndices[i])] = d[i];
            } else {
                for (std::size_t i = 0; i < pointCount && i < d.size(); ++i)
                    full[i] = d[i];
            }
            auto target = std::make_shared<Geometry>(
                std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, full)},
                node.geometry->elements());
            target->name = shape->name;
            morpher->targets.push_back(target);
        }
        // One weight per target that was actually added, all zero, so the mesh first appears in
        // its base shape.
        morpher->weights.assign(morpher->targets.size(), 0);
        if (!morpher->targets.empty())
            node.morpher = morpher;
    }

    // --- materials ---

    std::shared_ptr<Material> materialFor(const Prim& bindingOwner, const Prim& mesh, bool doubleSided,
                                          const QString& meshPath) {
        const Property* binding = bindingOwner.property(QStringLiteral("material:binding"));
        // A subset without a binding of its own takes the mesh's.
        if (!binding && &bindingOwner != &mesh)
            binding = mesh.property(QStringLiteral("material:binding"));
        QString target;
        if (binding && binding->hasValue && !binding->value.texts().empty())
            target = binding->value.texts().front();
        // Sidedness is a property of the mesh in the document but of the material here, so a
        // material bound by both a single-sided and a double-sided mesh needs two objects. Meshes
        // that agree on both share one object, and a change to it shows on all of them.
        const QString key = target + (doubleSided ? QStringLiteral("|2") : QStringLiteral("|1"));
        if (auto it = m_materials.find(key); it != m_materials.end())
            return it->second;
        auto material = std::make_shared<Material>();
        material->doubleSided = doubleSided;
        if (target.isEmpty()) {
            if (const Property* dc = mesh.property(QStringLiteral("primvars:displayColor"));
                dc && dc->hasValue) {
                const std::vector<double> n = dc->value.numbers();
                if (n.size() >= 3)
                    material->diffuse.contents = Color{float(n[0]), float(n[1]), float(n[2]), 1};
            }
        } else if (const Prim* mp = primAt(target)) {
            readPreviewSurface(*material, *mp, target);
        } else {
            logSkip(QStringLiteral("material binding %1 of %2 (no such prim)").arg(target, meshPath));
        }
        m_materials[key] = material;
        return material;
    }

    // Follows the material's surface output to the shader prim and copies the inputs it finds.
    // With no such shader, the material keeps its name and its default look, and the mesh still
    // loads.
    void readPreviewSurface(Material& material, const Prim& mp, const QString& path) {
        material.name = mp.name;
        const Property* out = mp.property(QStringLiteral("outputs:surface"));
        const Prim* shader =
            out && !out->connection.isEmpty() ? primAt(primPathOf(out->connection)) : nullptr;
        const Property* id = shader ? shader->property(QStringLiteral("info:id")) : nullptr;
        if (!shader || !id || id->value.text != QLatin1String("UsdPreviewSurface")) {
            logSkip(QStringLiteral("material %1 without a UsdPreviewSurface").arg(path));
            return;
        }
        material.lightingModel = LightingModel::physicallyBased;
        // These are the shader's own defaults for inputs the file leaves out. They have to be set
        // before the inputs are read, or they would overwrite the values from the file.
        material.roughness.contents = 0.5f;
        material.metalness.contents = 0.0f;
        auto input = [&](const char* name, MaterialProperty& target, bool colour) {
            const Property* in = shader->property(QLatin1String(name));
            if (!in)
                return;
            // A connected texture takes precedence over a plain value. If the image can't be
            // loaded, the plain value serves as the fallback, and if there is none the property
            // keeps what it had.
            if (!in->connection.isEmpty()) {
                if (auto image = textureOf(in->connection)) {
                    target.contents = *image;
                    return;
                }
            }
            if (!in->hasValue)
                return;
            const std::vector<double> n = in->value.numbers();
            if (colour && n.size() >= 3)
                target.contents = Color{float(n[0]), float(n[1]), float(n[2]), 1};
            else if (!colour && n.size() == 1)
                target.contents = float(n[0]);
        };
        input("inputs:diffuseColor", material.diffuse, true);
        input("inputs:emissiveColor", material.emission, true);
        input("inputs:metallic", material.metalness, false);
        input("inputs:roughness", material.roughness, false);
        input("inputs:normal", material.normal, true);
        input("inputs:occlusion", material.ambientOcclusion, false);
        if (const Property* op = shader->property(QStringLiteral("inputs:opacity")); op && op->hasValue) {
            const std::vector<double> n = op->value.numbers();
            // Values outside the range are clamped: 1.2 becomes 1.
            if (n.size() == 1)
                material.transparency = std::clamp(float(n[0]), 0.0f, 1.0f);
        }
    }

    // Follows a connection such as "/M/Tex.outputs:rgb" to the prim "/M/Tex" and decodes the image
    // it names. Each failure is logged and gives nothing, so that the caller can fall back to a
    // plain value.
    std::optional<QImage> textureOf(const QString& connection) {
        const Prim* tex = primAt(primPathOf(connection));
        const Property* id = tex ? tex->property(QStringLiteral("info:id")) : nullptr;
        if (!tex || !id || id->value.text != QLatin1String("UsdUVTexture")) {
            logSkip(QStringLiteral("shader input connected to %1").arg(connection));
            return std::nullopt;
        }
        const Property* file = tex->property(QStringLiteral("inputs:file"));
        if (!file || file->value.kind != Value::Kind::asset) {
            logSkip(QStringLiteral("texture %1 without a file").arg(connection));
            return std::nullopt;
        }
        // The path is passed on exactly as the document spells it; the callbacks given to fromText
        // resolve it against the layer's folder and may refuse it.
        const auto bytes = m_readAsset ? m_readAsset(file->value.text) : std::nullopt;
        QImage image;
        if (!bytes || !image.loadFromData(*bytes)) {
            logSkip(QStringLiteral("texture %1 (not found or unreadable)").arg(file->value.text));
            return std::nullopt;
        }
        return image;
    }

    // --- skeletons ---

    void buildSkeleton(const std::shared_ptr<Node>& node, const Prim& p, const QString& path) {
        SkeletonInfo info;
        info.node = node;
        const Property* joints = p.property(QStringLiteral("joints"));
        if (!joints || !joints->hasValue) {
            logSkip(QStringLiteral("skeleton %1 without joints").arg(path));
            return;
        }
        const std::vector<QString> names = joints->value.texts();
        std::vector<Float4x4> bind, rest;
        if (const Property* b = p.property(QStringLiteral("bindTransforms")); b && b->hasValue)
            bind = matricesOf(b->value);
        if (const Property* r = p.property(QStringLiteral("restTransforms")); r && r->hasValue)
            rest = matricesOf(r->value);
        // After this there is one bind matrix for each joint, which the indexing below and in
        // bindSkin depends on. A missing or miscounted list is replaced as a whole by identities,
        // since a partial one couldn't be assigned to joints reliably.
        if (bind.size() != names.size())
            bind.assign(names.size(), Float4x4{});
        std::map<QString, std::size_t> byPath;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const QString& jp = names[i];
            auto joint = Node::make(jp.section(QLatin1Char('/'), -1));
            // Joint names are paths of their own: "Hips/Spine/Neck" has the parent "Hips/Spine"
            // and the node name "Neck".
            const QString parentPath =
                jp.contains(QLatin1Char('/')) ? jp.section(QLatin1Char('/'), 0, -2) : QString();
            // byPath holds just the joints handled so far, so a parent is found when it is listed
            // before its children. A joint whose parent isn't found is attached to the skeleton's
            // node.
            const auto parent = byPath.find(parentPath);
            Float4x4 local;
            if (rest.size() == names.size())
                local = rest[i];
            else
                local = parent != byPath.end() ? bind[parent->second].inverse() * bind[i] : bind[i];
            joint->setTransform(local);
            if (parent != byPath.end())
                info.joints[parent->second]->addChild(joint);
            else
                node->addChild(joint);
            byPath[jp] = i;
            info.jointNames.push_back(jp);
            info.joints.push_back(joint);
        }
        info.bind = bind;
        m_skeletons[path] = std::move(info);
    }

    // Resolves the skeleton, checks the influence lists against the points, reduces them to four
    // per point and attaches a skinner. Each early return leaves the mesh in the scene, unskinned.
    void bindSkin(const PendingSkin& pending) {
        const Prim& p = *pending.mesh;
        // The skeleton: the mesh's own binding or the nearest ancestor's.
        QString skeletonPath;
        // Starts at the mesh and drops one path segment per turn until a binding is found:
        // "/A/B/Mesh", then "/A/B", then "/A". The slash at position 0 ends the walk.
        for (QString at = pending.path; !at.isEmpty() && skeletonPath.isEmpty();) {
            if (const Prim* owner = primAt(at))
                if (const Property* rel = owner->property(QStringLiteral("skel:skeleton"));
                    rel && rel->hasValue && !rel->value.texts().empty())
                    skeletonPath = rel->value.texts().front();
            const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
            at = slash <= 0 ? QString() : at.left(slash);
        }
        const auto sk = m_skeletons.find(skeletonPath);
        if (sk == m_skeletons.end()) {
            logSkip(QStringLiteral("skin of %1 (no skeleton)").arg(pending.path));
            return;
        }
        const SkeletonInfo& info = sk->second;
        const Property* ji = p.property(QStringLiteral("primvars:skel:jointIndices"));
        const Property* jw = p.property(QStringLiteral("primvars:skel:jointWeights"));
        std::vector<std::int64_t> indices;
        if (!ji || !jw || !intsOf(ji->value, indices)) {
            logSkip(QStringLiteral("skin of %1 (malformed joint indices)").arg(pending.path));
            return;
        }
        const std::vector<double> weights = jw->value.numbers();
        int elementSize = 1;
        if (auto it = ji->metadata.find(QStringLiteral("elementSize")); it != ji->metadata.end()) {
            const double size = it->second.number;
            // The range is tested before the cast, because converting NaN or a huge number to int
            // is undefined. The upper bound also keeps the product with the point count small.
            elementSize =
                (std::isfinite(size) && size >= 1 && size <= 64) ? int(size) : 0; // 0: refused below
        }
        const std::size_t V = pending.node->geometry->positions().size();
        // The lists are flat, with elementSize entries per point, so 8 points with 4 influences
        // each need at least 32 entries. This check keeps the reads at v * elementSize + k within
        // both lists.
        if (elementSize < 1 || elementSize > 64 || indices.size() != weights.size() ||
            indices.size() < V * std::size_t(elementSize)) {
            logSkip(
                QStringLiteral("skin of %1 (joint influences do not match the points)").arg(pending.path));
            return;
        }
        // The mesh may name its own joint order.
        std::vector<std::size_t> remap(info.joints.size());
        for (std::size_t i = 0; i < remap.size(); ++i)
            remap[i] = i;
        if (const Property* mj = p.property(QStringLiteral("skel:joints")); mj && mj->hasValue) {
            remap.clear();
            for (const QString& name : mj->value.texts()) {
                const auto at = std::find(info.jointNames.begin(), info.jointNames.end(), name);
                remap.push_back(at == info.jointNames.end() ? 0 : std::size_t(at - info.jointNames.begin()));
            }
        }
        std::vector<std::int16_t> outIndices(4 * V, 0);
        std::vector<float> outWeights(4 * V, 0);
        for (std::size_t v = 0; v < V; ++v) {
            std::vector<std::pair<float, std::size_t>> influences;
            for (int k = 0; k < elementSize; ++k) {
                const std::size_t at = v * std::size_t(elementSize) + std::size_t(k);
                const std::size_t j = std::size_t(indices[at]);
                // Zero weights are mere padding in the fixed-size lists, and would otherwise take
                // up some of the four places.
                if (j < remap.size() && weights[at] > 0)
                    influences.push_back({float(weights[at]), remap[j]});
            }
            // Strongest first, so that cutting to four drops the weakest. A stable sort keeps
            // equal weights in file order, which makes the choice repeatable.
            std::stable_sort(influences.begin(), influences.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            influences.resize(std::min<std::size_t>(influences.size(), 4));
            float sum = 0;
            for (const auto& inf : influences)
                sum += inf.first;
            for (std::size_t k = 0; k < influences.size(); ++k) {
                outIndices[4 * v + k] = static_cast<std::int16_t>(influences[k].second);
                // Dividing by the remaining sum makes the weights add up to 1 again after the cut.
                // Weights 0.4, 0.3, 0.2, 0.05, 0.05 keep the first four, with the sum 0.95, so the
                // first becomes about 0.42. Unused places stay at weight 0.
                outWeights[4 * v + k] = sum > 0 ? influences[k].first / sum : 0;
            }
        }
        Float4x4 geomBind;
        if (const Property* gb = p.property(QStringLiteral("primvars:skel:geomBindTransform"));
            gb && gb->hasValue)
            if (auto m = matrixOf(gb->value))
                geomBind = *m;
        auto skinner = std::make_shared<Skinner>();
        skinner->skeleton = info.node;
        for (std::size_t j = 0; j < info.joints.size(); ++j) {
            skinner->bones.push_back(info.joints[j]);
            // Read from right to left: geomBind takes a mesh point to where it was when bound to
            // the skeleton, and the inverse bind matrix takes it from there into the joint's
            // space. Bones are pushed in skeleton order, the order remap translates into.
            skinner->boneInverseBindTransforms.push_back(info.bind[j].inverse() * geomBind);
        }
        skinner->boneIndices = GeometrySource::fromInt16(Semantic::boneIndices, outIndices, 4);
        skinner->boneWeights = GeometrySource::fromFloats(Semantic::boneWeights, outWeights, 4);
        pending.node->skinner = skinner;
    }

    // Held by reference, not copied: the document has to outlive the loader, as it does in
    // fromText.
    const Usda::Document& m_doc;
    AssetReader m_readAsset;
    std::map<QString, const Prim*> m_prims;
    std::map<QString, std::shared_ptr<Material>> m_materials;
    std::map<QString, SkeletonInfo> m_skeletons;
    std::vector<PendingSkin> m_pendingSkins;
};

// Both loading routes end here. The axis and unit settings replace the result's defaults only when
// the layer states them. The reader is called during run() and not afterwards, so it may refer to
// things that live just until this function returns.
SceneLoadResult fromText(const QByteArray& text, AssetReader reader) {
    SceneLoadResult result;
    const Usda::ParseResult parsed = Usda::parse(text);
    if (!parsed.document) {
        result.error = parsed.error;
        return result;
    }
    const auto& meta = parsed.document->metadata;
    if (auto it = meta.find(QStringLiteral("upAxis")); it != meta.end())
        result.upAxis = it->second.text;
    if (auto it = meta.find(QStringLiteral("metersPerUnit"));
        it != meta.end() && it->second.kind == Value::Kind::number)
        result.metersPerUnit = it->second.number;
    Loader loader(*parsed.document, std::move(reader));
    result.scene = loader.run();
    return result;
}

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits one that is only
    // read.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads one entry whole, or gives nothing when its size is unknown or too large, or when its data
// ends early. An empty entry gives an empty array, which is a success.
std::optional<QByteArray> readEntry(zip_t* archive, zip_int64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The size has to be marked valid before it is used, since it determines both the limit check
    // and the allocation. It is the uncompressed size, so a small entry that would expand hugely
    // is refused before memory is taken.
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > zip_uint64_t(kMaxEntryBytes))
        return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, zip_uint64_t(index), 0));
    if (!file)
        return std::nullopt;
    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    qsizetype got = 0;
    // zip_fread may deliver less than asked for, so the loop runs until the buffer is full. The
    // buffer starts uninitialized, and therefore a short read has to fail instead of returning it
    // partly filled.
    while (got < bytes.size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, zip_uint64_t(bytes.size() - got));
        if (n <= 0)
            return std::nullopt;
        got += qsizetype(n);
    }
    return bytes;
}

// The asset's path inside `folder`; nothing for an absolute path or one that climbs out of the folder
// (a scene file may only name images that travel with it).
std::optional<QString> assetPathInside(const QString& folder, const QString& asset) {
    // Cleaning first resolves inner steps, so the tests need to look just at the start of the
    // path: "tex/../a.png" becomes "a.png" and is accepted, while "tex/../../a.png" becomes
    // "../a.png" and is refused. The colon test also rules out drive letters and URL schemes. The
    // check works on the text of the path alone and doesn't look at the disk.
    const QString relative = QDir::cleanPath(asset);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative == QLatin1String("..") ||
        relative.startsWith(QLatin1String("../")) || relative.contains(QLatin1Char(':')))
        return std::nullopt;
    return folder.isEmpty() ? relative : folder + QLatin1Char('/') + relative;
}

} // namespace

SceneLoadResult loadUsdzData(const QByteArray& bytes) {
    SceneLoadResult result;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 means the library doesn't take over the buffer, so `bytes` must stay unchanged for as
    // long as the archive is open. It does, because the archive is closed before this function
    // returns.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        result.error = QStringLiteral("the archive cannot be read");
        return result;
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // On failure the source still belongs to this function and must be freed; on success the
        // archive owns it, and freeing it here would free it twice.
        zip_source_free(source);
        result.error =
            QStringLiteral("not a zip archive (%1)").arg(QString::fromUtf8(zip_error_strerror(&error)));
        zip_error_fini(&error);
        return result;
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    zip_int64_t layer = -1;
    QString layerName;
    // Takes the first entry with a layer extension, in archive order, since the first file of a
    // USDZ package is its main layer. ".usdc" is accepted here so that such an archive gets the
    // message about binary layers below, not the one about a missing layer.
    for (zip_int64_t i = 0; i < count && layer < 0; ++i) {
        const char* name = zip_get_name(archive.get(), zip_uint64_t(i), 0);
        const QString n = name ? QString::fromUtf8(name) : QString();
        if (n.endsWith(QLatin1String(".usda")) || n.endsWith(QLatin1String(".usd")) ||
            n.endsWith(QLatin1String(".usdc"))) {
            layer = i;
            layerName = n;
        }
    }
    if (layer < 0) {
        result.error = QStringLiteral("the archive holds no scene layer");
        return result;
    }
    const auto text = readEntry(archive.get(), layer);
    if (!text) {
        result.error = QStringLiteral("the scene layer %1 cannot be read").arg(layerName);
        return result;
    }
    // The content decides, not the extension, because a ".usd" file may hold either text or binary
    // data.
    if (text->startsWith("PXR-USDC")) {
        result.error = QStringLiteral("the scene layer %1 is binary, which is not read").arg(layerName);
        return result;
    }
    // Image paths are relative to the layer's own folder: a layer "sub/scene.usda" naming "a.png"
    // means the entry "sub/a.png".
    const QString folder =
        layerName.contains(QLatin1Char('/')) ? layerName.section(QLatin1Char('/'), 0, -2) : QString();
    zip_t* raw = archive.get();
    // The callback borrows the archive through a plain pointer. That works because fromText has
    // finished with the callback by the time it returns, and the archive is closed only after
    // that.
    return fromText(*text, [raw, folder](const QString& asset) -> std::optional<QByteArray> {
        const auto inside = assetPathInside(folder, asset);
        if (!inside)
            return std::nullopt;
        const QByteArray name = inside->toUtf8();
        const zip_int64_t at = zip_name_locate(raw, name.constData(), 0);
        if (at < 0)
            return std::nullopt;
        return readEntry(raw, at);
    });
}

SceneLoadResult loadUsdaText(const QByteArray& text, const QString& assetFolder) {
    return fromText(text, [assetFolder](const QString& asset) -> std::optional<QByteArray> {
        const auto inside = assetPathInside(assetFolder, asset);
        // Without a folder no image is read at all; assetPathInside would otherwise return a bare
        // relative path, which would be looked up in the process's working directory.
        if (assetFolder.isEmpty() || !inside)
            return std::nullopt;
        QFile f(*inside);
        if (f.size() > kMaxEntryBytes || !f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    });
}

SceneLoadResult loadScene(const QString& path) {
    SceneLoadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot open %1").arg(path);
        return result;
    }
    if (file.size() > kMaxArchiveBytes) {
        result.error = QStringLiteral("%1 is too large").arg(path);
        return result;
    }
    const QByteArray bytes = file.readAll();
    // The extension test ignores case, and any other extension is treated as an archive. The
    // folder is made absolute so that image lookups don't depend on the working directory.
    if (path.endsWith(QLatin1String(".usda"), Qt::CaseInsensitive))
        return loadUsdaText(bytes, QFileInfo(path).absolutePath());
    return loadUsdzData(bytes);
}

} // namespace Platform::Scene
