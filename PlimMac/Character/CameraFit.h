#pragma once
// CameraFit: moves the stage camera so that everything the character can reach in its current activities
// stays in view, calmly. From an envelope of points (the character posed in sample poses of its
// activities, rebuilt only when the activities change) it computes a target spot, holds it while
// everything still fits, widens at once when something would leave the view, narrows only after the
// content has stayed below 90 % of the held reach for 1.5 s, and eases the camera: out with tau 0.14 s,
// in with tau 0.55 s. Only the camera's position moves; its orientation stays as the character built it.
//
// A human's mesh is a whole figure; in the head-and-shoulders view a box around its head and shoulders,
// found from its face, stands in for the mesh, so that view frames head, shoulders, the held tool and the
// raised watch, and never the parts of the tool or the watch arm below that box.
//
// Two modes, kept in the `framing` setting: `compact` frames the whole envelope; `portrait` frames the face
// and shoulders unless an activity that needs more room (swap, scribble, book, wrist, working) runs, in
// the whole-body view too (the face then rides on the body's head bone).
//
// Spots are expressed in the camera's own rotated frame (before its orientation is applied); the camera
// looks along −z of that frame.
//
// Threads: the character driver calls everything under its lock, in its frame step; the mode changes on
// the main thread under the same lock. The tool box is made once, safely for concurrent first use.
// Allocates only while building an envelope (and the first frames' scratch lists).

#include "PlimMac/Character/Character.h"

#include <QString>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <vector>

class CameraFit {
public:
    using Float3 = Platform::Scene::Float3;

    enum class Mode { compact, portrait };
    static QString rawValue(Mode mode);
    static std::optional<Mode> modeFromRawValue(const QString& raw);

    // The activities under way, set by the driver every frame.
    struct Actions {
        bool tool = false;     // a hand tool is held or wanted
        bool swap = false;     // a tool swap is pending or running
        bool scribble = false; // a scribble stroke is pending or running
        bool book = false;     // the book is wanted or out
        bool wrist = false;    // a glance at the watch is due or running
        bool working = false;  // the work screen is wanted or up
        friend bool operator==(const Actions&, const Actions&) = default;
    };

    // A camera position in the camera's rotated frame, and the distance from it to the mean depth of the
    // framed points along the view axis.
    struct Spot {
        float x = 0, y = 0, z = 0, reach = 0;
        friend bool operator==(const Spot&, const Spot&) = default;
    };

    CameraFit(const Character& character, Mode mode);

    // A new value marks the envelope stale and the camera not ready; the same value does nothing.
    void setActions(const Actions& next);
    // A new mode retargets the camera (and clears `ready`).
    void setMode(Mode next);
    [[nodiscard]] Mode mode() const { return m_mode; }

    // Rebuilds the envelope when it is stale, posing the character in every sample pose (it is left in
    // the last one: the caller applies the frame's own pose right after).
    void update(Character& character, const Character::Pose& pose);
    // Moves the camera for the viewport's `aspect` (width / height) at frame time `now` (seconds).
    void follow(Character& character, float aspect, double now);

    // The eight world corners of the node's bounding box (children included); nothing when the box is
    // degenerate (largest extent 0.00001 or less).
    static std::optional<std::array<Float3, 8>> corners(const Character::Node& node);
    // The smallest spot (in the camera frame turned by `turn`) that keeps every point in a view of
    // half-angle tangents tx, ty.
    static Spot fit(std::span<const Float3> points, Platform::Scene::Quat turn, float tx, float ty);
    // The union of the six hand tools' model boxes, made once.
    static const Platform::Scene::Box& toolBox();

    const Platform::Scene::Quat turn; // the camera's orientation when the framer was made
    const bool whole;                 // the character has a whole-body rig
    const bool bust; // a human with a face in the head-and-shoulders view: its head box stands for its mesh
    Actions actions;
    std::vector<Float3> envelope;
    bool envelopeStale = true;
    std::optional<Spot> held;
    std::optional<Spot> shown;
    std::optional<double> narrowSince;
    std::optional<double> last;
    bool retarget = false;
    bool ready = false;

private:
    // The extremes of a set of points in the camera frame for the half-angle tangents (tx, ty): the fit,
    // the test whether a spot still holds them, the whole body's height and the near plane need nothing
    // else, so the envelope's bounds are worked out once per envelope and view shape.
    struct Bounds {
        float lowX = std::numeric_limits<float>::max(),
              highX = -std::numeric_limits<float>::max(); // x ∓ z tx
        float lowY = std::numeric_limits<float>::max(),
              highY = -std::numeric_limits<float>::max();   // y ∓ z ty
        float deepest = -std::numeric_limits<float>::max(); // the largest z: the point nearest the camera
        double depthSum = 0;
        std::size_t count = 0;
        void add(Float3 r, float tx, float ty);
        void add(const Bounds& other);
        [[nodiscard]] Spot fit(float tx, float ty) const;
        [[nodiscard]] bool inside(const Spot& spot, float tx, float ty, float margin) const;
    };

    void addFramedCorners(const Character& character, std::vector<Float3>& out, bool withTool) const;
    // In a human's head-and-shoulders view the tool is held in front of the chest; where the rig cannot
    // raise the hand (no rig file), the tool spot may lie lower than the head-and-shoulders box: the
    // tool's points below it are framed at its lower edge, so the tool rises into the view from beneath.
    // The watch arm's points likewise: the forearm reaches far below the box, and pops in from below it.
    void liftToBust(const Character& character, std::span<Float3> points) const;
    // The box around the face: from the top of the head to `below` face heights under the chin and
    // `across` face heights to either side; nothing without a face span.
    void facePoints(const Character& character, std::vector<Float3>& out, float below, float across) const;

    Mode m_mode;
    std::vector<Float3> m_points; // this frame's live framing points
    std::optional<Bounds> m_envelopeBounds;
    Platform::Scene::Float2 m_envelopeTangents;
};
