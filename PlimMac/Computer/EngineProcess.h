#pragma once
// EngineProcess: one engine subprocess in a process group of its own, so that a stop ends everything
// the engine started. Standard output is handed on as it arrives; of standard error only the last
// 4 KiB are kept, for the reason of a failure (lastErrorLine()); standard input is the null device or
// a text that is written and then closed.
//
// Reading never blocks: output is read as the pipe becomes readable, and at exit only what the pipe
// already holds is read, so a child of the engine that keeps the pipe open cannot hold up the finish.
//
// Ownership: ComputerHands owns the EngineProcess of the running job. Destroying a running one kills
// its whole group at once. Threads: main thread only; both callbacks run there.

#include "Platform/Clock/Clock.h"
#include "Platform/Process/ProcessGroup.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class EngineProcess final : public QObject {
    Q_OBJECT
public:
    struct Command {
        QString program; // absolute path of the executable
        QStringList arguments;
        QString workingFolder;
        QStringList environment;                 // "NAME=value" entries, the whole environment
        std::optional<QByteArray> standardInput; // written then closed; absent: the null device
    };

    // How long a stopped engine may take to end before its group is killed.
    static constexpr Platform::Duration kStopGrace = std::chrono::seconds(3);

    explicit EngineProcess(Platform::Clock& clock, QObject* parent = nullptr);
    ~EngineProcess() override;

    // Starts the process. Returns the reason when it cannot be started (the error's description).
    std::optional<QString> start(const Command& command);

    // Sends SIGTERM to the whole group, then SIGKILL to whatever of the group is left after kStopGrace,
    // as long as the group is still the engine's (Platform::ProcessGroup). Harmless when already
    // stopping or ended.
    void terminate();

    // The last line the engine wrote to standard error that says something: trimmed, within the last
    // kErrorTail bytes, and above a Rust "Stack backtrace:" block if one follows. Empty when there is
    // none. The caller shortens it.
    [[nodiscard]] QString lastErrorLine() const;
    static constexpr qsizetype kErrorTail = 4096;

    [[nodiscard]] qint64 processId() const { return m_pid; }
    [[nodiscard]] bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // A block of standard output (never empty).
    std::function<void(const QByteArray& block)> onOutput;
    // The engine has exited: its exit status, or the signal number when a signal ended it. The rest of
    // the output has been handed to onOutput first. Called once.
    std::function<void(int status)> onExit;

private:
    void readOutput();
    void readErrors();
    void processFinished(int exitCode);

    Platform::Clock& m_clock;
    QProcess m_process;
    qint64 m_pid = 0;
    std::shared_ptr<Platform::ProcessGroup> m_group; // shared with the grace timer, which may outlive us
    QByteArray m_errorTail;
    bool m_terminating = false;
    bool m_exited = false;
};
