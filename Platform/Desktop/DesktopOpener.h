#pragma once
// DesktopOpener: asks the desktop to open a web address with the user's default handler or to start
// an installed application. Opening is asked for and not waited for: a page or app that then fails
// to open is not reported back; only a request the desktop could not take at all (no program to hand
// it to) makes openUrl false.
//
//   DesktopOpener::system()   the real desktop: QDesktopServices (xdg-open) for addresses; for apps the
//                             entry's Exec command line, started detached in the home folder
//                             (through x-terminal-emulator -e for Terminal=true entries)
//   RecordingDesktopOpener    the stand-in for tests: records each request and opens nothing
//
// Threads: main thread only.

#include "Platform/Desktop/DesktopEntries.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace Platform::Desktop {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // False when the desktop had nothing to open the address with.
    virtual bool openUrl(const QUrl& url) = 0;
    virtual void launch(const Application& app) = 0;

    // The process's real desktop opener.
    static DesktopOpener& system();
};

class RecordingDesktopOpener final : public DesktopOpener {
public:
    struct Request {
        enum class Kind { url, app };
        Kind kind;
        QUrl url;        // for url
        QString appId;   // for app: the desktop file id
        QString appName; // for app
        friend bool operator==(const Request&, const Request&) = default;
    };

    bool openUrl(const QUrl& url) override {
        m_requests.append({Request::Kind::url, url, {}, {}});
        return opens;
    }
    void launch(const Application& app) override {
        m_requests.append({Request::Kind::app, {}, app.id, app.name});
    }

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    bool opens = true; // what openUrl answers: false stands for a desktop with no program to open it
    void clear() { m_requests.clear(); }

private:
    QList<Request> m_requests;
};

// Asks the desktop to open `folder` (a local path); when nothing could open it, the sentence that tells
// the user so and where the folder is.
std::optional<QString> openFolder(DesktopOpener& opener, const QString& folder);

} // namespace Platform::Desktop
