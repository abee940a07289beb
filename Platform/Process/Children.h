#pragma once
// Children: the programs this one starts (the engines, gcloud, applications, the settings panels, the
// program that opens an address) run in the user's environment as it was when this program started. What
// this program sets in its own environment for itself (the shader cache settings Mesa reads: see
// ShippedShaderCache) is set through setForThisProgram, which remembers what the user had; environment()
// gives the environment with those taken back out (a variable the user did not have is removed, one the
// user had, even empty, gets the user's value back). Every place that starts a program takes its
// environment from here: environment() for a program whose environment it sets itself, startDetached()
// and openUrl() otherwise.
// Threads: setForThisProgram once from main() before any thread reads the environment; the rest from
// any thread after that.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Platform::Children {

// Sets `name` to `value` in this process and remembers the user's value (or that there was none) for
// the environment of the programs it starts.
void setForThisProgram(const char* name, const QByteArray& value);

// This process's environment with what setForThisProgram changed put back as the user had it.
[[nodiscard]] QProcessEnvironment environment();

// Starts `program` with `arguments` in `folder` and the environment above, not waiting for it and not
// ending it with this one. False when it could not be started.
bool startDetached(const QString& program, const QStringList& arguments, const QString& folder);

// Opens `url` with the desktop's own choice (xdg-open) started as above; without xdg-open, hands it to
// Qt's desktop services. False when nothing could take it.
bool openUrl(const QUrl& url);

} // namespace Platform::Children
