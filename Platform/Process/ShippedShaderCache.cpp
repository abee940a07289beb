#include "Platform/Process/ShippedShaderCache.h"

#include "Platform/Process/Children.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Platform::ShaderCache {

namespace {

// A Fossilize database and its index start with this magic, then three zero bytes and a version byte.
constexpr char kMagic[] = "\x81"
                          "FOSSILIZEDB";
constexpr qint64 kHeaderSize = 16;

// The user's own choices about Mesa's cache: any of them leaves the environment as it is.
constexpr const char* kUserSettings[] = {"MESA_DISK_CACHE_SINGLE_FILE", "MESA_DISK_CACHE_DATABASE",
                                         "MESA_DISK_CACHE_MULTI_FILE",  "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS",
                                         "MESA_SHADER_CACHE_DISABLE",   "MESA_GLSL_CACHE_DISABLE"};

// Why the file at `path` is not a Fossilize database; empty when it is one.
QString notADatabase(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read").arg(path);
    const QByteArray header = file.read(kHeaderSize);
    if (header.size() < kHeaderSize || !header.startsWith(QByteArray(kMagic)))
        return QStringLiteral("%1 is not a shader cache database").arg(path);
    return {};
}

} // namespace

QString shippedBase(const QString& programFolder) {
    return QDir::cleanPath(programFolder + QStringLiteral("/../lib/tavrin/shader-cache"));
}

Settings settingsFor(const QString& shipped, const std::function<QByteArray(const char*)>& variable,
                     const QString& home) {
    Settings settings;
    const QString database = shipped + QStringLiteral(".foz");
    const QString index = shipped + QStringLiteral("_idx.foz");
    if (!QFileInfo::exists(database) && !QFileInfo::exists(index))
        return settings; // none was made for this build
    for (const char* name : kUserSettings) {
        if (!variable(name).isEmpty())
            return settings;
    }
    for (const QString& file : {database, index}) {
        settings.problem = notADatabase(file);
        if (!settings.problem.isEmpty())
            return settings;
    }

    // The folder Mesa puts its cache in, as Mesa chooses it.
    QByteArray chosen = variable("MESA_SHADER_CACHE_DIR");
    if (chosen.isEmpty())
        chosen = variable("MESA_GLSL_CACHE_DIR");
    const bool ownChoice = chosen.isEmpty();
    QString cache = QString::fromLocal8Bit(chosen);
    if (cache.isEmpty())
        cache = QString::fromLocal8Bit(variable("XDG_CACHE_HOME"));
    if (cache.isEmpty())
        cache = home + QStringLiteral("/.cache");
    if (!QDir().mkpath(cache)) {
        settings.problem = QStringLiteral("the cache folder %1 cannot be made").arg(cache);
        return settings;
    }
    // Mesa opens `<its file's folder>/<name>.foz`, its file's folder three below the cache folder; ".."
    // goes up through real folders, so the name is made between the real paths.
    const QString real = QFileInfo(cache).canonicalFilePath();
    const QString target =
        QFileInfo(database).canonicalPath() + QLatin1Char('/') + QFileInfo(shipped).fileName();
    const QString name = QStringLiteral("../../../") + QDir(real).relativeFilePath(target);
    if (name.contains(QLatin1Char(','))) { // Mesa's list separator
        settings.problem = QStringLiteral("%1 cannot be named to Mesa (a comma in its path)").arg(target);
        return settings;
    }
    if (ownChoice)
        settings.environment.emplace_back("MESA_SHADER_CACHE_DIR", QFile::encodeName(cache));
    settings.environment.emplace_back("MESA_DISK_CACHE_SINGLE_FILE", "1");
    settings.environment.emplace_back("MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", QFile::encodeName(name));
    return settings;
}

void useShipped() {
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (program.isEmpty())
        return;
    const Settings settings = settingsFor(
        shippedBase(program), [](const char* name) { return qgetenv(name); }, QDir::homePath());
    if (!settings.problem.isEmpty())
        SystemLog::warning(QStringLiteral("Stage"),
                           QStringLiteral("the prepared shader cache is not used: ") + settings.problem);
    for (const auto& [name, value] : settings.environment)
        Children::setForThisProgram(name.constData(), value);
}

} // namespace Platform::ShaderCache
