#pragma once
// The legacy data-folder migration run at process start, before anything reads the product folders:
// the old product folder "Plim" becomes "Tavrin" in the user's application-support folder and in the
// documents folder.
//
// For each base folder: when "Plim" can be listed and "Tavrin" does not exist, "Plim" is renamed as a
// whole; otherwise each entry of "Plim" whose name is free in "Tavrin" moves over, entries whose name
// is taken stay, and "Plim" is removed only when it ends up empty. Nothing is ever overwritten; every
// file error is ignored and nothing is reported.
//
// Threads: main thread, before the application object exists.

#include <QString>

void migrateDataFolders();

// The same for explicit base folders, in the order given (tests use temporary folders).
void migrateDataFolders(const QString& applicationSupportBase, const QString& documentsBase);
void migrateDataFolder(const QString& baseFolder);
