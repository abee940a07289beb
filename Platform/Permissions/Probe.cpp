#include "Platform/Permissions/Probe.h"

#include "Platform/Process/Children.h"
#include "Platform/Process/Executables.h"
#include "Platform/Window/X11Connection.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <xcb/xcb.h>

namespace Platform::Permissions {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

bool canList(const QString& path) {
    if (path.isEmpty())
        return false;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

// A settings program and the arguments that open one of its pages.
struct SettingsCommand {
    const char* program;
    QStringList arguments;
};

QList<SettingsCommand> settingsCommands(Pane pane) {
    switch (pane) {
    case Pane::microphone:
        return {{"gnome-control-center", {QStringLiteral("sound")}},
                {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
                {"pavucontrol", {QStringLiteral("--tab=4")}}};
    case Pane::screen:
        return {{"gnome-control-center", {QStringLiteral("privacy")}},
                {"systemsettings", {}},
                {"xfce4-settings-manager", {}}};
    case Pane::accessibility:
        return {{"gnome-control-center", {QStringLiteral("universal-access")}},
                {"systemsettings", {QStringLiteral("kcm_access")}},
                {"xfce4-accessibility-settings", {}}};
    case Pane::folders:
        return {};
    }
    return {};
}

class SystemProbe final : public Probe {
public:
    Status microphone() override { return Permissions::microphone(); }
    QCoro::Task<bool> requestMicrophone() override { return Permissions::requestMicrophone(); }

    bool screenCapture() override {
        xcb_connection_t* c = x11Connection();
        if (!c)
            return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen)
            return false;
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 1, 1, ~0u), &error));
        std::free(error);
        return image != nullptr;
    }
    void requestScreenCapture() override {}

    bool accessibility() override {
        xcb_connection_t* c = x11Connection();
        if (!c)
            return false;
        static const char kName[] = "XTEST";
        std::unique_ptr<xcb_query_extension_reply_t, FreeDeleter> reply(xcb_query_extension_reply(
            c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr));
        return reply && reply->present;
    }
    void requestAccessibility() override {}

    std::vector<Folder> readableFolders() override {
        const struct {
            QStandardPaths::StandardLocation location;
            QString name;
        } folders[] = {{QStandardPaths::DesktopLocation, QStringLiteral("Desktop")},
                       {QStandardPaths::DocumentsLocation, QStringLiteral("Documents")},
                       {QStandardPaths::DownloadLocation, QStringLiteral("Downloads")}};
        std::vector<Folder> result;
        for (const auto& folder : folders)
            result.push_back({folder.name, canList(QStandardPaths::writableLocation(folder.location))});
        return result;
    }

    void openSettings(Pane pane) override {
        if (pane == Pane::folders) {
            Children::openUrl(QUrl::fromLocalFile(QDir::homePath()));
            return;
        }
        for (const SettingsCommand& command : settingsCommands(pane)) {
            if (const auto program = Executables::find(QString::fromLatin1(command.program))) {
                Children::startDetached(*program, command.arguments, QDir::homePath());
                return;
            }
        }
    }
};

} // namespace

Probe& Probe::system() {
    static SystemProbe probe;
    return probe;
}

QCoro::Task<bool> FakeProbe::requestMicrophone() {
    ++microphoneRequests;
    microphoneStatus = microphoneAnswer ? Status::granted : Status::denied;
    co_return microphoneAnswer;
}

std::vector<Folder> FakeProbe::readableFolders() {
    ++folderProbes;
    std::lock_guard lock(m_mutex);
    return m_folders;
}

void FakeProbe::setFolders(std::vector<Folder> folders) {
    std::lock_guard lock(m_mutex);
    m_folders = std::move(folders);
}

} // namespace Platform::Permissions
