// Feeds arbitrary bytes to the scene loader: as a USDZ archive, and as a USD text layer. Any input
// must give a scene or an error text, never a crash, a hang or a read outside the buffers.

#include "Platform/Scene/RenderMesh.h"
#include "Platform/Scene/Usdz.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Platform::SystemLog::setSink([](const Platform::LogRecord&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto& result : {Platform::Scene::loadUsdzData(bytes), Platform::Scene::loadUsdaText(bytes)}) {
        if (!result.scene)
            continue;
        // Whatever loads must also flatten for drawing.
        result.scene->root->enumerate([](Platform::Scene::Node& node) {
            if (node.geometry)
                (void)Platform::Scene::RenderMesh::build(*node.geometry);
            return true;
        });
    }
    return 0;
}
