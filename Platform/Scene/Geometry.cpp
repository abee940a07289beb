#include "Platform/Scene/Geometry.h"

#include "Platform/Scene/RenderMesh.h"

#include <QFile>
#include <cstring>

namespace Platform::Scene {

namespace {

template <typename T> QByteArray bytesOf(std::span<const T> values) {
    return QByteArray(reinterpret_cast<const char*>(values.data()),
                      static_cast<qsizetype>(values.size_bytes()));
}

template <typename T> T readAt(const QByteArray& data, qsizetype offset) {
    T v;
    std::memcpy(&v, data.constData() + offset, sizeof(T));
    return v;
}

} // namespace

GeometrySource GeometrySource::fromFloat3(Semantic semantic, std::span<const Float3> vectors) {
    return {semantic, bytesOf(vectors), static_cast<int>(vectors.size()), true, 3, 4, 0, 12};
}

GeometrySource GeometrySource::fromFloat2(Semantic semantic, std::span<const Float2> vectors) {
    return {semantic, bytesOf(vectors), static_cast<int>(vectors.size()), true, 2, 4, 0, 8};
}

GeometrySource GeometrySource::fromFloats(Semantic semantic, std::span<const float> values, int components) {
    return {semantic, bytesOf(values), static_cast<int>(values.size()) / components, true, components, 4,
            0,        components * 4};
}

GeometrySource GeometrySource::fromInt16(Semantic semantic, std::span<const std::int16_t> values,
                                         int components) {
    return {semantic, bytesOf(values), static_cast<int>(values.size()) / components, false, components, 2,
            0,        components * 2};
}

bool GeometrySource::fits() const {
    if (vectorCount < 0 || componentsPerVector < 0 || dataOffset < 0 || dataStride < 0)
        return false;
    if (bytesPerComponent != 1 && bytesPerComponent != 2 && bytesPerComponent != 4 && bytesPerComponent != 8)
        return false;
    if (vectorCount == 0)
        return true;
    const qint64 last = qint64(dataOffset) + qint64(vectorCount - 1) * dataStride +
                        qint64(componentsPerVector) * bytesPerComponent;
    return last <= data.size();
}

float GeometrySource::component(int i, int c) const {
    const qsizetype at = qsizetype(dataOffset) + qsizetype(i) * dataStride + qsizetype(c) * bytesPerComponent;
    if (floatComponents) {
        if (bytesPerComponent == 8)
            return static_cast<float>(readAt<double>(data, at));
        return readAt<float>(data, at);
    }
    switch (bytesPerComponent) {
    case 1:
        return static_cast<float>(readAt<std::uint8_t>(data, at));
    case 2:
        return static_cast<float>(readAt<std::int16_t>(data, at));
    case 8:
        return static_cast<float>(readAt<std::int64_t>(data, at));
    default:
        return static_cast<float>(readAt<std::int32_t>(data, at));
    }
}

std::vector<Float3> GeometrySource::float3s() const {
    std::vector<Float3> out;
    if (!fits())
        return out;
    out.resize(static_cast<std::size_t>(vectorCount));
    const int n = std::min(componentsPerVector, 3);
    for (int i = 0; i < vectorCount; ++i)
        for (int c = 0; c < n; ++c)
            out[static_cast<std::size_t>(i)][c] = component(i, c);
    return out;
}

std::vector<Float2> GeometrySource::float2s() const {
    std::vector<Float2> out;
    if (!fits())
        return out;
    out.resize(static_cast<std::size_t>(vectorCount));
    for (int i = 0; i < vectorCount; ++i) {
        if (componentsPerVector > 0)
            out[static_cast<std::size_t>(i)].x = component(i, 0);
        if (componentsPerVector > 1)
            out[static_cast<std::size_t>(i)].y = component(i, 1);
    }
    return out;
}

GeometryElement GeometryElement::triangles(std::span<const std::uint32_t> indices) {
    return {bytesOf(indices), PrimitiveType::triangles, static_cast<int>(indices.size() / 3), 4, 1, false};
}

GeometryElement GeometryElement::triangles16(std::span<const std::uint16_t> indices) {
    return {bytesOf(indices), PrimitiveType::triangles, static_cast<int>(indices.size() / 3), 2, 1, false};
}

GeometryElement GeometryElement::polygons(std::span<const std::uint32_t> counts,
                                          std::span<const std::uint32_t> entries, int channels) {
    QByteArray data = bytesOf(counts);
    data.append(bytesOf(entries));
    return {data, PrimitiveType::polygon, static_cast<int>(counts.size()), 4, channels, channels > 1};
}

std::uint32_t GeometryElement::entry(qsizetype e) const {
    const qsizetype at = e * bytesPerIndex;
    switch (bytesPerIndex) {
    case 1:
        return readAt<std::uint8_t>(data, at);
    case 2:
        return readAt<std::uint16_t>(data, at);
    default:
        return readAt<std::uint32_t>(data, at);
    }
}

struct Geometry::Triangles {
    std::once_flag once;
    std::vector<std::vector<std::uint32_t>> perElement;
};

Geometry::Geometry(std::vector<GeometrySource> sources, std::vector<GeometryElement> elements)
    : m_sources(std::move(sources))
    , m_elements(std::move(elements))
    , m_triangles(std::make_shared<Triangles>()) {
    if (const GeometrySource* v = source(Semantic::vertex))
        m_positions = v->float3s();
    for (const Float3& p : m_positions)
        m_box.grow(p);
}

const GeometrySource* Geometry::source(Semantic semantic) const {
    for (const auto& s : m_sources)
        if (s.semantic == semantic)
            return &s;
    return nullptr;
}

std::shared_ptr<Material> Geometry::materialFor(std::size_t element) const {
    if (materials.empty())
        return nullptr;
    return materials[element % materials.size()];
}

std::shared_ptr<Material> Geometry::firstMaterial() const {
    return materials.empty() ? nullptr : materials.front();
}

const std::vector<std::uint32_t>& Geometry::triangleVertices(std::size_t element) const {
    static const std::vector<std::uint32_t> none;
    std::call_once(m_triangles->once, [this] {
        const auto vertices = std::uint32_t(m_positions.size());
        for (const GeometryElement& e : m_elements) {
            std::vector<std::uint32_t>& out = m_triangles->perElement.emplace_back();
            const std::vector<std::uint32_t> corners = triangleCornerEntries(e);
            for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
                const std::uint32_t a = e.entry(corners[i]), b = e.entry(corners[i + 1]),
                                    c = e.entry(corners[i + 2]);
                if (a < vertices && b < vertices && c < vertices)
                    out.insert(out.end(), {a, b, c});
            }
        }
    });
    return element < m_triangles->perElement.size() ? m_triangles->perElement[element] : none;
}

std::shared_ptr<Geometry> Geometry::copy() const {
    return std::make_shared<Geometry>(*this);
}

void Geometry::setPrimitive(Primitive primitive, Box box) {
    m_primitive = primitive;
    m_box = box;
}

Color Material::diffuseColor() const {
    if (const auto* c = std::get_if<Color>(&diffuse.contents))
        return *c;
    return {1, 1, 1, 1};
}

float Material::number(const MaterialProperty& p, float fallback) {
    if (const auto* f = std::get_if<float>(&p.contents))
        return *f;
    return fallback;
}

std::optional<QImage> contentsImage(const Contents& contents) {
    if (const auto* image = std::get_if<QImage>(&contents))
        return image->isNull() ? std::nullopt : std::optional<QImage>(*image);
    const auto* file = std::get_if<ImageFile>(&contents);
    if (!file)
        return std::nullopt;
    QFile f(file->path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes;
    if (file->offset >= 0 && file->size >= 0) {
        // The range names an image inside an archive: it must lie wholly inside the file.
        const qint64 total = f.size();
        if (file->offset > total || file->size > total - file->offset || !f.seek(file->offset))
            return std::nullopt;
        bytes = f.read(file->size);
    } else {
        bytes = f.readAll();
    }
    QImage image;
    if (bytes.isEmpty() || !image.loadFromData(bytes))
        return std::nullopt;
    return image;
}

} // namespace Platform::Scene
