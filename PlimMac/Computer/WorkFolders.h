#pragma once
// WorkFolders: where the engines work and the rules they find there.
//
//   Workspace  <Application Support>/Workspace  normal tasks; keeps what engines leave between runs
//   Scratch    <Application Support>/Scratch    read-only checks; wiped and rewritten before each one
//   Documents  <Documents>/Tavrin               where engines put the files they make for the user
//
// Each work folder holds the engines' instruction files "CLAUDE.md" and "AGENTS.md" (the names under
// which `claude` and `codex` look for instructions), with the same text in both. Instruction files are
// rewritten whenever their content differs from the program's, so a job cannot change the rules of
// later jobs. The web-check profile is the `codex` permission profile of read-only checks that may use
// the web, given as `-c` configuration overrides.
//
// Nothing here reports a failure: a folder or file that cannot be made is skipped and the job goes on.
// Threads: main thread (reads the settings store for the user's name).

#include <QString>
#include <QStringList>

namespace WorkFolders {

QString workspaceFolder();
QString scratchFolder();
QString documentsFolder();

inline const QStringList& instructionFileNames() {
    static const QStringList names{QStringLiteral("CLAUDE.md"), QStringLiteral("AGENTS.md")};
    return names;
}

// The user's name followed by "'s", or "the user's" when no name is set.
QString ownerPhrase();

// The instructions of normal tasks (no final line break).
QString workspaceInstructions();
// The instructions of a read-only check for `owner` (an owner phrase); `web` decides the access sentence.
QString checkInstructions(const QString& owner, bool web);

// Creates Workspace and the documents folder and writes the workspace instructions where they differ.
void prepareWorkspace();
// Empties Scratch (a symbolic link there is removed, never followed) and writes the check instructions.
void prepareScratch(bool web);

// The eight arguments of the web-check profile for the `codex` at `codexExecutable` (the path found
// on the search path, links not yet resolved): -c default_permissions="plim_web_check",
// -c permissions.plim_web_check.filesystem={…}, -c permissions.plim_web_check.network={enabled = true},
// -c project_root_markers=[].
QStringList webCheckConfig(const QString& codexExecutable);

// A path of the form "\"<escaped>\"" for the filesystem table: backslashes doubled, then quotes escaped.
QString tomlQuoted(const QString& path);

// A new, unused file path in Workspace for one screen capture ("screen-<id>.png").
QString newScreenshotPath();
// Removes the screen captures in Workspace other than `keep` (may be empty).
void removeScreenshots(const QString& keep);

} // namespace WorkFolders
