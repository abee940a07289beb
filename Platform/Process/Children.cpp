#include "Platform/Process/Children.h"

#include "Platform/Process/Executables.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::Children {

namespace {

// What setForThisProgram changed: each name once, with the user's value (none when it was unset).
std::vector<std::pair<QString, std::optional<QString>>>& changed() {
    static std::vector<std::pair<QString, std::optional<QString>>> names;
    return names;
}

} // namespace

void setForThisProgram(const char* name, const QByteArray& value) {
    const QString key = QString::fromLatin1(name);
    bool known = false;
    for (const auto& entry : changed())
        known = known || entry.first == key;
    if (!known) {
        std::optional<QString> before;
        if (qEnvironmentVariableIsSet(name))
            before = qEnvironmentVariable(name);
        changed().emplace_back(key, std::move(before));
    }
    qputenv(name, value);
}

QProcessEnvironment environment() {
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, before] : changed()) {
        if (before)
            result.insert(name, *before);
        else
            result.remove(name);
    }
    return result;
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment());
    return process.startDetached();
}

bool openUrl(const QUrl& url) {
    const auto opener = Executables::find(QStringLiteral("xdg-open"));
    if (!opener || !url.isValid() || url.isRelative())
        return QDesktopServices::openUrl(url);
    // An absolute path, or an address with its scheme: neither can be taken for one of xdg-open's options.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    const QString target = QDir::isAbsolutePath(path) ? path : url.toString(QUrl::FullyEncoded);
    return startDetached(*opener, {target}, QDir::homePath());
}

} // namespace Platform::Children
