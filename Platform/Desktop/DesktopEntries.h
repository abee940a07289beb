#pragma once
// DesktopEntries: the applications installed for this user, read from the XDG desktop entries
// (the freedesktop.org Desktop Entry standard, version 1.5), and the default application of a MIME type
// (freedesktop.org MIME Applications Associations, mimeapps.list).
//
// Application folders, in order: $XDG_DATA_HOME/applications (default ~/.local/share/applications),
// then <dir>/applications for each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
// In each folder, "*.desktop" files and the ones inside its immediate sub-folders count, in name
// order; a sub-folder's entries get ids "<sub-folder>-<name>.desktop". An id found in an earlier
// folder hides the same id further on. Entries that are not applications, or are Hidden or NoDisplay,
// are left out. Unreadable folders and files contribute nothing.
//
// Everything is read from disk on each call (nothing is cached). Threads: any.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace Platform::Desktop {

struct Application {
    QString id;       // desktop file id, e.g. "org.gnome.TextEditor.desktop"
    QString name;     // Name, localized for the current locale when the entry has it
    QString filePath; // the entry file
    QString exec;     // the Exec value, unescaped but not yet split
    QString icon;
    bool terminal = false;
    QStringList mimeTypes;
    friend bool operator==(const Application&, const Application&) = default;
};

QStringList applicationFolders();

// Every visible application, folder by folder, each folder in name order.
QList<Application> applications();

// The entry with that desktop file id, when installed and visible.
std::optional<Application> application(const QString& id);

// Reads one entry file; nothing when it is no visible application or cannot be read.
std::optional<Application> readEntry(const QString& filePath, const QString& id);

// The application that opens `mimeType` (e.g. "x-scheme-handler/https"): the first installed entry
// listed under [Default Applications] in the mimeapps.list files, in the order that standard gives;
// otherwise the first application whose MimeType lists the type; nothing when none does.
std::optional<Application> defaultApplication(const QString& mimeType);

// The program and its arguments from an entry's Exec value: quoting resolved, field codes expanded
// (%i to "--icon <Icon>", %c to the name, %k to the entry's path, %% to "%") or dropped (file and URL
// codes, since nothing is opened with the app). Nothing when the value is empty or badly quoted.
std::optional<QStringList> execArguments(const Application& app);

} // namespace Platform::Desktop
