#pragma once
// ComputerHands: the computer helper. Runs computer tasks one at a time through the `claude` or
// `codex` command-line engine in a work folder and reports their results.
//
// Threads: main thread only, except findExecutable (any thread).

#include <QObject>
#include <QString>

#include <optional>

class ComputerHands final : public QObject {
    Q_OBJECT
public:
    explicit ComputerHands(QObject* parent = nullptr);

    // The first executable file named `name` in: ~/.local/bin, /usr/local/bin, /usr/bin,
    // ~/.claude/local (in that order); nothing when none. Symbolic links are not resolved.
    static std::optional<QString> findExecutable(const QString& name);
};
