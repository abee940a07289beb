#include "Platform/Desktop/DesktopOpener.h"

#include "Platform/Process/Children.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QDir>
#include <QStandardPaths>

namespace Platform::Desktop {

namespace {

const QString kLogCategory = QStringLiteral("Desktop");

class SystemDesktopOpener final : public DesktopOpener {
public:
    bool openUrl(const QUrl& url) override {
        if (Children::openUrl(url))
            return true;
        SystemLog::warning(kLogCategory, QStringLiteral("the desktop could not open an address"));
        return false;
    }

    void launch(const Application& app) override {
        auto args = execArguments(app);
        if (!args) {
            SystemLog::warning(kLogCategory, QStringLiteral("unusable Exec line in ") + app.id);
            return;
        }
        if (app.terminal) {
            const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
            if (terminal.isEmpty()) {
                SystemLog::warning(kLogCategory, QStringLiteral("no terminal to run ") + app.id);
                return;
            }
            args->prepend(QStringLiteral("-e"));
            args->prepend(terminal);
        }
        const QString program = args->takeFirst();
        if (!Children::startDetached(program, *args, QDir::homePath()))
            SystemLog::warning(kLogCategory, QStringLiteral("could not start ") + app.id);
    }
};

} // namespace

std::optional<QString> openFolder(DesktopOpener& opener, const QString& folder) {
    if (opener.openUrl(QUrl::fromLocalFile(folder)))
        return std::nullopt;
    return QStringLiteral("Couldn't open the folder %1: nothing on this desktop opens folders. You can open "
                          "it in your file manager.")
        .arg(QDir::toNativeSeparators(folder));
}

DesktopOpener& DesktopOpener::system() {
    static SystemDesktopOpener opener;
    return opener;
}

} // namespace Platform::Desktop
