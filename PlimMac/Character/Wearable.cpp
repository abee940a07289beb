/*
 * Holds the catalogue and the helpers that the fitting builders draw on: lookup by id, loading
 * part nodes, even sampling of a polyline and reading a body texture. A piece's id ties these
 * together, since it picks the catalogue row and also names the parts file. The catalogue is built
 * once and then only read, while part nodes are loaded anew on every call, so a builder may move
 * and repaint them freely. Failures come back as a null pointer, an empty container or nullopt.
 */
#include "PlimMac/Character/Wearable.h"

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/Usdz.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Platform::Scene;

QString Wearable::rawValue(Slot slot) {
    switch (slot) {
    case Slot::neck:
        return QStringLiteral("neck");
    case Slot::eyes:
        return QStringLiteral("eyes");
    case Slot::head:
        return QStringLiteral("head");
    case Slot::lapel:
        return QStringLiteral("lapel");
    case Slot::wrist:
        return QStringLiteral("wrist");
    }
    return {};
}

// Runs rawValue over kAllSlots, so the two directions cannot disagree. A slot left out of
// kAllSlots could be written but not read back.
std::optional<Wearable::Slot> Wearable::slotFromRawValue(const QString& raw) {
    for (Slot s : kAllSlots)
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

const std::vector<Wearable>& Wearable::catalogue() {
    // Built on the first call, with the thread-safe initialisation of a local static, and never
    // changed afterwards. Pointers handed out by find therefore stay valid for the rest of the
    // program.
    static const std::vector<Wearable> rows = [] {
        struct Row {
            const char* id;
            const char* title;
            Slot slot;
            const char* line;
        };
        // Ids are more than keys here: the builders compare some of them with literals to choose
        // sizes and tints, so renaming one changes the fitting as well as the file name.
        const Row table[] = {
            {"chain_fine", "Fine chain", Slot::neck, "Brightwick"},
            {"chain_rope", "Rope chain", Slot::neck, "Brightwick"},
            {"pearls", "Pearl strand", Slot::neck, "Moss & Marble"},
            {"pendant_diamond", "Diamond drop", Slot::neck, "Vellum House"},
            {"medallion_spark", "Spark medallion", Slot::neck, "Vellum House"},
            {"shades_classic", "Classic shades", Slot::eyes, "Harbor Row"},
            {"shades_aviator", "Gold aviators", Slot::eyes, "Brightwick"},
            {"shades_visor", "Amber visor", Slot::eyes, "Vellum House"},
            {"headphones", "Studio headphones", Slot::head, "Harbor Row"},
            {"crown", "Gold crown", Slot::head, "Vellum House"},
            {"pin_spark", "Spark pin", Slot::lapel, "Brightwick"},
            {"pin_star", "Gold star", Slot::lapel, "Brightwick"},
            {"brooch_diamond", "Diamond brooch", Slot::lapel, "Vellum House"},
            {"watch_field", "Field watch", Slot::wrist, "Harbor Row"},
            {"watch_gold", "Gold watch", Slot::wrist, "Brightwick"},
            {"watch_smart", "Smart watch", Slot::wrist, "Harbor Row"},
            {"watch_chrono", "Midnight chronograph", Slot::wrist, "Vellum House"},
            {"watch_diamond", "Diamond watch", Slot::wrist, "Vellum House"},
            {"bangle_gold", "Gold bangle", Slot::wrist, "Brightwick"},
            {"bracelet_pearl", "Pearl bracelet", Slot::wrist, "Moss & Marble"},
            {"bracelet_tennis", "Tennis bracelet", Slot::wrist, "Vellum House"},
        };
        std::vector<Wearable> out;
        for (const Row& r : table)
            out.push_back(
                {QString::fromUtf8(r.id), QString::fromUtf8(r.title), r.slot, QString::fromUtf8(r.line)});
        return out;
    }();
    return rows;
}

const Wearable* Wearable::find(const QString& id) {
    for (const Wearable& w : catalogue())
        if (w.id == id)
            return &w;
    return nullptr;
}

Wearable::Parts Wearable::loadParts(const QString& id) {
    const QString file = QStringLiteral("wear-") + id + QStringLiteral(".usdz");
    QString path = Platform::Paths::resource(file);
    if (!QFileInfo(path).isFile()) {
        const QString folder = qEnvironmentVariable("WEAR_DIR");
        if (!qEnvironmentVariableIsSet("WEAR_DIR"))
            return {};
        path = QDir(folder).filePath(file);
    }
    // The fallback path is not tested for existence; a file missing there shows up as a result
    // without a scene.
    const SceneLoadResult loaded = loadScene(path);
    if (!loaded.scene)
        return {};
    Parts parts;
    for (const char* name :
         {"band", "case", "glass", "link", "bead", "pendant", "frame", "cup", "crown", "pin"}) {
        const QString part = QString::fromLatin1(name);
        if (NodePtr node = loaded.scene->root->childNode(part, true)) {
            // Detaching happens before the next name is searched, so a part nested inside one
            // already taken leaves with it and gets no entry of its own. A glass below a case
            // stays part of the case, because case comes first in the list.
            node->removeFromParent();
            node->setTransform(Float4x4::identity());
            parts[part] = std::move(node);
        }
    }
    return parts;
}

std::vector<Wearable::Sample> Wearable::resample(std::span<const Float3> points, float spacing) {
    std::vector<Sample> out;
    // The negated test also turns away NaN. A spacing of zero would keep the inner loop below from
    // ever ending.
    if (!(spacing > 0) || !std::isfinite(spacing))
        return out;
    // Distance from the start of the current segment to the next sample. With spacing 0.4 and a
    // first segment of length 1, samples fall at 0, 0.4 and 0.8; carry reaches 1.2, and 0.2 is
    // left over for the next segment, which keeps the spacing even across corners.
    float carry = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Float3 a = points[i], b = points[i + 1];
        const float len = length(b - a);
        if (!(len > 1e-6f))
            continue;
        const Float3 u = (b - a) / len;
        while (carry <= len) {
            out.push_back({a + u * carry, u});
            carry += spacing;
        }
        carry -= len;
    }
    return out;
}

float Wearable::eyeSpan(std::span<const Eye> eyes) {
    // The order of the eyes does not matter. The fallback lets neck pieces and lapel pins be sized
    // without a pair of eyes.
    return eyes.size() == 2 ? std::abs(eyes[0].x - eyes[1].x) : 0.146f;
}

std::optional<Wearable::Texture> Wearable::sampleDiffuseTexture(const Material* material) {
    if (!material)
        return std::nullopt;
    const std::optional<QImage> image = contentsImage(material->diffuse.contents);
    if (!image)
        return std::nullopt;
    const QImage drawn =
        image->scaled(Texture::kSide, Texture::kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (drawn.isNull() || drawn.width() != Texture::kSide || drawn.height() != Texture::kSide)
        return std::nullopt;
    Texture t;
    t.rgba.resize(std::size_t(Texture::kSide) * Texture::kSide * 4);
    // Copied by scan line, so the result is tightly packed whatever stride the image uses.
    for (int y = 0; y < Texture::kSide; ++y)
        std::memcpy(t.rgba.data() + std::size_t(y) * Texture::kSide * 4, drawn.constScanLine(y),
                    std::size_t(Texture::kSide) * 4);
    return t;
}

Wearable::Float3 Wearable::Texture::texel(float u, float v) const {
    // Keeps the fractional part, so −0.25 becomes 0.75 and lands in cell 192, while 1.0 wraps to
    // cell 0. The clamp catches a tiny negative coordinate whose fraction rounds up to 1 and would
    // give cell 256.
    auto cell = [](float c) {
        const float f = c - std::floor(c);
        return std::clamp(int(f * float(kSide)), 0, kSide - 1);
    };
    const std::size_t o = (std::size_t(cell(v)) * kSide + std::size_t(cell(u))) * 4;
    if (o + 2 >= rgba.size())
        return {};
    return {float(rgba[o]) / 255.0f, float(rgba[o + 1]) / 255.0f, float(rgba[o + 2]) / 255.0f};
}
