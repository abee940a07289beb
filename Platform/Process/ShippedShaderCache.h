#pragma once
// ShippedShaderCache: the renderer's compiled shaders made when the program was built, read by Mesa on a
// user's very first start. Mesa compiles every shader of the stage's first frames (with its software
// renderer, llvmpipe, through LLVM: most of what a very first start spends beyond a later one) and keeps
// the results in its disk cache under the user's cache folder. The build runs the program once per
// character (scripts/shader-cache.sh) and ships the cache that run left as one read-only Fossilize
// database, `<program folder>/../lib/tavrin/shader-cache.foz` and `…_idx.foz`. Before the display
// connection is made, the program asks Mesa for its single-file cache (MESA_DISK_CACHE_SINGLE_FILE) and names
// that database as a read-only one beside it (MESA_DISK_CACHE_READ_ONLY_FOZ_DBS): what it holds is never
// compiled again, what it lacks is compiled and kept in the user's own cache as before.
//
// Mesa looks the database up by a name relative to the folder of its own cache file,
// `<cache folder>/mesa_shader_cache_sf/<driver>/<renderer>/`, three folders below the cache folder, which
// is MESA_SHADER_CACHE_DIR (or the older MESA_GLSL_CACHE_DIR), else XDG_CACHE_HOME, else ~/.cache; the
// program sets MESA_SHADER_CACHE_DIR to the folder it chose so that Mesa uses the same one.
//
// Entries are found by a key of the shader, the driver's build and the processor, and checked against a
// checksum: a database made with another driver or on another machine is read but never matched. The user's
// own Mesa settings win: with a cache setting of theirs (single file, database, read-only databases, cache
// off) nothing is changed. The settings are this program's own: the programs it starts get the user's
// environment without them (Platform::Children).
// Threads: call once from main() before any thread reads the environment.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::ShaderCache {

// The database's path without its ".foz" ending, beside the program: `<folder>/../lib/tavrin/shader-cache`.
[[nodiscard]] QString shippedBase(const QString& programFolder);

struct Settings {
    std::vector<std::pair<QByteArray, QByteArray>> environment; // to set, in order
    QString problem; // why nothing is set: empty when `environment` is filled or nothing was shipped
};

// What to set for the database at `shipped` (the path without ".foz"), given the environment as `variable`
// reads it (an empty value counts as unset) and the home folder. Makes Mesa's cache folder when missing
// (Mesa would make it too) so that the relative name goes through its real path.
[[nodiscard]] Settings settingsFor(const QString& shipped,
                                   const std::function<QByteArray(const char*)>& variable,
                                   const QString& home);

// Applies settingsFor() for this program's database and this process's environment; logs a database that
// is there but cannot be used.
void useShipped();

} // namespace Platform::ShaderCache
