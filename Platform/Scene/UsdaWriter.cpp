#include "Platform/Scene/UsdaWriter.h"

#include "Platform/Scene/RenderMesh.h"

#include <map>
#include <set>

namespace Platform::Scene {

namespace {

QString num(double v) {
    if (!std::isfinite(v))
        return QStringLiteral("0");
    if (std::abs(v) < 5e-8)
        return QStringLiteral("0");
    return QString::number(v, 'g', 7);
}

QString tuple(std::initializer_list<double> values) {
    QStringList parts;
    for (double v : values)
        parts << num(v);
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString quoted(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// USD prim names: letters, digits and underscores, not starting with a digit.
QString primName(const QString& name, const QString& fallback) {
    QString out;
    for (QChar c : name)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_') ? c : QLatin1Char('_');
    if (out.isEmpty())
        out = fallback;
    if (out.front().isDigit())
        out.prepend(QLatin1Char('_'));
    return out;
}

class Writer {
public:
    Writer(const Node& top, const UsdaWriteOptions& options)
        : m_top(top)
        , m_options(options) {}

    QByteArray run() {
        m_topName = primName(m_top.name, QStringLiteral("Root"));
        collectMaterials(m_top);
        out << "#usda 1.0\n(\n";
        if (!m_options.documentation.isEmpty())
            out << "    doc = " << quoted(m_options.documentation) << "\n";
        out << "    defaultPrim = " << quoted(m_topName) << "\n";
        out << "    metersPerUnit = " << num(m_options.metersPerUnit) << "\n";
        out << "    upAxis = " << quoted(m_options.upAxis) << "\n)\n\n";
        writeNode(m_top, m_topName, 0, true);
        return m_text.toUtf8();
    }

private:
    struct Stream {
        QString& s;
        Stream& operator<<(const QString& v) {
            s += v;
            return *this;
        }
        Stream& operator<<(const char* v) {
            s += QLatin1String(v);
            return *this;
        }
    };

    void collectMaterials(const Node& node) {
        if (node.geometry)
            for (const auto& m : node.geometry->materials)
                if (m && !m_materialNames.count(m.get())) {
                    QString base = primName(m->name, QStringLiteral("Material"));
                    QString name = base;
                    for (int k = 2; m_usedNames.count(name); ++k)
                        name = base + QLatin1Char('_') + QString::number(k);
                    m_usedNames.insert(name);
                    m_materialNames[m.get()] = name;
                    m_materialOrder.push_back(m.get());
                }
        for (const auto& c : node.children())
            collectMaterials(*c);
    }

    QString indent(int depth) const { return QString(depth * 4, QLatin1Char(' ')); }

    void writeTransform(const Node& node, int depth) {
        const QString in = indent(depth);
        QStringList order;
        const Float3 p = node.position();
        const Quat q = node.orientation();
        const Float3 s = node.scale();
        if (p != Float3{}) {
            out << in << "double3 xformOp:translate = " << tuple({p.x, p.y, p.z}) << "\n";
            order << QStringLiteral("\"xformOp:translate\"");
        }
        if (q != Quat{}) {
            out << in << "quatf xformOp:orient = " << tuple({q.w, q.x, q.y, q.z}) << "\n";
            order << QStringLiteral("\"xformOp:orient\"");
        }
        if (s != Float3{1, 1, 1}) {
            out << in << "float3 xformOp:scale = " << tuple({s.x, s.y, s.z}) << "\n";
            order << QStringLiteral("\"xformOp:scale\"");
        }
        if (!order.isEmpty())
            out << in << "uniform token[] xformOpOrder = [" << order.join(QStringLiteral(", ")) << "]\n";
        if (node.hidden)
            out << in << "token visibility = \"invisible\"\n";
    }

    void writeMesh(const Geometry& g, int depth) {
        const QString in = indent(depth);
        const std::vector<Float3>& points = g.positions();
        const GeometrySource* ns = g.source(Semantic::normal);
        const GeometrySource* ts = g.source(Semantic::texcoord);
        const std::vector<Float3> normals = ns ? ns->float3s() : std::vector<Float3>{};
        const std::vector<Float2> uvs = ts ? ts->float2s() : std::vector<Float2>{};
        QStringList pts, nrm, st, counts, indices;
        for (const Float3& v : points)
            pts << tuple({v.x, v.y, v.z});
        const bool perVertexNormals = normals.size() == points.size();
        const bool perVertexUVs = uvs.size() == points.size();
        if (perVertexNormals)
            for (const Float3& v : normals)
                nrm << tuple({v.x, v.y, v.z});
        if (perVertexUVs)
            for (const Float2& v : uvs)
                st << tuple({v.x, 1 - v.y});
        std::vector<QStringList> subsets;
        std::size_t face = 0;
        for (const GeometryElement& e : g.elements()) {
            QStringList faces;
            const std::vector<std::uint32_t> corners = triangleCornerEntries(e);
            for (std::size_t c = 0; c + 2 < corners.size(); c += 3) {
                counts << QStringLiteral("3");
                for (int k = 0; k < 3; ++k)
                    indices << QString::number(e.entry(corners[c + std::size_t(k)]));
                faces << QString::number(face++);
            }
            subsets.push_back(faces);
        }
        out << in << "int[] faceVertexCounts = [" << counts.join(QStringLiteral(", ")) << "]\n";
        out << in << "int[] faceVertexIndices = [" << indices.join(QStringLiteral(", ")) << "]\n";
        out << in << "point3f[] points = [" << pts.join(QStringLiteral(", ")) << "]\n";
        if (!nrm.isEmpty())
            out << in << "normal3f[] normals = [" << nrm.join(QStringLiteral(", ")) << "] (\n"
                << in << "    interpolation = \"vertex\"\n"
                << in << ")\n";
        if (!st.isEmpty())
            out << in << "texCoord2f[] primvars:st = [" << st.join(QStringLiteral(", ")) << "] (\n"
                << in << "    interpolation = \"vertex\"\n"
                << in << ")\n";
        out << in << "uniform token subdivisionScheme = \"none\"\n";
        const auto first = g.firstMaterial();
        if (first && first->doubleSided)
            out << in << "uniform bool doubleSided = 1\n";
        if (first)
            out << in << "rel material:binding = </" << m_topName << "/Materials/"
                << m_materialNames[first.get()] << ">\n";
        if (g.elements().size() > 1) {
            for (std::size_t e = 0; e < subsets.size(); ++e) {
                const auto m = g.materialFor(e);
                if (subsets[e].isEmpty() || !m)
                    continue;
                out << "\n"
                    << in << "def GeomSubset \"part" << QString::number(e) << "\" (\n"
                    << in << "    prepend apiSchemas = [\"MaterialBindingAPI\"]\n"
                    << in << ")\n"
                    << in << "{\n";
                out << in << "    uniform token elementType = \"face\"\n";
                out << in << "    uniform token familyName = \"materialBind\"\n";
                out << in << "    int[] indices = [" << subsets[e].join(QStringLiteral(", ")) << "]\n";
                out << in << "    rel material:binding = </" << m_topName << "/Materials/"
                    << m_materialNames[m.get()] << ">\n";
                out << in << "}\n";
            }
        }
    }

    void writeNode(const Node& node, const QString& name, int depth, bool isTop) {
        const QString in = indent(depth);
        const bool leafMesh = node.geometry && node.children().empty();
        out << in << "def " << (leafMesh ? "Mesh" : "Xform") << " " << quoted(name);
        if (leafMesh && node.geometry->firstMaterial())
            out << " (\n" << in << "    prepend apiSchemas = [\"MaterialBindingAPI\"]\n" << in << ")";
        out << "\n" << in << "{\n";
        writeTransform(node, depth + 1);
        if (leafMesh)
            writeMesh(*node.geometry, depth + 1);
        std::set<QString> siblings;
        auto childName = [&](const QString& wanted) {
            QString n = primName(wanted, QStringLiteral("node"));
            QString unique = n;
            for (int k = 2; siblings.count(unique); ++k)
                unique = n + QLatin1Char('_') + QString::number(k);
            siblings.insert(unique);
            return unique;
        };
        if (node.geometry && !leafMesh) {
            auto shape = Node::make(name + QStringLiteral("Shape"));
            shape->geometry = node.geometry;
            out << "\n";
            writeNode(*shape, childName(shape->name), depth + 1, false);
        }
        for (const auto& child : node.children()) {
            out << "\n";
            writeNode(*child, childName(child->name), depth + 1, false);
        }
        if (isTop && !m_materialOrder.empty())
            writeMaterials(depth + 1);
        out << in << "}\n";
    }

    void writeMaterials(int depth) {
        const QString in = indent(depth);
        out << "\n" << in << "def Scope \"Materials\"\n" << in << "{\n";
        for (const Material* m : m_materialOrder) {
            const QString name = m_materialNames[m];
            const QString path = QStringLiteral("/") + m_topName + QStringLiteral("/Materials/") + name;
            const QString in2 = indent(depth + 1), in3 = indent(depth + 2), in4 = indent(depth + 3);
            out << in2 << "def Material " << quoted(name) << "\n" << in2 << "{\n";
            out << in3 << "token outputs:surface.connect = <" << path << "/Surface.outputs:surface>\n\n";
            out << in3 << "def Shader \"Surface\"\n" << in3 << "{\n";
            out << in4 << "uniform token info:id = \"UsdPreviewSurface\"\n";
            const Color d = m->diffuseColor();
            out << in4 << "color3f inputs:diffuseColor = " << tuple({d.r, d.g, d.b}) << "\n";
            if (const auto* e = std::get_if<Color>(&m->emission.contents);
                e && (e->r > 0 || e->g > 0 || e->b > 0))
                out << in4 << "color3f inputs:emissiveColor = "
                    << tuple({e->r * m->emission.intensity, e->g * m->emission.intensity,
                              e->b * m->emission.intensity})
                    << "\n";
            out << in4 << "float inputs:metallic = " << num(Material::number(m->metalness, 0)) << "\n";
            out << in4 << "float inputs:roughness = " << num(Material::number(m->roughness, 0.5f)) << "\n";
            if (m->transparency < 1)
                out << in4 << "float inputs:opacity = " << num(m->transparency) << "\n";
            out << in4 << "token outputs:surface\n" << in3 << "}\n" << in2 << "}\n";
        }
        out << in << "}\n";
    }

    const Node& m_top;
    const UsdaWriteOptions& m_options;
    QString m_text;
    Stream out{m_text};
    QString m_topName;
    std::map<const Material*, QString> m_materialNames;
    std::vector<const Material*> m_materialOrder;
    std::set<QString> m_usedNames;
};

} // namespace

QByteArray writeUsda(const Node& top, const UsdaWriteOptions& options) {
    return Writer(top, options).run();
}

} // namespace Platform::Scene
