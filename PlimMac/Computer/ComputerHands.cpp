#include "PlimMac/Computer/ComputerHands.h"

#include <QDir>
#include <QFileInfo>

ComputerHands::ComputerHands(QObject* parent) : QObject(parent) {}

std::optional<QString> ComputerHands::findExecutable(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString home = QDir::homePath();
    const QString candidates[] = {
        home + QStringLiteral("/.local/bin/") + name,
        QStringLiteral("/usr/local/bin/") + name,
        QStringLiteral("/usr/bin/") + name,
        home + QStringLiteral("/.claude/local/") + name,
    };
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return std::nullopt;
}
