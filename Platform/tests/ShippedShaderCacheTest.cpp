#include "Platform/Process/ShippedShaderCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace ShaderCache = Platform::ShaderCache;

namespace {

// A database and its index as Mesa writes them: the magic, three zero bytes, the version, then entries.
const QByteArray kHeader = QByteArray("\x81"
                                      "FOSSILIZEDB\0\0\0\x06",
                                      16);

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Fixture {
    QTemporaryDir root;
    QString shipped = root.filePath(QStringLiteral("install/lib/tavrin/shader-cache"));
    QString home = root.filePath(QStringLiteral("home"));
    std::map<std::string, QByteArray> variables;

    Fixture() {
        write(shipped + QStringLiteral(".foz"), kHeader + "entries");
        write(shipped + QStringLiteral("_idx.foz"), kHeader + "index");
    }
    ShaderCache::Settings settings() const {
        return ShaderCache::settingsFor(
            shipped,
            [this](const char* name) {
                const auto found = variables.find(name);
                return found == variables.end() ? QByteArray() : found->second;
            },
            home);
    }
    // The file Mesa opens for the read-only name in `settings`, from its own cache file's folder
    // (`<cache>/mesa_shader_cache_sf/<driver>/<renderer>`, made here as Mesa makes it).
    static QString openedByMesa(const QString& cache, const ShaderCache::Settings& settings) {
        const QString own = cache + QStringLiteral("/mesa_shader_cache_sf/9f5579bd/llvmpipe");
        QDir().mkpath(own);
        for (const auto& [name, value] : settings.environment) {
            if (name == "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS")
                return QFileInfo(own + QLatin1Char('/') + QFile::decodeName(value) + QStringLiteral(".foz"))
                    .canonicalFilePath();
        }
        return {};
    }
    QByteArray value(const ShaderCache::Settings& settings, const char* name) const {
        for (const auto& [key, value] : settings.environment) {
            if (key == name)
                return value;
        }
        return {};
    }
};

} // namespace

TEST(ShippedShaderCache, MesaReadsTheShippedDatabaseFromTheCacheFolderItChooses) {
    struct Case {
        const char* what;
        std::map<std::string, QByteArray> variables;
        QString cache;               // below the fixture's root
        bool setsCacheFolder = true; // MESA_SHADER_CACHE_DIR set to `cache`
    };
    const Case cases[] = {
        {"the home folder's .cache", {}, QStringLiteral("home/.cache")},
        {"XDG_CACHE_HOME", {{"XDG_CACHE_HOME", "xdg/cache"}}, QStringLiteral("xdg/cache")},
        {"an empty XDG_CACHE_HOME is unset", {{"XDG_CACHE_HOME", ""}}, QStringLiteral("home/.cache")},
        {"Mesa's own folder first",
         {{"XDG_CACHE_HOME", "xdg/cache"}, {"MESA_SHADER_CACHE_DIR", "mesa/here"}},
         QStringLiteral("mesa/here"),
         false},
        {"Mesa's older name", {{"MESA_GLSL_CACHE_DIR", "mesa/old"}}, QStringLiteral("mesa/old"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (const auto& [name, value] : c.variables)
            f.variables[name] =
                value.isEmpty() ? value : QFile::encodeName(f.root.filePath(QString::fromUtf8(value)));
        const ShaderCache::Settings settings = f.settings();
        EXPECT_TRUE(settings.problem.isEmpty()) << settings.problem.toStdString();
        const QString cache = f.root.filePath(c.cache);
        EXPECT_EQ(f.value(settings, "MESA_DISK_CACHE_SINGLE_FILE"), "1");
        EXPECT_EQ(f.value(settings, "MESA_SHADER_CACHE_DIR"),
                  c.setsCacheFolder ? QFile::encodeName(cache) : "");
        EXPECT_EQ(Fixture::openedByMesa(cache, settings).toStdString(),
                  QFileInfo(f.shipped + QStringLiteral(".foz")).canonicalFilePath().toStdString());
    }
}

TEST(ShippedShaderCache, TheCacheFolderIsFoundThroughALink) {
    Fixture f;
    QDir().mkpath(f.root.filePath(QStringLiteral("elsewhere/at/another/depth")));
    QDir().mkpath(f.home);
    ASSERT_TRUE(QFile::link(f.root.filePath(QStringLiteral("elsewhere/at/another/depth")),
                            f.home + QStringLiteral("/.cache")));
    const ShaderCache::Settings settings = f.settings();
    EXPECT_EQ(Fixture::openedByMesa(f.home + QStringLiteral("/.cache"), settings).toStdString(),
              QFileInfo(f.shipped + QStringLiteral(".foz")).canonicalFilePath().toStdString());
}

TEST(ShippedShaderCache, NothingChangesWithoutAUsableDatabaseOrWithTheUsersOwnSettings) {
    struct Case {
        const char* what;
        const char* variable;
        QByteArray corrupt; // written over the database when set
        bool remove = false;
        bool problem = false;
    };
    const Case cases[] = {
        {"no database shipped", nullptr, {}, true},
        {"a database that is not one", nullptr, QByteArray("not a fossilize file"), false, true},
        {"a database cut short", nullptr, kHeader.left(10), false, true},
        {"the user's single file", "MESA_DISK_CACHE_SINGLE_FILE"},
        {"the user's database", "MESA_DISK_CACHE_DATABASE"},
        {"the user's read-only databases", "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS"},
        {"the cache turned off", "MESA_SHADER_CACHE_DISABLE"},
        {"the cache turned off by its older name", "MESA_GLSL_CACHE_DISABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.variable)
            f.variables[c.variable] = "1";
        if (!c.corrupt.isNull())
            write(f.shipped + QStringLiteral("_idx.foz"), c.corrupt);
        if (c.remove) {
            QFile::remove(f.shipped + QStringLiteral(".foz"));
            QFile::remove(f.shipped + QStringLiteral("_idx.foz"));
        }
        const ShaderCache::Settings settings = f.settings();
        EXPECT_TRUE(settings.environment.empty());
        EXPECT_EQ(!settings.problem.isEmpty(), c.problem) << settings.problem.toStdString();
    }
}

TEST(ShippedShaderCache, TheDatabaseLiesBesideTheProgram) {
    EXPECT_EQ(ShaderCache::shippedBase(QStringLiteral("/opt/tavrin/bin")),
              QStringLiteral("/opt/tavrin/lib/tavrin/shader-cache"));
}
