#include "PlimMac/Character/StageScene.h"

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/Usdz.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Character/Cast.h"

#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

using namespace Platform::Scene;

namespace {

Float3 vec(const Cast::Floats& f) {
    return {f.size() > 0 ? f[0] : 0, f.size() > 1 ? f[1] : 0, f.size() > 2 ? f[2] : 0};
}

Cast::Member resolved(const QString& kind) {
    if (auto m = Cast::member(kind))
        return *m;
    return Cast::defaultMembers().front();
}

std::shared_ptr<Node> addLight(Scene& scene, Light::Type type, float intensity, Color color, Float3 at,
                               Float3 lookAt, std::shared_ptr<Light>* keep = nullptr) {
    auto light = std::make_shared<Light>();
    light->type = type;
    light->intensity = intensity;
    light->color = color;
    auto node = Node::make();
    node->light = light;
    node->setPosition(at);
    node->look(lookAt);
    scene.root->addChild(node);
    if (keep)
        *keep = light;
    return node;
}

} // namespace

QImage StageScene::lightingEnvironmentImage() {
    QImage image(256, 128, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    QPainter p(&image);
    // Bitmap coordinates with the origin at the lower left.
    p.translate(0, 128);
    p.scale(1, -1);
    QLinearGradient g(QPointF(0, 128), QPointF(0, 0));
    g.setColorAt(0, QColor::fromRgbF(1, 0.95f, 0.88f));
    g.setColorAt(0.5, QColor::fromRgbF(0.66f, 0.62f, 0.59f));
    g.setColorAt(1, QColor::fromRgbF(0.24f, 0.22f, 0.21f));
    p.fillRect(QRectF(0, 0, 256, 128), g);
    const QColor window = QColor::fromRgbF(1, 0.98f, 0.94f);
    p.fillRect(QRectF(96, 84, 46, 26), window);
    p.fillRect(QRectF(176, 78, 22, 30), window);
    return image;
}

StageScene StageScene::build(const QString& kind, const QString& sceneFile) {
    StageScene s;
    s.scene = std::make_shared<Scene>();
    s.scene->background = {0, 0, 0, 0};
    s.stance = Node::make(QStringLiteral("stance"));
    s.model = Node::make(QStringLiteral("model"));
    s.model->setEulerAngles({-1.5707963f, 0, 0}); // scene files are z-up, the stage is y-up
    s.stance->addChild(s.model);
    s.scene->root->addChild(s.stance);

    const Cast::Member member = resolved(kind);
    const QString path =
        sceneFile.isEmpty() ? Platform::Paths::resource(kind + QStringLiteral(".usdz")) : sceneFile;
    if (QFileInfo(path).isFile()) {
        const SceneLoadResult result = loadScene(path);
        if (result.scene) {
            const auto children = result.scene->root->children();
            for (const auto& child : children)
                s.model->addChild(child);
            s.loaded = true;
        } else {
            Platform::SystemLog::warning(
                QStringLiteral("Scene"),
                QStringLiteral("character scene %1 not loaded: %2").arg(kind, result.error));
        }
    }

    if (member.rig == QLatin1String("robot")) {
        s.head = s.model->childNode(QStringLiteral("head"));
        for (const char* name : {"eye_R", "eye_L"})
            if (auto eye = s.model->childNode(QLatin1String(name)))
                s.eyes.push_back({eye, eye->position()});
        s.smileMouth = s.model->childNode(QStringLiteral("mouth_smile"));
        s.talkMouth = s.model->childNode(QStringLiteral("mouth_open"));
        for (const char* name : {"arm_R", "arm_L"})
            if (auto arm = s.model->childNode(QLatin1String(name)))
                s.arms.push_back(arm);
    }

    // Lights: a lighting environment, key, fill and rim lights, and the amber aura from behind.
    s.scene->lightingEnvironment.contents = lightingEnvironmentImage();
    s.scene->lightingEnvironment.intensity = 1.1f;
    const Float3 focus{0, 1, 0};
    addLight(*s.scene, Light::Type::directional, 680, {1, 0.96f, 0.9f, 1}, {-2.6f, 3.6f, 3.4f}, focus);
    addLight(*s.scene, Light::Type::directional, 240, {0.86f, 0.92f, 1, 1}, {3.4f, 1.6f, 2.6f}, focus);
    addLight(*s.scene, Light::Type::directional, 520, {1, 0.93f, 0.85f, 1}, {1.6f, 3.2f, -3.2f}, focus);
    addLight(*s.scene, Light::Type::directional, 300, {1, 0.62f, 0.11f, 1}, {-2.2f, 2.6f, -3}, {0, 1.1f, 0},
             &s.auraLight);

    // Camera: 26° vertical, HDR with bloom, standing a quarter further back than the cast member says.
    auto camera = std::make_shared<Camera>();
    camera->fieldOfView = 26;
    camera->wantsHDR = true;
    camera->bloomThreshold = 0.75f;
    camera->bloomIntensity = 0.9f;
    camera->bloomBlurRadius = 10;
    camera->zNear = 0.5;
    camera->zFar = 30;
    s.cameraNode = Node::make(QStringLiteral("camera"));
    s.cameraNode->camera = camera;
    const Float3 position = vec(member.camera.position), target = vec(member.camera.target);
    s.cameraNode->setPosition(target + (position - target) * 1.25f);
    s.cameraNode->look(target);
    s.scene->root->addChild(s.cameraNode);
    return s;
}

bool IdleJob::Run() const {
    if (!Validate())
        return false;
    StageScene& s = *stage;
    const double t = time;
    // A blink of 0.16 s every 4.2 s (a double blink every third time).
    const double cycle = std::fmod(t, 4.2);
    const bool twice = std::fmod(std::floor(t / 4.2), 3.0) == 2.0;
    auto blinkAt = [](double x) { return x >= 0 && x < 0.16 ? std::sin(x / 0.16 * 3.14159265) : 0.0; };
    const double blink = std::max(blinkAt(cycle - 3.6), twice ? blinkAt(cycle - 3.85) : 0.0);
    const float h = float(std::max(1 - 0.92 * blink, 0.08));
    for (auto& [eye, rest] : s.eyes) {
        eye->setScale({1, 1, h});
        eye->setPosition(rest +
                         Float3{float(0.022 * std::sin(t * 0.31)), 0, float(0.012 * std::sin(t * 0.23))});
    }
    if (s.head)
        s.head->setEulerAngles({float(-0.03 * std::sin(t * 0.5)), float(0.035 * std::sin(t * 0.37)),
                                float(0.12 * std::sin(t * 0.21))});
    if (s.smileMouth)
        s.smileMouth->hidden = false;
    if (s.talkMouth)
        s.talkMouth->hidden = true;
    if (s.arms.size() == 2) {
        const float swing = float(std::sin(t * 1.1));
        s.arms[0]->setEulerAngles({0.05f * swing, 0, 0});
        s.arms[1]->setEulerAngles({-0.05f * swing, 0, 0});
    }
    s.model->setPosition({0, float(0.012 * std::sin(t * 2.0)), 0});
    return true;
}
