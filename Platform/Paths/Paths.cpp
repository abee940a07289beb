#include "Platform/Paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Platform::Paths {

QString applicationSupportBase() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString documentsBase() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QString applicationSupport() { return QDir(applicationSupportBase()).filePath(QLatin1String(kProductFolder)); }

QString documents() { return QDir(documentsBase()).filePath(QLatin1String(kProductFolder)); }

QString config() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QLatin1String(kProductFolder));
}

QString resources() {
    const QString fromEnv = qEnvironmentVariable("TAVRIN_RESOURCES");
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (QCoreApplication::instance()) {
        const QString installed =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/tavrin"));
        if (QFileInfo(installed).isDir())
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(TAVRIN_SOURCE_RESOURCES);
}

QString resource(const QString& relativePath) { return QDir(resources()).filePath(relativePath); }

} // namespace Platform::Paths
