#pragma once
// FakeGcloud: puts testing/fake-gcloud in this test process's private HOME as ~/.local/bin/gcloud
// (the first place the program looks) and tells it what to do. See the script for the modes.
//
// Threads: main thread. Needs the private HOME the test main sets up.

#include <QString>
#include <QStringList>

namespace tavrin::testing {

class FakeGcloud {
public:
    // Installs the fake (replacing an earlier one) with `mode`, e.g. "token:abc", "fail", "hang".
    explicit FakeGcloud(const QString& mode);
    void setMode(const QString& mode);

    // One line per run so far: "<pid> <args> PATH=<PATH>", plus "helper <pid>" lines in hang mode.
    [[nodiscard]] QStringList runs() const;
    [[nodiscard]] int runCount() const;
    [[nodiscard]] QString path() const { return m_path; }

private:
    QString m_folder;
    QString m_path;
};

} // namespace tavrin::testing
