// robotgen: writes the robot character's scene file.
//   robotgen <output.usdz>
// The archive holds one USD text layer, "robot.usda" (z-up, one unit per metre). The same program always
// writes the same bytes, so `make assets` can check the committed file.

#include "Platform/Scene/UsdaWriter.h"
#include "Platform/Scene/UsdzWriter.h"
#include "RobotModel.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: robotgen <output.usdz>\n";
        return 2;
    }
    Platform::Scene::UsdaWriteOptions options;
    options.documentation = QStringLiteral("Tavrin's robot character, made by tools/robotgen");
    const QByteArray layer = Platform::Scene::writeUsda(*RobotModel::build(), options);
    const QByteArray archive = Platform::Scene::packUsdz({{QStringLiteral("robot.usda"), layer}});
    QSaveFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(archive) != archive.size() || !out.commit()) {
        QTextStream(stderr) << "robotgen: cannot write " << args[1] << "\n";
        return 1;
    }
    return 0;
}
