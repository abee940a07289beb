#pragma once
// Paths: where the program keeps its files, on the XDG folders of the user running it.
//   applicationSupport()  $XDG_DATA_HOME/Tavrin      (≈ ~/.local/share/Tavrin): working files, keys
//   documents()           <XDG documents>/Tavrin     files made for the user
//   config()              $XDG_CONFIG_HOME/Tavrin    the settings file (Defaults)
//   resources()           the read-only resources (cast list, scenes, Info.json)
// None of these creates the folder; callers that write make it first (QDir::mkpath).
// Threads: any.

#include <QString>

namespace Platform::Paths {

inline constexpr const char* kProductFolder = "Tavrin";
inline constexpr const char* kLegacyProductFolder = "Plim";

// The per-user base folders that hold the product folders.
QString applicationSupportBase(); // $XDG_DATA_HOME, default ~/.local/share
QString documentsBase();          // the XDG documents folder, default ~/Documents

QString applicationSupport();
QString documents();
QString config();

// The resources folder: $TAVRIN_RESOURCES when set; else <executable>/../share/tavrin when it exists
// (an installed program); else the source tree's resources/ folder (a build tree).
QString resources();
QString resource(const QString& relativePath);

} // namespace Platform::Paths
