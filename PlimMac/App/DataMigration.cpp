/*
 * Moves the user's data from the legacy product folder to the current one, in each base folder
 * separately. A whole-folder rename is used when the new name is free, otherwise entries move one
 * by one.
 */
#include "PlimMac/App/DataMigration.h"

#include "Platform/Paths/Paths.h"

#include <QDir>
#include <QFileInfo>

void migrateDataFolder(const QString& baseFolder) {
    // An empty path makes QDir mean the current directory, whose folders must not be touched.
    if (baseFolder.isEmpty())
        return;
    const QDir base(baseFolder);
    const QString oldPath = base.filePath(QLatin1String(Platform::Paths::kLegacyProductFolder));
    const QString newPath = base.filePath(QLatin1String(Platform::Paths::kProductFolder));
    const QDir oldDir(oldPath);
    if (!QFileInfo(oldPath).isDir() || !QFileInfo(oldPath).isReadable())
        return;
    // Hidden and system entries count too, so they move along and the old folder is not taken for
    // empty while it holds one.
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QStringList entries = oldDir.entryList(filters, QDir::NoSort);
    // exists() follows symlinks; a dangling link still occupies the name.
    const auto taken = [](const QString& path) {
        return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
    };
    if (!taken(newPath)) {
        QDir().rename(oldPath, newPath);
        return;
    }
    const QDir newDir(newPath);
    for (const QString& name : entries) {
        const QString target = newDir.filePath(name);
        if (!taken(target))
            QDir().rename(oldDir.filePath(name), target);
    }
    // Listed again, because entries with a taken name and failed renames are still there.
    if (QDir(oldPath).entryList(filters).isEmpty())
        QDir().rmdir(oldPath);
}

void migrateDataFolders(const QString& applicationSupportBase, const QString& documentsBase) {
    migrateDataFolder(applicationSupportBase);
    migrateDataFolder(documentsBase);
}

void migrateDataFolders() {
    migrateDataFolders(Platform::Paths::applicationSupportBase(), Platform::Paths::documentsBase());
}
