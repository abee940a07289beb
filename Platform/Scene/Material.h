#pragma once
// Materials, lights, cameras and particle-system records of the scene layer. Plain data: the renderer
// maps them onto Qt Quick 3D as closely as it allows (docs/ARCHITECTURE.md lists what is approximated).
// Owned through shared_ptr by the geometries and nodes that use them; a material may be shared.
// Threads: build on any thread; once the node is in a shown scene, only the GUI thread changes it.

#include "Platform/Scene/SceneMath.h"

#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace Platform::Scene {

// Linear RGBA, each 0…1 for displayable colours (values above 1 are allowed for emission).
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

// An image kept in a file, optionally a byte range of it (an image stored inside a USDZ archive):
// offset and size are −1 for the whole file.
struct ImageFile {
    QString path;
    qint64 offset = -1;
    qint64 size = -1;
    friend bool operator==(const ImageFile&, const ImageFile&) = default;
};

// What a material property shows: nothing, a colour, a number (roughness, metalness), an image in
// memory or an image file.
using Contents = std::variant<std::monostate, Color, float, QImage, ImageFile>;

// Reads an image content (QImage or ImageFile, honouring offset and size); nothing for other contents,
// an unreadable file, or a byte range that does not lie wholly inside the file.
std::optional<QImage> contentsImage(const Contents& contents);

enum class WrapMode { clamp, repeat, mirror };

struct MaterialProperty {
    Contents contents;
    float intensity = 1;
    Float4x4 contentsTransform; // applied to texture coordinates
    WrapMode wrapS = WrapMode::clamp;
    WrapMode wrapT = WrapMode::clamp;
};

enum class LightingModel { constant, lambert, blinn, phong, physicallyBased };
enum class BlendMode { alpha, add, subtract, multiply, screen, replace, max };
// How `transparent` and `transparency` combine; dualLayer draws back faces first.
enum class TransparencyMode { aOne, rgbZero, singleLayer, dualLayer };

class Material {
public:
    QString name;
    MaterialProperty diffuse{Color{1, 1, 1, 1}};
    MaterialProperty emission{Color{0, 0, 0, 1}};
    MaterialProperty specular{Color{0, 0, 0, 1}};
    MaterialProperty metalness;        // a number 0…1; unset reads as 0
    MaterialProperty roughness;        // a number 0…1; unset reads as 0.5
    MaterialProperty normal;           // a normal map image
    MaterialProperty ambientOcclusion; // an image
    MaterialProperty transparent;
    LightingModel lightingModel = LightingModel::blinn;
    BlendMode blendMode = BlendMode::alpha;
    TransparencyMode transparencyMode = TransparencyMode::aOne;
    bool doubleSided = false;
    bool writesToDepthBuffer = true;
    bool readsFromDepthBuffer = true;
    float transparency = 1; // 1 opaque, 0 invisible
    float shininess = 1;    // Blinn/Phong exponent factor

    // The diffuse colour, or white when the diffuse contents are not a colour.
    [[nodiscard]] Color diffuseColor() const;
    // A number content, `fallback` when the property holds none.
    [[nodiscard]] static float number(const MaterialProperty& p, float fallback);
};

struct Light {
    enum class Type { ambient, directional, omni, spot };
    Type type = Type::omni;
    Color color{1, 1, 1, 1};
    float intensity = 1000; // lumens; 1000 is the standard strength
    bool castsShadow = false;
    float spotInnerAngle = 0;  // degrees
    float spotOuterAngle = 45; // degrees
    float attenuationStartDistance = 0;
    float attenuationEndDistance = 0; // 0: no fall-off
};

struct Camera {
    enum class ProjectionDirection { vertical, horizontal };
    float fieldOfView = 60; // degrees, along projectionDirection
    ProjectionDirection projectionDirection = ProjectionDirection::vertical;
    double zNear = 1;
    double zFar = 100;
    bool wantsHDR = false;
    float bloomThreshold = 1;
    float bloomIntensity = 0;
    float bloomBlurRadius = 4;
    bool wantsExposureAdaptation = true;
    float exposureOffset = 0;
};

// A particle system as the character sets it up; the stage draws its particles (Particles.h) as sprites
// facing the camera, from the moment the system is first shown.
struct ParticleSystem {
    QImage particleImage;
    float birthRate = 1;        // particles per second
    float emissionDuration = 1; // seconds
    bool loops = true;
    float particleLifeSpan = 1;
    float particleLifeSpanVariation = 0;
    float particleVelocity = 0;
    float particleVelocityVariation = 0;
    Float3 emittingDirection{0, 0, 1};
    float spreadingAngle = 0; // degrees away from the emitting direction; 180 spreads every way
    float particleSize = 1;
    float particleSizeVariation = 0;
    Float3 acceleration;
    Color particleColor{1, 1, 1, 1};
    Float4 particleColorVariation; // hue, saturation, brightness, alpha
    BlendMode blendMode = BlendMode::add;
    // Opacity over a particle's life: values at key times 0…1; empty means always 1.
    std::vector<float> opacityValues;
    std::vector<float> opacityKeyTimes;
};

} // namespace Platform::Scene
