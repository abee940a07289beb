// weargen: writes the wearables' parts files.
//   weargen <output-folder>
// One archive per piece, "wear-<id>.usdz", holding one USD text layer (z-up, one unit per metre) with
// the named parts its fitting looks for. The same program always writes the same bytes, so
// `make assets` can check the committed files.

#include "Platform/Scene/UsdaWriter.h"
#include "Platform/Scene/UsdzWriter.h"
#include "WearableModels.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: weargen <output-folder>\n";
        return 2;
    }
    const QDir folder(args[1]);
    for (const QString& id : WearableModels::ids()) {
        Platform::Scene::UsdaWriteOptions options;
        options.documentation =
            QStringLiteral("Tavrin's wearable ") + id + QStringLiteral(", made by tools/weargen");
        const QString layerName = QStringLiteral("wear-") + id + QStringLiteral(".usda");
        const QByteArray layer = Platform::Scene::writeUsda(*WearableModels::build(id), options);
        const QByteArray archive = Platform::Scene::packUsdz({{layerName, layer}});
        QSaveFile out(folder.filePath(QStringLiteral("wear-") + id + QStringLiteral(".usdz")));
        if (!out.open(QIODevice::WriteOnly) || out.write(archive) != archive.size() || !out.commit()) {
            QTextStream(stderr) << "weargen: cannot write " << out.fileName() << "\n";
            return 1;
        }
    }
    return 0;
}
