#pragma once
// Character: one loaded character scene, the scene the stage shows. It holds the character model (the
// cast member's scene file under a z-up `model` node), its lights and camera, and the props the character
// uses: a floating work screen, a book, a hand-tool holder, holders for wearables and, in the whole-body
// view, a ground shadow. It is built in one pass from the cast member's assets, then posed every frame
// (`apply`, from a `Pose`), handed tools and dressed.
//
// Two builds, chosen by the member's rig: the robot build animates named nodes of its scene ("head",
// "eye_R", "eye_L", "mouth_smile", "mouth_open", "arm_R", "arm_L"); the human build drives a face rig made
// from the member's face map (HumanFace) and, in the whole-body view, a skinned body from its rig file
// (Body): the model is raised by the rig's lift, the camera comes from the member's body placement, the
// book and work screen stand on the stance and a ground shadow is laid under the feet; in the
// head-and-shoulders view the same rig only raises the hand that holds the tool (`armRig`). Nothing in the
// build throws or reports: each missing or broken asset leaves out only its own part (no scene file: an
// empty model with lights, camera, book, screen and tool holder still built).
//
// Scene axes: the stage is y-up with the camera in front (+z); scene files are z-up, so `model` is turned
// by −π/2 about x. Sizes in scene units, angles in radians.
//
// Ownership: the character owns its scene tree; the driver owns the character. Nothing is shared between
// two characters except the process-wide cast lists.
// Threads: built on any one thread (the driver builds on its build thread); once handed to the driver it
// is used under the driver's lock, by the frame step and by the main thread. It has no lock of its own.
// `wear` is the exception: the build thread calls it without the lock while frames pose the character,
// so it reads only what the build set once and never changes (the face map, the body's presence, the
// rest copy of the model's geometry).

#include "Platform/Scene/Node.h"
#include "PlimMac/Character/Body.h"
#include "PlimMac/Character/HandTool.h"
#include "PlimMac/Character/HumanFace.h"
#include "PlimMac/Shared/Cast.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class Character {
public:
    using Node = Platform::Scene::Node;
    using Float2 = Platform::Scene::Float2;
    using Float3 = Platform::Scene::Float3;
    using NodePtr = std::shared_ptr<Node>;

    // Placements read from a cast member (vectors by the list rule: missing numbers 0, extra ignored).
    struct Spot {
        Float3 position;
        Float3 target;
    };
    struct Place {
        Float3 center;
        float width = 0;
    };
    struct ToolSpot {
        Float3 grip;
        Float3 euler;
        float scale = 1;
    };
    struct Turn {
        Float3 euler;
        float scale = 1;
    };

    // A character kind: the id of a cast member. Every lookup reads the resolved member: the loaded
    // list's member with this id, or the built-in list's first member when the loaded list lacks it.
    struct Kind {
        QString rawValue;

        // The kind for a cast id; nothing when the loaded cast list has no member with that id.
        static std::optional<Kind> fromRawValue(const QString& id);
        // Whether the resources hold a scene named after the id.
        static bool isAvailable(const QString& id);

        [[nodiscard]] const Cast::Member& member() const;
        [[nodiscard]] bool isRobot() const { return isRobot(member()); }
        [[nodiscard]] Spot cameraSpot() const { return cameraSpot(member()); }
        [[nodiscard]] Place workScreenPlace() const { return workScreenPlace(member()); }
        [[nodiscard]] Place bookPlace() const { return bookPlace(member()); }
        [[nodiscard]] ToolSpot toolSpot() const { return toolSpot(member()); }
        [[nodiscard]] Spot bodyCameraSpot() const { return bodyCameraSpot(member()); }
        [[nodiscard]] Turn bodyToolTurn() const { return bodyToolTurn(member()); }
        [[nodiscard]] bool showsWrist() const { return showsWrist(member()); }
        [[nodiscard]] float bob() const { return member().bob.value_or(1.0f); }

        // The same lookups on a given member.
        static bool isRobot(const Cast::Member& m); // rig "robot"
        static Spot cameraSpot(const Cast::Member& m);
        static Place workScreenPlace(const Cast::Member& m);
        static Place bookPlace(const Cast::Member& m);
        // The member's tool spot; else that of the built-in member with the same id; else one derived
        // from the book spot.
        static ToolSpot toolSpot(const Cast::Member& m);
        static Spot bodyCameraSpot(const Cast::Member& m); // default (0, 1.75, 8) looking at (0, 1.66, 0)
        static Turn bodyToolTurn(const Cast::Member& m);   // default euler (2.6, 0, 0), scale 2.4
        static bool showsWrist(const Cast::Member& m); // never for a robot; else `wrist`, true when absent

        friend bool operator==(const Kind&, const Kind&) = default;
    };

    // Everything the character shows in one frame. Applying a pose keeps no memory of earlier frames:
    // every call sets every value it owns. "Clamped" fields are limited to 0…1 when applied.
    struct Pose {
        float open = 0;     // mouth opening (clamped)
        float wide = 0.35f; // mouth width (clamped): below 0.5 rounds the lips, above widens them
        float blink = 0;    // eyelids: 0 open, 1 shut
        Float2 look;        // gaze
        float tilt = 0;     // head roll
        float nod = 0;      // head pitch
        float turn = 0;     // head yaw
        float smile = 0.5f;
        float browLift = 0;
        float wave = 0;     // 0…1: raises the robot's second arm into a wave
        float swing = 0;    // arm swing; also turns the held tool a little
        float bob = 0;      // vertical bob (scene units) of the model, the held tool and the watch arm
        float bodyTurn = 0; // yaw of `stance` (head-and-shoulders view)
        float bodyLean = 0; // roll of `stance` (head-and-shoulders view)
        float working = 0;  // how far the work screen has popped in (clamped)
        float clock = 0;    // seconds; scrolls the work screen's text
        float book = 0;     // how far the book has popped in (clamped); the tool shrinks away meanwhile
        float bookOpen = 0; // how far the book's cover is open (clamped)
        float toolIn = 1;   // how far the held tool has popped in (clamped)
        float toolSpin = 0; // extra turn of the held tool about its holder's y axis
        float scribble = 0; // progress of one scribbling stroke, 0…1 (0 when idle)
        float wrist = 0;    // how far the watch arm has popped in (clamped)
        float wristTurn = 0;
        Body::Motion motion; // the whole-body motion; only read when the character has a body

        friend bool operator==(const Pose& a, const Pose& b);
    };

    // Worn items built for one character, waiting to be put on (see wear/dress).
    struct Outfit {
        QStringList ids;                      // the wearable ids asked for, exactly as passed in
        std::vector<NodePtr> body;            // fitted items on the body
        std::vector<NodePtr> head;            // fitted items on the head
        Float3 pivot;                         // the head items' pivot in model space
        NodePtr arm;                          // head-and-shoulders view: the forearm piece carrying the watch
        NodePtr watch;                        // whole-body view: the watch in the forearm's space
        const Character* fittedFor = nullptr; // the character it was built for; never dressed on another
    };

    // Where the face is, for the portrait framing: a point on the eye line (world space), the eye line's
    // height and the chin's.
    struct FaceSpan {
        Float3 point;
        float top = 0;
        float bottom = 0;
    };

    // The nodes whose bounds camera framing keeps in view, in order (null entries are absent).
    struct FramedNodes {
        std::array<Node*, 8> nodes{};
        int count = 0;
    };

    // Builds the scene for `kind`. `sceneFile`: a scene file to load instead of the resources' "<id>.usdz"
    // (the face map and rig file are then looked up beside it); `wholeBody`: build the whole-body view.
    explicit Character(Kind kind, const QString& sceneFile = {}, bool wholeBody = false);
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    // Poses the character: node transforms, visibility, opacity, morph weights and material values only;
    // makes no nodes and allocates nothing.
    void apply(const Pose& pose);

    // Holds `tool` (or nothing) in the tool holder; the same tool again keeps its node.
    void setTool(std::optional<HandTool> tool);

    // Builds the outfit for the wearable ids (new, unattached nodes only; safe on a worker thread while
    // the character is posed elsewhere: it measures the copy of the model's geometry taken at build, in
    // the rest pose, never the live scene). Without a face map (every robot) or without ids: no items.
    [[nodiscard]] Outfit wear(const QStringList& ids) const;
    // Puts an outfit on, replacing the previous one's items; the holders stay where they are. An outfit
    // built for another character is refused (returns false, changes nothing).
    bool dress(Outfit outfit);

    // The four world points of the open book's page spread (for placing the chat window).
    [[nodiscard]] std::array<Float3, 4> bookOutline() const;
    // Shows one burst of glittering particles in the aura colour at the work screen; it leaves the scene
    // after 2.5 s. Main thread, outside the driver's lock (the shell skips it when motion is reduced).
    void burst();

    [[nodiscard]] FramedNodes framedNodes() const;
    [[nodiscard]] std::optional<FaceSpan> faceSpan() const;

    // The textures and lighting environment the build draws (bitmap coordinates with the origin at the
    // lower left, as they are specified; stored top row first).
    static QImage lightingEnvironmentImage();
    static QImage workScreenImage();
    static QImage screenFrameImage();
    static QImage pageImage();
    static QImage shadowImage();

    const Kind kind;
    std::shared_ptr<Platform::Scene::Scene> scene;
    NodePtr cameraNode;
    NodePtr stance;
    NodePtr model;
    NodePtr workScreen;
    std::shared_ptr<Platform::Scene::Material> workScreenMaterial;
    NodePtr bookRoot;
    NodePtr bookCover;
    std::vector<std::shared_ptr<Platform::Scene::Material>> bookPages; // right-hand page first
    NodePtr toolRoot;
    NodePtr toolHolder;
    std::optional<HandTool> tool;
    // Human build: the face rig and its map (absent when the map is missing or unusable or the scene
    // has no mesh), and in the whole-body view the body (absent when its rig file is missing or refused).
    std::optional<HumanFace> face;
    std::optional<HumanFace::Map> faceMap;
    std::unique_ptr<Body> body;
    // Human build, head-and-shoulders view: the rig file's skeleton on the mesh, only to raise the right
    // hand to the tool spot, holding the tool, and the left one into the greeting wave; the figure
    // otherwise stands at rest. Absent in the whole-body view and without a usable rig file.
    std::unique_ptr<Body> armRig;
    // Robot build.
    NodePtr head;
    std::vector<std::pair<NodePtr, Float3>> eyes; // "eye_R", "eye_L" with their rest positions
    NodePtr smileMouth;
    NodePtr talkMouth;
    std::vector<NodePtr> arms; // "arm_R", "arm_L", each when present
    // Wearable holders.
    NodePtr bodyWear;
    NodePtr headWear;
    NodePtr headWearHold;
    NodePtr wristRoot;
    NodePtr wristWear;
    QStringList worn;
    std::shared_ptr<Platform::Scene::Light> auraLight;
    Platform::Scene::Color auraColor{1, 0.62f, 0.11f, 1};
    bool loaded = false; // the scene file was found and read

private:
    // What `wear` reads, set once by the build and never changed: the model's geometry copied out of
    // the scene (Wearing::restCopy; only with a face map) and whether the kind shows a wrist piece.
    NodePtr m_restModel;
    bool m_showsWrist = false;
    Float3 m_waveTo; // head and shoulders: where the waving left hand goes, beside the head (stance space)
    float m_wag = 0; // … and how far it sways to either side

    // The face rig from "<base>.json" and, for the whole-body view, the body from "<base>.body".
    void buildHuman(const QString& base, bool wholeBody);
    // Head and shoulders: poses `armRig` for the frame and puts the tool in the right hand.
    void holdUp(const Pose& pose, float bob);
    void buildLights();
    void buildCamera();
    void buildWorkScreen();
    void buildBook();
    void buildShadow();
};
