#pragma once
// FakeEngines: installs the fake command-line engines (testing/fake-engines) as `claude` and `codex`
// for one test, gives each its script, and reads back what each run received.
//
// The engines are copies of the fake-engine program placed in ~/.local/bin (the first folder of the
// computer helper's search), or in any folder a test names. Their records and scripts live in a
// temporary folder named by $TAVRIN_FAKE_ENGINE_DIR, which the engines inherit. Destroying the object
// removes the engines it installed and the folder.
//
// Threads: the test's thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tavrin::testing {

class FakeEngines {
public:
    FakeEngines();
    ~FakeEngines();
    FakeEngines(const FakeEngines&) = delete;
    FakeEngines& operator=(const FakeEngines&) = delete;

    // The built fake-engine program.
    static QString programPath();

    // Installs a copy named `name` in `folder` (default ~/.local/bin); returns its path.
    QString install(const QString& name, const QString& folder = {});
    // Installs the fake at `target` and a symbolic link `name` in ~/.local/bin pointing to it.
    QString installLink(const QString& name, const QString& target);

    // The script of every run of `name`, or only of its `run`-th run (1-based) when run > 0.
    void setScript(const QString& name, const QString& script, int run = 0);

    struct Run {
        QStringList argv;
        QString cwd;
        QString path; // PATH
        QByteArray standardInput;
        qint64 pid = 0;
        qint64 pgid = 0;
    };
    [[nodiscard]] QList<Run> runs(const QString& name) const;

    [[nodiscard]] QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QStringList m_installed;
    QByteArray m_savedDir;
    bool m_hadDir = false;
};

} // namespace tavrin::testing
