#include "PlimMac/Shared/Cast.h"

#include "Platform/Paths/Paths.h"
#include "PlimMac/Shared/JsonFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace Cast {

namespace {

using json = nlohmann::json;
using JsonFields::DecodeError;
using JsonFields::object;
using JsonFields::optional;
using JsonFields::required;
using JsonFields::toFloat;
using JsonFields::toFloats;
using JsonFields::toString;

Member::Camera toCamera(const json& v) {
    object(v);
    return {toFloats(required(v, "position")), toFloats(required(v, "target"))};
}

Member::Place toPlace(const json& v) {
    object(v);
    return {toFloats(required(v, "center")), toFloat(required(v, "width"))};
}

Member toMember(const json& v) {
    object(v);
    Member m;
    m.id = toString(required(v, "id"));
    m.title = toString(required(v, "title"));
    m.rig = toString(required(v, "rig"));
    m.camera = toCamera(required(v, "camera"));
    m.workScreen = toPlace(required(v, "workScreen"));
    m.bookSpot = toPlace(required(v, "bookSpot"));
    if (const json* b = optional(v, "bob"))
        m.bob = toFloat(*b);
    if (const json* s = optional(v, "voice"))
        m.voice = toString(*s);
    if (const json* t = optional(v, "toolSpot")) {
        object(*t);
        m.toolSpot = Member::ToolSpot{toFloats(required(*t, "grip")), toFloats(required(*t, "euler")),
                                      toFloat(required(*t, "scale"))};
    }
    if (const json* b = optional(v, "bubble")) {
        object(*b);
        Member::Bubble bubble;
        bubble.eye = toFloats(required(*b, "eye"));
        bubble.target = toFloats(required(*b, "target"));
        if (const json* f = optional(*b, "fov"))
            bubble.fov = toFloat(*f);
        bubble.center = toFloats(required(*b, "center"));
        bubble.edge = toFloats(required(*b, "edge"));
        if (const json* f = optional(*b, "face"))
            bubble.face = toCamera(*f);
        m.bubble = bubble;
    }
    if (const json* w = optional(v, "wrist"))
        m.wrist = JsonFields::toBool(*w);
    if (const json* b = optional(v, "body")) {
        object(*b);
        Member::BodyPlace body;
        if (const json* c = optional(*b, "camera"))
            body.camera = toCamera(*c);
        if (const json* t = optional(*b, "tool")) {
            object(*t);
            body.tool =
                Member::BodyPlace::Tool{toFloats(required(*t, "euler")), toFloat(required(*t, "scale"))};
        }
        m.body = body;
    }
    return m;
}

json fromFloats(const Floats& f) {
    json a = json::array();
    for (float v : f)
        a.push_back(v);
    return a;
}

json fromCamera(const Member::Camera& c) {
    return {{"position", fromFloats(c.position)}, {"target", fromFloats(c.target)}};
}

json fromPlace(const Member::Place& p) {
    return {{"center", fromFloats(p.center)}, {"width", p.width}};
}

Member builtIn(const char* id, const char* title, const char* rig, Floats camPos, Floats camTarget,
               Floats wsCenter, float wsWidth, Floats bookCenter, float bookWidth, float bob, Floats grip,
               Floats euler, float scale, Floats eye, Floats target, Floats center, Floats edge,
               Floats facePos, Floats faceTarget) {
    Member m;
    m.id = QString::fromLatin1(id);
    m.title = QString::fromLatin1(title);
    m.rig = QString::fromLatin1(rig);
    m.camera = {std::move(camPos), std::move(camTarget)};
    m.workScreen = {std::move(wsCenter), wsWidth};
    m.bookSpot = {std::move(bookCenter), bookWidth};
    m.bob = bob;
    m.toolSpot = Member::ToolSpot{std::move(grip), std::move(euler), scale};
    m.bubble = Member::Bubble{std::move(eye),  std::move(target),
                              26.0f,           std::move(center),
                              std::move(edge), Member::Camera{std::move(facePos), std::move(faceTarget)}};
    return m;
}

// At the whole-body view's default tool scale (2.4) a human would grip a highlighter as thick as its
// forearm; the humans' bodies are modelled in metres, so their tools are scaled to about the length of
// their hands: above life size, large enough to read on a small stage, small enough to sit in the hand.
// Held along the hand, a tool that size hides behind it; tilted across the palm (0.7 about the hand's
// forward axis), it shows.
Member withBodyTool(Member m, float scale) {
    m.body = Member::BodyPlace{std::nullopt, Member::BodyPlace::Tool{{2.6f, 0, 0.7f}, scale}};
    return m;
}

} // namespace

const std::vector<Member>& defaultMembers() {
    static const std::vector<Member> list{
        builtIn("robot", "Robot", "robot", {0.84f, 1.25f, 6.2f}, {0.22f, 0.99f, 0}, {0.74f, 0.86f, 0.35f},
                0.5f, {0.66f, 0.6f, 0.45f}, 0.3f, 1, {-0.62f, 0.6f, 0.42f}, {-0.25f, 0.3f, 0.35f}, 3.6f,
                {0.34f, 1.38f, 4.7f}, {0.02f, 1.18f, 0}, {0.22f, 0.32f, 0.55f}, {0.07f, 0.1f, 0.22f},
                {0.12f, 1.6f, 2.4f}, {0, 1.57f, 0}),
        withBodyTool(builtIn("chief-of-staff", "Chief of Staff", "human", {0.42f, 1.5f, 2.3f}, {0, 1.42f, 0},
                             {-0.02f, 1.13f, 0.34f}, 0.34f, {0.15f, 1.14f, 0.42f}, 0.19f, 0.25f,
                             {-0.09f, 1.16f, 0.3f}, {-0.25f, 0.25f, 0.3f}, 1.7f, {0.26f, 1.58f, 2},
                             {0, 1.5f, 0}, {0.97f, 0.93f, 0.86f}, {0.78f, 0.69f, 0.6f}, {0.1f, 1.54f, 1.3f},
                             {0, 1.52f, 0}),
                     1.3f),
        withBodyTool(builtIn("genie", "Genie", "human", {0.5f, 1.32f, 3}, {0, 1.23f, 0}, {0, 1, 0.34f}, 0.36f,
                             {0.14f, 0.94f, 0.42f}, 0.2f, 1, {-0.1f, 1.12f, 0.32f}, {-0.3f, 0.25f, 0.38f},
                             1.6f, {0.27f, 1.5f, 2}, {0, 1.43f, 0}, {0.11f, 0.44f, 0.45f},
                             {0.03f, 0.16f, 0.18f}, {0.1f, 1.55f, 1.1f}, {0, 1.53f, 0}),
                     1.45f),
    };
    return list;
}

std::optional<std::vector<Member>> decode(const QByteArray& bytes) {
    const json doc = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    try {
        const json& list = required(doc, "members");
        if (!list.is_array())
            return std::nullopt;
        std::vector<Member> out;
        for (const json& m : list)
            out.push_back(toMember(m));
        if (out.empty())
            return std::nullopt;
        return out;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

QByteArray encode(const std::vector<Member>& members) {
    json list = json::array();
    for (const Member& m : members) {
        json j{{"id", m.id.toStdString()},
               {"title", m.title.toStdString()},
               {"rig", m.rig.toStdString()},
               {"camera", fromCamera(m.camera)},
               {"workScreen", fromPlace(m.workScreen)},
               {"bookSpot", fromPlace(m.bookSpot)}};
        if (m.bob)
            j["bob"] = *m.bob;
        if (m.voice)
            j["voice"] = m.voice->toStdString();
        if (m.toolSpot)
            j["toolSpot"] = {{"grip", fromFloats(m.toolSpot->grip)},
                             {"euler", fromFloats(m.toolSpot->euler)},
                             {"scale", m.toolSpot->scale}};
        if (m.bubble) {
            json b{{"eye", fromFloats(m.bubble->eye)},
                   {"target", fromFloats(m.bubble->target)},
                   {"center", fromFloats(m.bubble->center)},
                   {"edge", fromFloats(m.bubble->edge)}};
            if (m.bubble->fov)
                b["fov"] = *m.bubble->fov;
            if (m.bubble->face)
                b["face"] = fromCamera(*m.bubble->face);
            j["bubble"] = b;
        }
        if (m.wrist)
            j["wrist"] = *m.wrist;
        if (m.body) {
            json b = json::object();
            if (m.body->camera)
                b["camera"] = fromCamera(*m.body->camera);
            if (m.body->tool)
                b["tool"] = {{"euler", fromFloats(m.body->tool->euler)}, {"scale", m.body->tool->scale}};
            j["body"] = b;
        }
        list.push_back(j);
    }
    return QByteArray::fromStdString(json{{"members", list}}.dump(2));
}

std::vector<Member> load(const QString& resourcesFolder, const std::optional<QString>& castJsonVariable) {
    QString path = QDir(resourcesFolder).filePath(QStringLiteral("cast.json"));
    if (!QFileInfo(path).isFile()) {
        if (!castJsonVariable)
            return defaultMembers();
        path = *castJsonVariable;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultMembers();
    if (auto decoded = decode(file.readAll()))
        return *decoded;
    return defaultMembers();
}

const std::vector<Member>& members() {
    static const std::vector<Member> list = [] {
        const QByteArray variable = qgetenv("CAST_JSON");
        return load(Platform::Paths::resources(),
                    qEnvironmentVariableIsSet("CAST_JSON")
                        ? std::optional<QString>(QString::fromLocal8Bit(variable))
                        : std::nullopt);
    }();
    return list;
}

std::optional<Member> member(const QString& id) {
    for (const auto& m : members())
        if (m.id == id)
            return m;
    return std::nullopt;
}

QStringList ids() {
    QStringList out;
    for (const auto& m : members())
        out << m.id;
    return out;
}

bool isAvailable(const QString& id) {
    return QFileInfo(Platform::Paths::resource(id + QStringLiteral(".usdz"))).isFile();
}

QStringList availableIDs() {
    QStringList out;
    for (const QString& id : ids())
        if (isAvailable(id))
            out << id;
    return out;
}

} // namespace Cast
