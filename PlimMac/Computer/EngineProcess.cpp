#include "PlimMac/Computer/EngineProcess.h"

#include <signal.h>
#include <unistd.h>

EngineProcess::EngineProcess(Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child between fork and exec: only async-signal-safe calls.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &EngineProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &EngineProcess::readErrors);
    connect(&m_process, &QProcess::finished, this, [this](int exitCode) { processFinished(exitCode); });
}

EngineProcess::~EngineProcess() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_exited = true; // no callbacks from here on
    if (m_group)
        m_group->signal(SIGKILL); // the leader is not reaped yet: the group is surely the engine's
    m_process.kill();
    m_process.waitForFinished(1000);
}

std::optional<QString> EngineProcess::start(const Command& command) {
    m_process.setProgram(command.program);
    m_process.setArguments(command.arguments);
    m_process.setWorkingDirectory(command.workingFolder);
    m_process.setEnvironment(command.environment);
    if (!command.standardInput)
        m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(QIODevice::ReadWrite);
    // Waits only for the exec to succeed or fail (the child reports it at once), never for output.
    if (!m_process.waitForStarted(5000)) {
        const QString reason = m_process.errorString();
        m_process.kill();
        return reason;
    }
    m_pid = m_process.processId();
    m_group = std::make_shared<Platform::ProcessGroup>(static_cast<pid_t>(m_pid));
    if (command.standardInput) {
        m_process.write(*command.standardInput);
        m_process.closeWriteChannel(); // delivered once the pipe takes it
    }
    return std::nullopt;
}

void EngineProcess::terminate() {
    if (m_terminating || m_exited || m_pid <= 0)
        return;
    m_terminating = true;
    m_group->signal(SIGTERM);
    // Not guarded by this object: the engine may be gone (and this object with it) while children
    // that ignore SIGTERM live on in its group. The group knows when its id is no longer the engine's.
    m_clock.callAfter(kStopGrace, nullptr, [group = m_group] { group->signal(SIGKILL); });
}

QString EngineProcess::lastErrorLine() const {
    QList<QByteArray> lines = m_errorTail.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == "Stack backtrace:") {
            lines.resize(i);
            break;
        }
    }
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = QString::fromUtf8(*line).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return {};
}

void EngineProcess::readErrors() {
    m_errorTail.append(m_process.readAllStandardError());
    if (m_errorTail.size() > kErrorTail)
        m_errorTail.remove(0, m_errorTail.size() - kErrorTail);
}

void EngineProcess::readOutput() {
    const QByteArray block = m_process.readAllStandardOutput();
    if (!block.isEmpty() && onOutput && !m_exited)
        onOutput(block);
}

void EngineProcess::processFinished(int exitCode) {
    if (m_exited)
        return;
    readOutput(); // what the pipes already held; QProcess has read them without waiting
    readErrors();
    if (m_group)
        m_group->leaderEnded();
    m_exited = true;
    if (onExit)
        onExit(exitCode);
}
