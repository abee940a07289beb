#pragma once
// PrivateFile: files that hold secrets (keys, tokens, pairing records). Such a file is readable and
// writable by its owner only (mode 0600) from the moment it exists: the bytes go to a new temporary file
// created with mode 0600 in the target's folder, which then replaces the target in one rename. A reader
// therefore sees the old content or the new one, never a part, and never a moment of wider permissions.
// (QSaveFile is not used here: it creates a new file with the umask's permissions and copies an existing
// file's permissions, so a key would briefly or lastingly be readable by others.)
//
// Threads: any; the calls share no state.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Platform::PrivateFile {

// Makes the folder of `path` (with missing parents), then writes `bytes` as described above. On failure
// returns false, leaves any earlier file at `path` unchanged and, when `error` is given, sets it to a
// sentence naming the step that failed (the path is named; the bytes never are).
bool write(const QString& path, QByteArrayView bytes, QString* error = nullptr);

} // namespace Platform::PrivateFile
