#pragma once
// Field: a character as a signed distance field made of blobs. A blob is one material's volume: a
// smooth union of shapes (spheres, ellipsoids, cones with rounded ends, rounded boxes, tori), limited by
// clipping shapes (intersection) and carved by cuts (smooth subtraction). The figure is the plain union
// of its blobs; the blob nearest to a surface point gives that point its material, and the shape
// nearest to it inside that blob gives its body part (for the skin weights).
//
// Distances are in model units (metres), exact for spheres, cones and boxes, close for ellipsoids.
// Threads: a built figure is read-only and may be evaluated from many threads.

#include "Platform/Scene/SceneMath.h"

#include <deque>
#include <vector>

namespace HumanGen {

using Platform::Scene::Box;
using Platform::Scene::Float3;
using Platform::Scene::Quat;

// Body parts the skin weights start from.
enum class Part { body, head, leftArm, rightArm, leftLeg, rightLeg };

struct Shape {
    enum class Kind { sphere, ellipsoid, cone, box, torus };
    Kind kind = Kind::sphere;
    Float3 a;     // centre (sphere, ellipsoid, box, torus) or first end (cone)
    Float3 b;     // second end (cone)
    Float3 size;  // ellipsoid radii, box half extents
    float r1 = 0; // radius (sphere, box corner, cone at a), torus pipe
    float r2 = 0; // cone radius at b, torus ring radius
    Quat turn;    // local frame of ellipsoids, boxes and tori (model from local)
    Part part = Part::body;
    // Its own smoothing radius: as a shape, how softly it joins the shapes before it (at most the blob's
    // blend; negative: the blend), so that a nose or a lip keeps its edges on a softly blended face; as a
    // cut, how softly it carves (negative: the blob's cutBlend).
    float softness = -1;
    Box bounds; // filled by finish()

    float distance(Float3 p) const;
    void finish();
};

Shape sphere(Float3 c, float r, Part part = Part::body);
Shape ellipsoid(Float3 c, Float3 radii, Part part = Part::body, Quat turn = {});
Shape cone(Float3 a, float ra, Float3 b, float rb, Part part = Part::body);
Shape roundBox(Float3 c, Float3 half, float corner, Part part = Part::body, Quat turn = {});
Shape torus(Float3 c, float ring, float pipe, Part part = Part::body, Quat turn = {});
// The shape with its own smoothing radius (see Shape::softness).
inline Shape soft(Shape s, float k) {
    s.softness = k;
    return s;
}

struct Blob {
    int material = 0;
    float blend = 0.02f; // smooth-union radius of its shapes
    std::vector<Shape> shapes;
    std::vector<Shape> clips; // the blob is kept only inside every clip shape
    std::vector<Shape> cuts;  // carved out, smoothly by cutBlend
    float cutBlend = 0.004f;
    Box bounds; // filled by Figure::finish()

    Blob& add(const Shape& s) {
        shapes.push_back(s);
        return *this;
    }
    Blob& clip(const Shape& s) {
        clips.push_back(s);
        return *this;
    }
    Blob& cut(const Shape& s) {
        cuts.push_back(s);
        return *this;
    }
    // Distance of this blob alone; `limit`: values beyond it need not be exact (only their sign).
    float distance(Float3 p, float limit) const;
    // The part of the shape nearest to p.
    Part partAt(Float3 p) const;
};

class Figure {
public:
    std::deque<Blob> blobs; // a deque: references to blobs stay valid while more are added

    Blob& blob(int material, float blend = 0.02f) {
        blobs.push_back({});
        blobs.back().material = material;
        blobs.back().blend = blend;
        return blobs.back();
    }
    // Computes every bound; call once the figure is complete.
    void finish();
    [[nodiscard]] Box bounds() const { return m_bounds; }
    // The part of the figure that can matter within `reach` of `region`: the same values wherever the
    // figure's distance there is below `reach`, and the same nearest blob. Far shapes are left out, so
    // a grid block evaluates only the few shapes around it.
    [[nodiscard]] Figure near(const Box& region, float reach) const;

    struct Sample {
        float distance = 0;
        int blob = -1;
    };
    [[nodiscard]] float distance(Float3 p) const { return sample(p).distance; }
    [[nodiscard]] Sample sample(Float3 p) const;
    [[nodiscard]] Float3 gradient(Float3 p, float h = 0.0005f) const;
    // Moves p onto the surface along the gradient (a few Newton steps, each at most `maxStep`).
    [[nodiscard]] Float3 project(Float3 p, float maxStep) const;

private:
    Box m_bounds;
};

// Distance from p to a box (0 inside).
float boxDistance(const Box& b, Float3 p);
// Polynomial smooth minimum and maximum.
float smoothMin(float a, float b, float k);
float smoothMax(float a, float b, float k);

} // namespace HumanGen
