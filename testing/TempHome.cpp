/*
 * Saves seven environment variables, then aims them at folders inside one temporary directory,
 * which lay() fills with the skeleton and renew() empties and fills again. The variables are
 * written only in the constructor and destructor, so renew() relies on the root path staying the
 * same. Nested instances must end in reverse order of creation, since each restores what it found.
 */
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavrin::testing {

namespace {
const char* const kVariables[] = {"HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",  "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR"};
}

TempHome::TempHome()
    : m_dir(QDir::tempPath() + QStringLiteral("/tavrin-home-XXXXXX")) {
    for (const char* name : kVariables) {
        // An unset variable is kept as nullopt, apart from one set to an empty value, so that the
        // destructor can unset it again.
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    lay();
    const QString root = m_dir.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/.local/state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", documents().toUtf8());
}

void TempHome::lay() const {
    const QString root = m_dir.path();
    QDir(root).mkpath(QStringLiteral(".local/share"));
    QDir(root).mkpath(QStringLiteral(".config"));
    QDir(root).mkpath(QStringLiteral(".cache"));
    QDir(root).mkpath(QStringLiteral(".local/state"));
    QDir(root).mkpath(QStringLiteral("Documents"));
    QDir(root).mkpath(QStringLiteral("run"));
    // Mode 0700: the XDG rules want the runtime folder open to its owner alone, and QStandardPaths
    // checks this.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // user-dirs.dirs is what QStandardPaths reads for the documents folder.
    QFile dirs(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
}

void TempHome::renew() {
    const QDir root(m_dir.path());
    // Hidden takes in .config, .cache and .local; System takes in dangling symlinks.
    for (const QFileInfo& entry : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // isDir() follows links, so a link to a folder is removed as a file, leaving its target's
        // contents alone.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    lay();
}

// Runs before m_dir is destroyed, so the variables are back before the folder goes.
TempHome::~TempHome() {
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TempHome::dataHome() const {
    return m_dir.path() + QStringLiteral("/.local/share");
}
QString TempHome::configHome() const {
    return m_dir.path() + QStringLiteral("/.config");
}
QString TempHome::documents() const {
    return m_dir.path() + QStringLiteral("/Documents");
}

} // namespace tavrin::testing
