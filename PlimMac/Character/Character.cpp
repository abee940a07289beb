/*
 * Turns a cast id into a built, posed 3D scene: the id selects the member's placements, the model
 * is loaded under a turned node, and lights, camera, screen, book and tool holder are added around
 * it. The constructor sets the order. The model goes in first, then the robot parts or the human
 * face and rig are found in it, and the later steps test whether `body` exists to choose camera,
 * prop parents and shadow. The placement lookups turn lists of numbers into vectors, with
 * fallbacks where a member may leave a value out. The static image methods paint the textures that
 * the build methods wrap in materials. A step that fails leaves its own members empty and the
 * build goes on.
 */
#include "PlimMac/Character/Character.h"

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/Usdz.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Character/Wearing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

using namespace Platform::Scene;

namespace {

constexpr float kQuarterTurn = 1.5707963f;

// Reads a short list without running past its end: {1, 2} gives (1, 2, 0), and an empty list gives
// the origin.
Float3 vec(const Cast::Floats& f) {
    return {f.size() > 0 ? f[0] : 0, f.size() > 1 ? f[1] : 0, f.size() > 2 ? f[2] : 0};
}

QColor rgb(float r, float g, float b, float a = 1) {
    return QColor::fromRgbF(r, g, b, a);
}

// A painter over `image` in bitmap coordinates: origin at the lower left, y up.
void flip(QPainter& p, const QImage& image) {
    // Shift first, then mirror: in a 128-high image, a point drawn at y = 110 lands 18 below the
    // stored top edge. With the two calls swapped the drawing would fall outside the image.
    p.translate(0, image.height());
    p.scale(1, -1);
}

// A new QImage holds uninitialised pixels, so it is cleared before use. When the allocation fails
// the null image is handed back, and the texture methods return it before opening a painter on it.
QImage blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

// Constant lighting shows the picture's own colours, whatever the scene's lights do. A null image
// leaves the diffuse contents at their default.
std::shared_ptr<Material> constantMaterial(const QImage& image) {
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::constant;
    if (!image.isNull())
        m->diffuse.contents = image;
    return m;
}

std::shared_ptr<Material> surface(Color color, float roughness) {
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::physicallyBased;
    m->diffuse.contents = color;
    m->roughness.contents = roughness;
    return m;
}

// Replaces the geometry's whole material list with `m`, so a geometry must not be passed twice
// with different materials. Materials themselves may be shared between pieces, as the book's
// covers do.
std::shared_ptr<Node> piece(Node& parent, std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> m,
                            Float3 at, Float3 euler = {}) {
    auto node = Node::make();
    geometry->materials = {std::move(m)};
    node->geometry = std::move(geometry);
    node->setPosition(at);
    if (euler != Float3{})
        node->setEulerAngles(euler);
    parent.addChild(node);
    return node;
}

} // namespace

// --- Kind -------------------------------------------------------------------------------------------

std::optional<Character::Kind> Character::Kind::fromRawValue(const QString& id) {
    for (const Cast::Member& m : Cast::members())
        if (m.id == id)
            return Kind{id};
    return std::nullopt;
}

bool Character::Kind::isAvailable(const QString& id) {
    return Cast::isAvailable(id);
}

// The reference points into the cast lists, which never change once made, so callers may keep it.
// The fallback needs the built-in list to have at least one entry.
const Cast::Member& Character::Kind::member() const {
    for (const Cast::Member& m : Cast::members())
        if (m.id == rawValue)
            return m;
    return Cast::defaultMembers().front();
}

bool Character::Kind::isRobot(const Cast::Member& m) {
    return m.rig == QLatin1String("robot");
}

Character::Spot Character::Kind::cameraSpot(const Cast::Member& m) {
    return {vec(m.camera.position), vec(m.camera.target)};
}

Character::Place Character::Kind::workScreenPlace(const Cast::Member& m) {
    return {vec(m.workScreen.center), m.workScreen.width};
}

Character::Place Character::Kind::bookPlace(const Cast::Member& m) {
    return {vec(m.bookSpot.center), m.bookSpot.width};
}

// Three sources are tried in turn, so a loaded member without a tool spot still gets the built-in
// one for its id before anything is computed.
Character::ToolSpot Character::Kind::toolSpot(const Cast::Member& m) {
    if (m.toolSpot)
        return {vec(m.toolSpot->grip), vec(m.toolSpot->euler), m.toolSpot->scale};
    for (const Cast::Member& builtIn : Cast::defaultMembers())
        if (builtIn.id == m.id && builtIn.toolSpot)
            return {vec(builtIn.toolSpot->grip), vec(builtIn.toolSpot->euler), builtIn.toolSpot->scale};
    // Mirrors the book to the other side of the body, a little lower and further back. A book at
    // (0.5, 1.0, 0.3) with width 0.2 gives a grip at (-0.56, 0.9, 0.24) and a scale of 1.7.
    const Place book = bookPlace(m);
    return {{-(book.center.x + 0.06f), book.center.y - 0.1f, book.center.z - 0.06f},
            {-0.27f, 0.25f, 0.34f},
            8.5f * book.width};
}

Character::Spot Character::Kind::bodyCameraSpot(const Cast::Member& m) {
    if (m.body && m.body->camera)
        return {vec(m.body->camera->position), vec(m.body->camera->target)};
    return {{0, 1.75f, 8}, {0, 1.66f, 0}};
}

Character::Turn Character::Kind::bodyToolTurn(const Cast::Member& m) {
    if (m.body && m.body->tool)
        return {vec(m.body->tool->euler), m.body->tool->scale};
    return {{2.6f, 0, 0}, 2.4f};
}

bool Character::Kind::showsWrist(const Cast::Member& m) {
    return !isRobot(m) && m.wrist.value_or(true);
}

// --- Textures -----------------------------------------------------------------------------------------

QImage Character::lightingEnvironmentImage() {
    QImage image = blank(256, 128);
    if (image.isNull())
        return image;
    QPainter p(&image);
    flip(p, image);
    // In the flipped coordinates y = 128 is the top, so the light runs from bright and warm above
    // to dark below. The two near-white panels painted over it act as windows for reflections; the
    // first fills y 84 to 110, which is stored rows 18 to 44.
    QLinearGradient g(QPointF(0, 128), QPointF(0, 0));
    g.setColorAt(0, rgb(1, 0.95f, 0.88f));
    g.setColorAt(0.5, rgb(0.66f, 0.62f, 0.59f));
    g.setColorAt(1, rgb(0.24f, 0.22f, 0.21f));
    p.fillRect(QRectF(0, 0, 256, 128), g);
    p.fillRect(QRectF(96, 84, 46, 26), rgb(1, 0.98f, 0.94f));
    p.fillRect(QRectF(176, 78, 22, 30), rgb(1, 0.98f, 0.94f));
    return image;
}

QImage Character::workScreenImage() {
    QImage image = blank(256, 512);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    flip(p, image);
    p.fillRect(QRectF(0, 0, 256, 512), rgb(0.04f, 0.1f, 0.16f));
    // Rows of rounded bars like lines of code, from a 32-bit linear congruential generator.
    std::uint32_t state = 7;
    const auto draw = [&state] {
        // The multiplication relies on unsigned 32-bit wrap-around. Dropping the low 8 bits leaves
        // 24, which a float holds exactly, so the result is at least 0 and below 1. The fixed seed
        // makes the same picture on each call; the first draw is about 0.239.
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    };
    p.setPen(Qt::NoPen);
    float y = 12;
    // The last bar can start at 501 and is 7 high, so it ends by 508, inside the 512 rows. Steps
    // of 14 or more allow at most 35 bars.
    while (y <= 501) {
        // The indent is one of 16, 30, 44 or 58. Each bar takes four draws in a fixed order
        // (indent, width, brightness, step), so adding or moving a draw changes the rest of the
        // picture.
        const float x = 16 + 14 * std::floor(4 * draw());
        // The random part shrinks as the indent grows, which keeps the right edge at or below 236
        // whatever the indent: 58 + 40 + 138 = 236.
        const float width = 40 + draw() * (196 - x);
        const float g = 0.35f + 0.45f * draw();
        const float step = draw() < 0.15f ? 24.0f : 14.0f;
        QPainterPath bar;
        bar.setFillRule(Qt::WindingFill);
        bar.addRoundedRect(QRectF(x, y, width, 7), 3.5, 3.5);
        p.fillPath(bar, rgb(0.45f * g, 0.85f * g, g));
        y += step;
    }
    return image;
}

QImage Character::screenFrameImage() {
    QImage image = blank(256, 160);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    flip(p, image);
    p.fillRect(QRectF(0, 0, 256, 160), Qt::black); // invisible under additive blending
    const struct {
        QRectF rect;
        QColor color;
    } frames[] = {{QRectF(2, 2, 252, 156), rgb(0.45f, 0.81f, 0.9f)},
                  {QRectF(5, 5, 246, 150), rgb(0.175f, 0.315f, 0.35f)},
                  {QRectF(9, 9, 238, 142), rgb(0.075f, 0.135f, 0.15f)}};
    // Three nested outlines that get dimmer inwards, so the edge seems to glow. The pen is centred
    // on the rectangle: the first covers 0.5 to 3.5 from the image edge and the second 3.5 to 6.5,
    // so they meet without a gap.
    for (const auto& f : frames) {
        p.setPen(QPen(f.color, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(f.rect, 12, 12);
    }
    return image;
}

QImage Character::pageImage() {
    QImage image = blank(256, 346);
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    flip(p, image);
    p.fillRect(QRectF(0, 0, 256, 346), rgb(0.97f, 0.94f, 0.87f));
    p.setPen(QPen(rgb(0.62f, 0.72f, 0.82f, 0.7f), 1.5));
    // Fourteen ruled lines, from y = 26 up to 312.
    for (int k = 0; k <= 13; ++k)
        p.drawLine(QPointF(18, 26 + 22 * k), QPointF(238, 26 + 22 * k));
    // Four scribbled lines of writing.
    QPen ink(rgb(0.16f, 0.2f, 0.3f, 0.75f), 3);
    ink.setCapStyle(Qt::RoundCap);
    p.setPen(ink);
    const double lengths[] = {170, 130, 190, 90};
    for (int i = 0; i < 4; ++i) {
        // Baselines 312, 290, 268 and 246 fall on the top four ruled lines. Changing the 22
        // spacing here means changing it in the ruling loop too.
        const double baseline = 312 - 22 * i;
        QPainterPath line(QPointF(26, baseline));
        double x = 26;
        while (x < 26 + lengths[i]) {
            x += 9;
            // Steps of 9 against a period of 18 make the pen alternate: x = 35 leaves 17 and goes
            // 2 down, x = 44 leaves 8 and goes 3 up. A line may pass its length by less than 9;
            // the longest ends at x = 224, still inside the ruling.
            line.lineTo(x, int(x) % 18 < 9 ? baseline + 3 : baseline - 2);
        }
        p.drawPath(line);
    }
    return image;
}

// Needs no flip because the picture is the same upside down. The alpha reaches 0 at radius 64, the
// image edge, so the plane that carries it shows no border.
QImage Character::shadowImage() {
    QImage image = blank(128, 128);
    if (image.isNull())
        return image;
    QPainter p(&image);
    QRadialGradient g(QPointF(64, 64), 64);
    g.setColorAt(0, rgb(0, 0, 0, 0.34f));
    g.setColorAt(0.55, rgb(0, 0, 0, 0.12f));
    g.setColorAt(1, rgb(0, 0, 0, 0));
    p.fillRect(QRectF(0, 0, 128, 128), g);
    return image;
}

// --- Build --------------------------------------------------------------------------------------------

Character::Character(Kind kind_, const QString& sceneFile, bool wholeBody)
    : kind(std::move(kind_))
    , scene(std::make_shared<Scene>())
    , cameraNode(Node::make(QStringLiteral("camera")))
    , stance(Node::make(QStringLiteral("stance")))
    , model(Node::make(QStringLiteral("model")))
    , workScreen(Node::make(QStringLiteral("workScreen")))
    , bookRoot(Node::make(QStringLiteral("book")))
    , bookCover(Node::make(QStringLiteral("bookCover")))
    , toolRoot(Node::make(QStringLiteral("toolRoot")))
    , toolHolder(Node::make(QStringLiteral("toolHolder")))
    , bodyWear(Node::make(QStringLiteral("bodyWear")))
    , headWear(Node::make(QStringLiteral("headWear")))
    , headWearHold(Node::make(QStringLiteral("headWearHold")))
    , wristRoot(Node::make(QStringLiteral("wristRoot")))
    , wristWear(Node::make(QStringLiteral("wristWear")))
    , auraLight(std::make_shared<Light>()) {
    scene->background = {0, 0, 0, 0};
    model->setEulerAngles({-kQuarterTurn, 0, 0}); // scene files are z-up, the stage is y-up
    stance->addChild(model);
    scene->root->addChild(stance);

    const QString path =
        sceneFile.isEmpty() ? Platform::Paths::resource(kind.rawValue + QStringLiteral(".usdz")) : sceneFile;
    // A missing file is passed over silently, while one that exists but cannot be read is logged.
    // Either way `loaded` stays false and the model node stays empty.
    if (QFileInfo(path).isFile()) {
        const SceneLoadResult result = loadScene(path);
        if (result.scene) {
            const auto children = result.scene->root->children();
            for (const auto& child : children)
                model->addChild(child);
            loaded = true;
        } else {
            Platform::SystemLog::warning(
                QStringLiteral("Scene"),
                QStringLiteral("character scene %1 not loaded: %2").arg(kind.rawValue, result.error));
        }
    }

    // The face map and the rig file: beside the given scene file, else the resources named after the kind.
    const QString base = sceneFile.isEmpty()
                             ? Platform::Paths::resource(kind.rawValue)
                             : QFileInfo(sceneFile).dir().filePath(QFileInfo(sceneFile).completeBaseName());
    // Parts are looked up by name, so this must follow the loading above. An absent eye or arm is
    // skipped rather than stored as null: without "eye_R", index 0 holds the left eye. Eye
    // positions are recorded now, before a pose can move them.
    if (kind.isRobot()) {
        head = model->childNode(QStringLiteral("head"));
        for (const char* name : {"eye_R", "eye_L"})
            if (auto eye = model->childNode(QLatin1String(name)))
                eyes.push_back({eye, eye->position()});
        smileMouth = model->childNode(QStringLiteral("mouth_smile"));
        talkMouth = model->childNode(QStringLiteral("mouth_open"));
        for (const char* name : {"arm_R", "arm_L"})
            if (auto arm = model->childNode(QLatin1String(name)))
                arms.push_back(arm);
    } else {
        buildHuman(base, wholeBody);
        // Fitting measures the body as built, before any frame poses it or an outfit is hung on it.
        if (faceMap)
            m_restModel = Wearing::restCopy(*model);
        // Stays false for a robot, and for a human it is set even when no face map was found.
        m_showsWrist = kind.showsWrist();
    }

    buildLights();
    // Must run before the exposure setting below, which writes through the camera made here.
    buildCamera();
    // The head-and-shoulders camera stands a quarter further back than the cast member says.
    const Spot spot = body ? kind.bodyCameraSpot() : kind.cameraSpot();
    // Scales the distance from the target: a camera 4 units away stands at 5 in the
    // head-and-shoulders view.
    const float back = body ? 1.0f : 1.25f;
    // Tests the body that was really built, not the `wholeBody` argument. If the face map or rig
    // file could not be used, the request falls back to the head-and-shoulders framing.
    if (body) {
        if (body->lift > 0)
            model->setPosition({0, body->lift, 0});
        cameraNode->camera->wantsExposureAdaptation = false;
    }
    // Position comes before `look`, since the viewing direction runs from where the node stands to
    // the target.
    cameraNode->setPosition(spot.target + (spot.position - spot.target) * back);
    cameraNode->look(spot.target);
    scene->root->addChild(cameraNode);

    buildWorkScreen();
    buildBook();

    const ToolSpot grip = kind.toolSpot();
    // The holder hangs on the stance, not on the model, so the grip is in y-up coordinates and
    // follows the stance's turn and lean.
    toolRoot->setPosition(grip.grip);
    toolRoot->setEulerAngles(grip.euler);
    toolRoot->setScale(grip.scale);
    toolRoot->addChild(toolHolder);
    stance->addChild(toolRoot);

    if (body) {
        // Overrides the scale set above, so it has to come after it. Grip position and angles are
        // kept.
        toolRoot->setScale(kind.bodyToolTurn().scale);
        // In the whole-body view the book and the screen stand with the character, raised by the lift.
        for (const NodePtr& prop : {bookRoot, workScreen}) {
            // The build methods put both props under the scene root; here they go under the stance
            // instead, so they turn with the character.
            stance->addChild(prop);
            prop->setPosition(prop->position() + Float3{0, body->lift, 0});
        }
        buildShadow();
    }

    // Comes last because a pose sets values on the nodes and materials made above. It gives the
    // scene a defined state before the first real frame.
    apply(Pose{});
}

// Works in stages, each needing the one before: map, mesh, face rig, then body or arm rig. The
// early returns keep what was already made, so a missing rig file still leaves a working face.
// `face` and `faceMap` are set together or not at all.
void Character::buildHuman(const QString& base, bool wholeBody) {
    QFile mapFile(base + QStringLiteral(".json"));
    if (!mapFile.open(QIODevice::ReadOnly))
        return;
    const auto map = HumanFace::Map::decode(mapFile.readAll());
    if (!map)
        return;
    // The face mesh: the first node under the model, parents before children, that has a geometry.
    NodePtr mesh;
    // The callback returns false once a mesh is found, to end the walk, and its own test keeps the
    // first match in any case. `shared_from_this` turns the plain reference into an owning
    // pointer.
    model->enumerate([&mesh](Node& n) {
        if (!mesh && n.geometry)
            mesh = n.shared_from_this();
        return !mesh;
    });
    if (!mesh)
        return;
    face.emplace(*map, *mesh, *model);
    faceMap = map;
    const QString rig = base + QStringLiteral(".body");
    if (!QFileInfo(rig).isFile())
        return;
    if (!wholeBody) {
        // The figure's own arms hang; the rig raises the hand that holds the tool into the view.
        armRig = Body::make(rig, *mesh, *model, {}, false);
        // The waving hand: beside the head on the character's left, a little in front of the face, and
        // how far it sways either way; in face heights (eye line to chin).
        float eyeZ = map->mouth.chin;
        // Averages the eye heights, starting from the chin: chin 1.60 with eyes at 1.70 and 1.72
        // gives 1.71. With no eyes the loop does not run, so nothing is divided by zero and the
        // result stays at the chin.
        for (const auto& eye : map->eyes)
            eyeZ += (eye.z - map->mouth.chin) / float(map->eyes.size());
        // The floor of 0.02 keeps the wave usable when the eyes are missing or not above the chin.
        const float h = std::max(eyeZ - map->mouth.chin, 0.02f);
        // Depends on the model already being turned and attached to the stance. In model space z
        // is up and -y is the front; with a face height of 0.11 and `faceX` 0, the point (0.187,
        // -0.176, 1.71) becomes (0.187, 1.71, 0.176) in the stance, and the sway is 0.0275.
        m_waveTo = model->convertPosition(
            {map->faceX.value_or(0) + 1.7f * h, -1.6f * h, map->mouth.chin + 1.0f * h}, stance.get());
        m_wag = 0.25f * h;
        return;
    }
    std::vector<NodePtr> headNodes;
    // The face rig supplies this node, so the face must exist before the body is made.
    if (face->mouthInside)
        headNodes.push_back(face->mouthInside);
    body = Body::make(rig, *mesh, *model, headNodes);
}

void Character::buildLights() {
    scene->lightingEnvironment.contents = lightingEnvironmentImage();
    scene->lightingEnvironment.intensity = 1.1f;
    // For a directional light the position matters only through the direction to `lookAt`; moving
    // it further out along the same line changes nothing. The position has to be set before
    // `look`.
    const auto add = [this](const std::shared_ptr<Light>& light, Float3 at, Float3 lookAt) {
        auto node = Node::make();
        node->light = light;
        node->setPosition(at);
        node->look(lookAt);
        scene->root->addChild(node);
    };
    // A strong warm light from the front left, a weaker cool one from the front right to soften
    // its shadows, and one from behind that outlines the figure.
    const struct {
        float intensity;
        Color color;
        Float3 at;
    } lights[] = {{680, {1, 0.96f, 0.9f, 1}, {-2.6f, 3.6f, 3.4f}},
                  {240, {0.86f, 0.92f, 1, 1}, {3.4f, 1.6f, 2.6f}},
                  {520, {1, 0.93f, 0.85f, 1}, {1.6f, 3.2f, -3.2f}}};
    for (const auto& l : lights) {
        auto light = std::make_shared<Light>();
        light->type = Light::Type::directional;
        light->intensity = l.intensity;
        light->color = l.color;
        add(light, l.at, {0, 1, 0});
    }
    // The node and the member share this one light object, so a later change through `auraLight`
    // shows in the scene without searching for the node.
    auraLight->type = Light::Type::directional;
    auraLight->intensity = 300;
    auraLight->color = {1, 0.62f, 0.11f, 1};
    add(auraLight, {-2.2f, 2.6f, -3}, {0, 1.1f, 0});
}

void Character::buildCamera() {
    auto camera = std::make_shared<Camera>();
    camera->fieldOfView = 26;
    camera->wantsHDR = true;
    camera->bloomThreshold = 0.75f;
    camera->bloomIntensity = 0.9f;
    camera->bloomBlurRadius = 10;
    // Anything nearer than 0.5 or further than 30 from the camera is cut off, so camera placements
    // must keep the character between the two.
    camera->zNear = 0.5;
    camera->zFar = 30;
    cameraNode->camera = camera;
}

void Character::buildWorkScreen() {
    const Place place = kind.workScreenPlace();
    const float w = place.width;
    auto face = Node::make(QStringLiteral("workScreenFace"));
    face->geometry = makePlane(w, 0.62f * w, 0.04f * w);
    workScreenMaterial = constantMaterial(workScreenImage());
    // Lets the texture coordinates run past the end while the text scrolls: the picture starts
    // again instead of smearing its last row.
    workScreenMaterial->diffuse.wrapT = WrapMode::repeat;
    // Added light leaves what is behind visible, and black areas vanish. Leaving the depth buffer
    // alone keeps the see-through panel from hiding things drawn after it.
    workScreenMaterial->blendMode = BlendMode::add;
    workScreenMaterial->doubleSided = true;
    workScreenMaterial->writesToDepthBuffer = false;
    face->geometry->materials = {workScreenMaterial};
    face->setEulerAngles({-0.18f, 0.12f, 0});

    auto glow = constantMaterial(screenFrameImage());
    glow->blendMode = BlendMode::add;
    glow->doubleSided = true;
    glow->writesToDepthBuffer = false;
    // The frame is 4% wider and 6% taller than the screen and sits just behind it, so its edge
    // shows all round. As a child of the face it shares the tilt.
    piece(*face, makePlane(1.04f * w, 0.62f * w * 1.06f, 1.1f * 0.04f * w), glow, {0, 0, -0.002f});

    workScreen->addChild(face);
    workScreen->setPosition(place.center);
    workScreen->hidden = true;
    workScreen->renderingOrder = 10;
    scene->root->addChild(workScreen);
}

void Character::buildBook() {
    const Place place = kind.bookPlace();
    // All measures follow from the width: 0.2 gives height 0.27, paper 0.024 thick and covers
    // 0.005 thick.
    const float w = place.width, h = 1.35f * w, t = 0.12f * w, v = 0.025f * w;
    const auto cover = surface({0.1f, 0.22f, 0.29f, 1}, 0.55f);
    const auto paper = surface({0.97f, 0.94f, 0.87f, 1}, 0.9f);
    const QImage pageTexture = pageImage();
    const auto page = [&](Node& parent, Float3 at, Float3 euler) {
        // Both pages share one texture but have their own material, so their glow can be set
        // separately. It starts at zero. The push order matters: the right-hand page is made
        // first.
        auto m = constantMaterial(pageTexture);
        m->emission.contents = Color{1, 0.78f, 0.45f, 1};
        m->emission.intensity = 0;
        bookPages.push_back(m);
        piece(parent, makePlane(0.94f * w, 0.94f * h), m, at, euler);
    };

    auto book = Node::make();
    // The offset puts the back cover's inner side exactly against the paper, at z = -t / 2.
    piece(*book, makeBox(w, h, v, 0.4f * v), cover, {0, 0, -(t + v) / 2});
    piece(*book, makeBox(0.96f * w, 0.96f * h, t, 0), paper, {0, 0, 0});
    // Lifted by a hair above the paper block; at equal depth the two surfaces would flicker.
    page(*book, {0, 0, t / 2 + 0.0006f}, {});
    piece(*book, makeBox(1.4f * v, h, 2 * v + t, 0.5f * v), cover, {-w / 2, 0, 0});
    // A ribbon lying on the page: it runs from -0.74 h to -0.42 h, so about a quarter of the
    // book's height hangs out below the bottom edge at -0.5 h.
    piece(*book, makeBox(0.05f * w, 0.32f * h, 0.3f * v, 0), surface({1, 0.62f, 0.11f, 1}, 0.4f),
          {0.22f * w, -0.58f * h, t / 2 + 0.001f});
    // Puts the cover's origin on the spine, and the pieces below are shifted by half a width to
    // make up for it. Turning `bookCover` about y therefore swings the cover like a hinge instead
    // of spinning it about its middle.
    bookCover->setPosition({-w / 2, 0, (t + v) / 2});
    piece(*bookCover, makeBox(w, h, v, 0.4f * v), cover, {w / 2, 0, 0});
    // The half turn makes this page face inwards, towards the paper, so it is seen once the cover
    // opens.
    page(*bookCover, {w / 2, 0, -v / 2 - 0.0006f}, {0, 3.14159265f, 0});
    book->addChild(bookCover);

    bookRoot->addChild(book);
    bookRoot->setPosition(place.center);
    bookRoot->setEulerAngles({-0.28f, 0.22f, 0.04f});
    bookRoot->hidden = true;
    scene->root->addChild(bookRoot);
}

void Character::buildShadow() {
    auto m = constantMaterial(shadowImage());
    m->doubleSided = true;
    m->writesToDepthBuffer = false;
    // The quarter turn lays the plane flat, facing up, just above y = 0, and its proportions
    // stretch the round picture into an ellipse. It hangs on the stance, so the lift given to the
    // model does not raise it.
    auto shadow = piece(*stance, makePlane(1.15f, 0.5f), m, {0, 0.004f, 0.04f}, {-kQuarterTurn, 0, 0});
    shadow->name = QStringLiteral("shadow");
    shadow->renderingOrder = -1;
}
