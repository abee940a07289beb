#pragma once
// Cast: the characters the user can choose, each identified by its `id` (the character kind), with the
// numbers that place its camera, work screen, book and hand tool in its scene.
//
// The loaded list comes from `cast.json` in the resources folder or, only when the resources have none,
// from the file that the environment variable CAST_JSON names; a missing, unreadable or undecodable file
// or an empty member list gives the built-in list of three members. Both lists are made once per process
// (on first use, thread-safely) and never change. Nothing is reported when the file is not used.
//
// Decoding is strict: every required key must be present with the right JSON type (numbers for floats,
// true/false for Booleans), optional keys may be absent or null, a wrong type anywhere (also inside a
// present optional record) rejects the whole file; unknown keys are ignored. Encoding leaves absent
// optional values out.
//
// Threads: any (the lists are immutable once made).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace Cast {

// Positions, targets, centres and angles are arrays of floats whose first three numbers are x, y and z
// (character code reads missing numbers as 0 and ignores extra ones). Units: scene units; radians except
// `Bubble::fov`, which is degrees.
using Floats = std::vector<float>;

struct Member {
    struct Camera {
        Floats position;
        Floats target;
        friend bool operator==(const Camera&, const Camera&) = default;
    };
    struct Place {
        Floats center;
        float width = 0;
        friend bool operator==(const Place&, const Place&) = default;
    };
    struct ToolSpot {
        Floats grip;
        Floats euler;
        float scale = 1;
        friend bool operator==(const ToolSpot&, const ToolSpot&) = default;
    };
    // A second camera set-up with two colours: read, kept and written back; nothing else uses it.
    struct Bubble {
        Floats eye;
        Floats target;
        std::optional<float> fov;
        Floats center;
        Floats edge;
        std::optional<Camera> face;
        friend bool operator==(const Bubble&, const Bubble&) = default;
    };
    struct BodyPlace {
        struct Tool {
            Floats euler;
            float scale = 1;
            friend bool operator==(const Tool&, const Tool&) = default;
        };
        std::optional<Camera> camera;
        std::optional<Tool> tool;
        friend bool operator==(const BodyPlace&, const BodyPlace&) = default;
    };

    QString id;    // the character kind; base name of its scene, face map and rig files
    QString title; // display name
    QString rig;   // "robot" for a robot character, anything else is a human rig family
    Camera camera;
    Place workScreen;
    Place bookSpot;
    std::optional<float> bob;
    std::optional<QString> voice;
    std::optional<ToolSpot> toolSpot;
    std::optional<Bubble> bubble;
    std::optional<bool> wrist;
    std::optional<BodyPlace> body;

    friend bool operator==(const Member&, const Member&) = default;
};

// The built-in list: "robot", "chief-of-staff", "genie". Only the humans carry `body`: a whole-body
// tool about a hand long, tilted across the palm.
const std::vector<Member>& defaultMembers();
// The loaded list (see above), made on first use.
const std::vector<Member>& members();
// The first loaded member whose id equals `id`, or nothing.
std::optional<Member> member(const QString& id);
// The ids of the loaded list in order (duplicates kept).
QStringList ids();
// The ids of the loaded list whose scene (id + ".usdz") is among the resources.
QStringList availableIDs();
// Whether the resources hold a scene named after `id`.
bool isAvailable(const QString& id);

// The loading rule itself, without the process-wide cache: `resourcesFolder` plays the resources,
// `castJsonVariable` the value of CAST_JSON (nothing when unset).
std::vector<Member> load(const QString& resourcesFolder, const std::optional<QString>& castJsonVariable);
// Decodes a cast file's bytes: the members when the file decodes and has at least one, else nothing.
std::optional<std::vector<Member>> decode(const QByteArray& json);
// Encodes a member list as a cast file ({"members": [...]}).
QByteArray encode(const std::vector<Member>& members);

} // namespace Cast
