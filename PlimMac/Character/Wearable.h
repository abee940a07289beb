#pragma once
// Wearable: the jewellery, eyewear, headwear, lapel pins and wrist pieces a character can wear. The
// record and its five slots, the catalogue of the 21 pieces the program knows, the parts files their
// 3D pieces come from, and the fitting builders that measure the character's own body mesh with rays
// and place, scale and colour the pieces on it (pieces are not made per character).
//
// Model space: the space of the character's `model` node, in its units: x across the body (the
// character's left at +x), y from front (the face looks toward −y) to back, z up. The rays only see
// surfaces inside −3 < x < 3, −3 < y < 3 and below z = 6.
//
// Parts files: "wear-<id>.usdz" in the resources folder, else in the folder named by WEAR_DIR. Only
// nodes with the part names below are taken, each with its children, geometry and materials, detached
// and given the identity transform; pieces are modelled around their own origin at these sizes:
//   link, bead, pendant, pin, cup   unit size (a bead one unit across, the others about two)
//   frame, glass (eyewear)          for an eye span of 1, centred between the eyes, facing −y
//   band (headphones)               an arch from x = −1 to +1, feet at z = 0, top at z = 1
//   crown                           around its origin with a half width of 1
//   band (wrist)                    a ring of radius 1 around the y axis
//   case, glass (wrist)             facing +z
//
// Failures are silent: a missing or unreadable parts file, a missing part, or too few surface hits give
// no piece, and the character is drawn without it.
// Threads: any. The builders read the ray function and their parts files and make new nodes that
// belong to no scene (the outfit is built on a worker thread).

#include "Platform/Scene/Node.h"

#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct Wearable {
    using Node = Platform::Scene::Node;
    using NodePtr = std::shared_ptr<Node>;
    using Float3 = Platform::Scene::Float3;

    // Where a piece is worn; a character wears at most one piece per slot. Raw values are the slots'
    // keys in the style locker's saved choices.
    enum class Slot { neck, eyes, head, lapel, wrist };
    static constexpr std::array<Slot, 5> kAllSlots{Slot::neck, Slot::eyes, Slot::head, Slot::lapel,
                                                   Slot::wrist};
    static QString rawValue(Slot slot);
    // Exact, case-sensitive: "Neck" and "necklace" are no slot.
    static std::optional<Slot> slotFromRawValue(const QString& raw);

    QString id;    // stable identifier; the parts file is "wear-" + id + ".usdz"
    QString title; // shown in the style locker
    Slot slot = Slot::neck;
    QString line; // the collection, shown under the title

    friend bool operator==(const Wearable&, const Wearable&) = default;

    // The 21 pieces, in the order the style locker lists them.
    static const std::vector<Wearable>& catalogue();
    // The catalogue row with this id, or null.
    static const Wearable* find(const QString& id);

    // The named part nodes of the piece's parts file (band, case, glass, link, bead, pendant, frame,
    // cup, crown, pin; each name present only when the file has such a node, the first one a depth-first
    // search finds). Every call reads the file again and gives independent nodes.
    using Parts = std::map<QString, NodePtr>;
    static Parts loadParts(const QString& id);

    // Points every `spacing` along the polyline from its first point; segments of length 1e-6 or less
    // are passed over. A list with fewer than two distinct points, or a spacing that is not a positive
    // number, gives no samples.
    struct Sample {
        Float3 point;     // on the polyline
        Float3 direction; // unit direction of the segment it lies on
    };
    static std::vector<Sample> resample(std::span<const Float3> points, float spacing);

    // Fitting. An eye of the face map reduced to its centre and half width (model space).
    struct Eye {
        float x = 0;
        float z = 0;
        float halfWidth = 0;
    };
    // The nearest surface hit on the segment from `from` to `to`, or nothing.
    using Ray = std::function<std::optional<Float3>(Float3 from, Float3 to)>;

    // The eye span: the distance in x of exactly two eyes, else 0.146.
    static float eyeSpan(std::span<const Eye> eyes);

    // Each builder returns a new node in model space holding the fitted parts, or null.
    // Neck pieces: links or beads along the neck line just below the neck's base, and a pendant at its
    // lowest point.
    static NodePtr buildNeckItem(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                 float centreX, float neckLow);
    // Eyewear: the frame and tinted lenses in front of the eyes; needs exactly two eyes.
    static NodePtr buildEyewear(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                float centreX);
    // Head pieces: headphones over the skull, or a crown on top of it; needs exactly two eyes.
    static NodePtr buildHeadItem(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                 float centreX, float chin);
    // Lapel pins: the pin node itself, on the chest to the character's left.
    static NodePtr buildLapelPin(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                 float centreX, float neckLow);
    // Wrist pieces, in the arm frame of the arm cut (x across the wrist, y along the forearm toward the
    // hand, z out of the back of the wrist), sized by the wrist's half width and half depth. Null for a
    // piece of another slot.
    static NodePtr buildWristItem(const Wearable& wearable, float halfWidth, float halfDepth);

    // The diffuse image of a material as 256 × 256 RGBA bytes (premultiplied alpha, rows from the top),
    // for sampling the body's colours. Nothing without a material, for contents that are not an image,
    // or an image that cannot be read.
    struct Texture {
        static constexpr int kSide = 256;
        std::vector<unsigned char> rgba; // kSide × kSide × 4
        // The colour (red, green, blue, 0…1) at texture coordinate (u, v); coordinates wrap.
        [[nodiscard]] Float3 texel(float u, float v) const;
    };
    static std::optional<Texture> sampleDiffuseTexture(const Platform::Scene::Material* material);
};
