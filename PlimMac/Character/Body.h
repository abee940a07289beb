#pragma once
// Body: the whole-body rig of a human character, built from its rig file (RigFile.h): a skeleton of
// nodes under the character's model node, a skin that binds the character's own mesh to it (every mesh
// vertex takes the weights of the rig point nearest to it), optional extra skinned meshes, the animation
// clips, and the pose buffers that apply() fills every frame.
//
// Spaces: the model node's space (z up, scene units); skeleton-root space (the header's root matrix
// maps it into the model node; in the rigs we make it is y up, z toward the viewer, in centimetres);
// stance space, the model node's parent as the whole-body view sets it up (the model raised by `lift`
// and turned only about x): toStance = Tr(0, lift, 0) × Rx(model's Euler x) × root. Reach targets
// arrive and hand points leave in stance space.
//
// Posing, each frame (apply): the idle clip (its first frame when `still`), the walk clip blended in by
// `walk`, the talk clip by `talk` (damped while walking, per bone by `talkShare`), a gesture clip by
// its weight (per bone by `gestureShare`), then turn offsets in skeleton-root space (weight shift on the
// hips and spine, a relaxed turn of both arms, the look on neck and head), a forward pass, the two-bone
// reaches of the left arm (reach) and the right one (hold), and finally the bone nodes and the hand points.
//
// The head-and-shoulders view uses a body too, only to raise the hand that holds the tool: made with
// `wholeBody` false, it leaves out the extra meshes and the lift (the model is not raised there).
//
// Ownership: the body owns its pose buffers and clips; its nodes live in the character's tree (the
// skeleton root under the model node, extra meshes beside it) and the mesh's skinner is replaced. The
// character owns the body and drops it with itself.
// Threads: built on the thread that builds the character; afterwards used only by the character's
// per-frame work, which the character driver serialises. No locking and no allocation in apply().

#include "Platform/Scene/Node.h"
#include "PlimMac/Character/RigFile.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class Body {
public:
    using Node = Platform::Scene::Node;
    using Float2 = Platform::Scene::Float2;
    using Float3 = Platform::Scene::Float3;
    using Float4x4 = Platform::Scene::Float4x4;
    using Quat = Platform::Scene::Quat;
    using Box = Platform::Scene::Box;
    using Clip = RigFile::Clip;

    // One frame's whole-body motion.
    struct Motion {
        float time = 0;     // seconds: clock of the idle and talk clips
        bool still = false; // hold the idle clip at its first frame
        float walk = 0;     // walking weight, used clamped to 0…1
        float stride = 0;   // walk phase in cycles: the walk clip plays at stride × walkCycle s
        float heading = 0;  // body turn in radians; the character turns its stance by it, not read here
        float talk = 0;     // talk clip weight 0…1
        QString talkClip = QStringLiteral("talk");
        Float2 look;     // x turns neck and head about the vertical, y tilts them up (+) or down
        float shift = 0; // weight shift from leg to leg, used clamped to −1…1
        std::optional<QString> gesture;
        float gestureTime = 0; // seconds into the gesture clip
        float gestureWeight = 0;
        float reach = 0; // weight of the left arm's reach 0…1
        Float3 reachTo;  // reach target, stance space
        Float3 reachPole{0.35f, -1, -0.45f}; // the way the left elbow bends, skeleton-root space
        float hold = 0; // weight of the right arm's reach 0…1: the hand raised to hold the tool at `holdTo`
        Float3 holdTo;  // where the right hand's grip goes, stance space
    };

    struct FramePair {
        int frame = 0;
        int next = 0;
        float fraction = 0;
        friend bool operator==(const FramePair&, const FramePair&) = default;
    };

    struct Grip {
        Float3 position; // stance space
        Quat turn;       // the hand's rotation relative to the skeleton root
    };

    // Builds the body from the rig file at `path` (or its bytes), skinning `mesh` (the character's face
    // mesh: the first node under `model` with a geometry) and adding the skeleton root and extra meshes
    // under `model`. `headNodes` (the face's inner-mouth node) move under the head bone, keeping their
    // place. Null, with the scene left untouched, when the file is unusable (RigFile.h) or `mesh` has no
    // geometry with vertex positions. Ends by applying the rest motion. `wholeBody` false (the
    // head-and-shoulders view): no extra meshes, and stance space is the unraised model's parent (lift 0).
    static std::unique_ptr<Body> make(const QString& path, Node& mesh, Node& model,
                                      std::span<const std::shared_ptr<Node>> headNodes = {},
                                      bool wholeBody = true);
    static std::unique_ptr<Body> make(const QByteArray& bytes, Node& mesh, Node& model,
                                      std::span<const std::shared_ptr<Node>> headNodes = {},
                                      bool wholeBody = true);

    // --- Read by other parts; changed only by the body itself ---
    float lift = 0; // the model's raise in the whole-body view (header "lift"); 0 for the head and shoulders
    std::shared_ptr<Node> root;               // skeleton root: the header's root matrix, child of the model
    std::vector<std::shared_ptr<Node>> nodes; // one per bone in file order, named after the bone
    std::vector<int> parents;                 // file parent when smaller than the bone's index, else −1
    std::vector<Float3> restTranslation;      // rest position of each bone in its parent's space
    std::map<QString, int> index;             // bone name → index; of two bones of one name the later wins
    std::map<QString, Clip> clips;            // loaded clips by name
    Float4x4 toStance;                        // skeleton-root space → stance space
    Float4x4 fromStance;                      // its inverse
    float unit = 0.01f;                // the rig's scale in stance space (length of toStance's x column)
    std::vector<float> talkShare;      // per bone: share of the talk clip it takes
    std::vector<float> gestureShare;   // per bone: share of a gesture clip it takes
    std::vector<Float4x4> modelToBone; // per bone: model space → the bone's rest space
    std::vector<Box> boxes;            // per bone: its most-moved vertices in its own rest space
    std::vector<QString> clipNames;    // names of the loaded clips in header order (repeats kept)
    float walkSpeed = 0.85f;           // scene units per second the walk clip was made for
    float walkCycle = 1.0f;            // seconds of one walk cycle

    // --- The current pose, written by apply() ---
    std::vector<Quat> rotation; // per bone: local rotation
    std::vector<Quat> world;    // per bone: rotation relative to the skeleton root
    std::vector<Float3> place;  // per bone: joint position in skeleton-root space
    Float3 leftPalm;            // stance-space left palm (8 rig units along the hand)
    Grip rightGrip;             // stance-space right grip (7 rig units along the hand) and the hand's turn

    // Poses the body; keeps nothing between calls but the pose buffers and the bone nodes.
    void apply(const Motion& motion);

    // Hangs `node` on bone `bone` through a holder whose transform is the bone's modelToBone, so a node
    // placed in model space keeps its rest place and follows the bone. False, changing nothing, when no
    // bone has that name.
    bool attach(const std::shared_ptr<Node>& node, const QString& bone);

    // Seconds of a loaded clip: frames (looping) or max(frames − 1, 1) (not looping) over fps; 0 when
    // there is no clip of that name.
    [[nodiscard]] float duration(const QString& clip) const;
    // n times i × duration / n, i = 0 … n − 1.
    [[nodiscard]] std::vector<float> sampleTimes(const QString& clip, int n) const;
    // World-space corners of every non-empty bone box in the current pose (eight per box).
    [[nodiscard]] std::vector<Float3> boxCorners() const;
    // Whether the rig has the right arm's three bones (RightArm, RightForeArm, RightHand) that `hold` moves.
    [[nodiscard]] bool canHold() const {
        return m_bone.rightArm >= 0 && m_bone.rightForeArm >= 0 && m_bone.rightHand >= 0;
    }
    // The index of the head bone ("Head"), −1 when the rig has none.
    [[nodiscard]] int headBone() const { return m_bone.head; }
    // Where a model-space point of the rest pose lies now in world space when it rides on the head bone
    // (the face); nothing without a head bone.
    [[nodiscard]] std::optional<Float3> onHead(Float3 modelPoint) const;
    // The world-space corners of the head bone's box in the current pose; empty without a head bone or
    // with an empty box.
    [[nodiscard]] std::vector<Float3> headCorners() const;
    // The sample motions camera framing measures: idle with weight shifts, looks, walking (carrying or
    // not), each talk clip, each other loaded clip as a gesture, and seven reaches.
    [[nodiscard]] std::vector<Motion> framingMotions(float lift) const;

    // Clip timing: a looping clip wraps, another holds its last frame; a negative time is 0.
    static FramePair framePair(int frames, bool loops, float fps, float time);
    // Normalised linear blend along the shorter arc; t ≤ 0 gives a unchanged.
    static Quat nlerp(Quat a, Quat b, float t);
    // The shortest rotation taking unit direction `from` to unit direction `to`.
    static Quat shortestArc(Float3 from, Float3 to);
    // The grid cell of a point for the nearest-rig-point search (cells of `size` units); nothing when a
    // coordinate is not finite or its cell number does not fit 32 bits.
    static std::optional<std::array<int, 3>> gridCell(Float3 p, float size);

    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

private:
    Body() = default;

    void sample(const Clip& clip, float time, std::vector<Quat>& out, Float3& hips) const;
    void aim(int bone, int child, Float3 target, Float3 origin, float weight);
    // The two-bone reach of one arm toward a stance-space target, bending the elbow toward `pole`.
    void reach(int arm, int foreArm, int hand, Float3 to, float weight, Float3 pole);

    // Bones the pose looks up, −1 when missing.
    struct Named {
        int hips = -1, spine = -1, neck = -1, head = -1;
        int leftArm = -1, leftForeArm = -1, leftHand = -1, rightArm = -1, rightForeArm = -1, rightHand = -1;
    } m_bone;
    std::vector<Quat> m_layer; // scratch: one clip's pose
};
