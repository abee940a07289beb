/*
 * Puts copies of one prebuilt program under chosen names and talks to them through files in a
 * temporary folder: a script goes in as `<name>.script`, and the records come back from
 * `<name>.runs`, one JSON object per line. The constructor exports the folder's path in an
 * environment variable, so a child process has to start after it to inherit the value. The
 * destructor deletes the installed paths and puts the variable back.
 */
#include "testing/FakeEngines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavrin::testing {

namespace {
const char* const kDirVariable = "TAVRIN_FAKE_ENGINE_DIR";

// Replaces the whole permission set instead of adding to what the copy took over, so others get no
// access.
void makeExecutable(const QString& path) {
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}
} // namespace

FakeEngines::FakeEngines()
    : m_dir(QDir::tempPath() + QStringLiteral("/tavrin-engines-XXXXXX")) {
    // qgetenv() returns an empty array both for an unset and for an empty variable; the flag lets
    // the destructor tell them apart. Both reads must come before qputenv().
    m_hadDir = qEnvironmentVariableIsSet(kDirVariable);
    m_savedDir = qgetenv(kDirVariable);
    qputenv(kDirVariable, m_dir.path().toUtf8());
}

FakeEngines::~FakeEngines() {
    for (const QString& path : m_installed)
        QFile::remove(path);
    if (m_hadDir)
        qputenv(kDirVariable, m_savedDir);
    else
        qunsetenv(kDirVariable);
}

QString FakeEngines::programPath() {
    return QStringLiteral(TAVRIN_FAKE_ENGINE_PROGRAM);
}

QString FakeEngines::install(const QString& name, const QString& folder) {
    const QString where = folder.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/bin") : folder;
    QDir().mkpath(where);
    const QString path = QDir(where).filePath(name);
    // QFile::copy() refuses to overwrite, so an earlier file of that name has to go first.
    QFile::remove(path);
    QFile::copy(programPath(), path);
    makeExecutable(path);
    m_installed << path;
    return path;
}

QString FakeEngines::installLink(const QString& name, const QString& target) {
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(programPath(), target);
    makeExecutable(target);
    m_installed << target;
    const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
    QDir().mkpath(bin);
    const QString link = QDir(bin).filePath(name);
    // QFile::link() also fails on an existing name. Removing a link leaves its target in place.
    QFile::remove(link);
    QFile::link(target, link);
    m_installed << link;
    return link;
}

void FakeEngines::setScript(const QString& name, const QString& script, int run) {
    // For name `codex`, run 0 writes `codex.script` and run 2 writes `codex.script.2`.
    QString file = name + QStringLiteral(".script");
    if (run > 0)
        file += QLatin1Char('.') + QString::number(run);
    QFile out(QDir(m_dir.path()).filePath(file));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(script.toUtf8());
}

QList<FakeEngines::Run> FakeEngines::runs(const QString& name) const {
    QList<Run> out;
    QFile file(QDir(m_dir.path()).filePath(name + QStringLiteral(".runs")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The piece after the last newline is empty; like a line that is not a JSON object, it parses
    // to an empty object and is skipped.
    for (const QByteArray& line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.isEmpty())
            continue;
        Run run;
        for (const QJsonValue& arg : record.value(QStringLiteral("argv")).toArray())
            run.argv << arg.toString();
        run.cwd = record.value(QStringLiteral("cwd")).toString();
        run.path = record.value(QStringLiteral("path")).toString();
        run.standardInput = record.value(QStringLiteral("stdin")).toString().toUtf8();
        run.pid = record.value(QStringLiteral("pid")).toInteger();
        run.pgid = record.value(QStringLiteral("pgid")).toInteger();
        out << run;
    }
    return out;
}

} // namespace tavrin::testing
