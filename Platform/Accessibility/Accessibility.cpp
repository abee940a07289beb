#include "Platform/Accessibility/Accessibility.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>

namespace Platform::Accessibility {

namespace {

// The value of gtk-enable-animations in the [Settings] group of one file, when it sets it.
std::optional<bool> animationsEnabled(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 256 * 1024)
        return std::nullopt;
    bool inSettings = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSettings = line == QLatin1String("[Settings]");
            continue;
        }
        if (!inSettings)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.left(equals).trimmed() != QLatin1String("gtk-enable-animations"))
            continue;
        const QString value = line.mid(equals + 1).trimmed().toLower();
        return !(value == QLatin1String("false") || value == QLatin1String("0"));
    }
    return std::nullopt;
}

} // namespace

bool reduceMotion() {
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.config");
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList folders{home};
    folders << dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        for (const char* gtk : {"gtk-4.0", "gtk-3.0"}) {
            if (const auto enabled = animationsEnabled(
                    QDir(folder).filePath(QLatin1String(gtk) + QStringLiteral("/settings.ini"))))
                return !*enabled;
        }
    }
    return false;
}

} // namespace Platform::Accessibility
