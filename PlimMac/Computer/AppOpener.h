#pragma once
// AppOpener: the "open_on_computer" tool. Decides what a spoken target means (the default browser, a
// web address, an installed application, or else a web search) and asks the desktop to open it, with
// one short sentence as the answer. Applications are the XDG desktop entries (Platform::Desktop);
// an app's name is its entry's Name.
//
// Threads: main thread only (the desktop opener's rule).

#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "PlimMac/Call/AvatarSession.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace AppOpener {

// The MIME type whose default application is "the browser".
inline const QString kBrowserMimeType = QStringLiteral("x-scheme-handler/https");

// Opens `target` (already trimmed) and answers; only an empty target is refused (isError).
AvatarSession::ToolOutcome openOnComputer(const QString& target, Platform::Desktop::DesktopOpener& opener);

// An http or https address with a host, or a bare domain ("example.com/path") made into an https
// address; nothing for anything else (text with a space, a version number such as "1.5").
std::optional<QUrl> webURL(const QString& text);

// The installed app that a spoken name means (exact name, then all its words, then a name that begins
// with it, then one that contains it; the shortest name wins, then the first listed). Apps whose name
// contains "install" never match. Nothing when none does.
std::optional<Platform::Desktop::Application> findApp(const QString& spokenName,
                                                      const QList<Platform::Desktop::Application>& installed);

// The web search address for `query` ("q" carries the query, every reserved character escaped).
QUrl webSearchURL(const QString& query);

} // namespace AppOpener
