#pragma once
// PartsFiles: wearable parts files written by tests, and an empty resources folder so that the loader
// looks in WEAR_DIR. A parts file is a node tree written as a USDZ archive, as tools/weargen writes the
// real ones. Header only. Threads: the test's.

#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/UsdaWriter.h"
#include "Platform/Scene/UsdzWriter.h"
#include "testing/ScopedEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <initializer_list>
#include <memory>

namespace tavrin::testing {

// A small named part: a unit box under a node called `name`.
inline std::shared_ptr<Platform::Scene::Node> partNode(const QString& name) {
    auto node = Platform::Scene::Node::make(name);
    auto shape = Platform::Scene::Node::make(name + QStringLiteral("_shape"));
    shape->geometry = Platform::Scene::makeBox(1, 1, 1, 0);
    shape->geometry->materials = {std::make_shared<Platform::Scene::Material>()};
    node->addChild(shape);
    return node;
}

// A folder of parts files that the loader reads through WEAR_DIR, with the resources folder pointed at
// an empty folder for as long as it lives.
class PartsFolder {
public:
    PartsFolder()
        : m_resources("TAVRIN_RESOURCES", m_empty.path().toUtf8())
        , m_wearDir("WEAR_DIR", m_dir.path().toUtf8()) {}

    [[nodiscard]] QString path() const { return m_dir.path(); }

    // Writes "wear-<id>.usdz" holding `top`.
    void write(const QString& id, const Platform::Scene::Node& top) const { writeTo(m_dir.path(), id, top); }
    // Writes a parts file whose top node holds a part of each name.
    void write(const QString& id, std::initializer_list<const char*> parts) const {
        auto top = Platform::Scene::Node::make(QStringLiteral("Wearable"));
        for (const char* p : parts)
            top->addChild(partNode(QString::fromLatin1(p)));
        write(id, *top);
    }

    static void writeTo(const QString& folder, const QString& id, const Platform::Scene::Node& top) {
        const QByteArray layer = Platform::Scene::writeUsda(top);
        QFile out(folder + QStringLiteral("/wear-") + id + QStringLiteral(".usdz"));
        if (out.open(QIODevice::WriteOnly))
            out.write(Platform::Scene::packUsdz({{QStringLiteral("wear.usda"), layer}}));
    }

private:
    QTemporaryDir m_empty;
    QTemporaryDir m_dir;
    ScopedEnv m_resources;
    ScopedEnv m_wearDir;
};

} // namespace tavrin::testing
