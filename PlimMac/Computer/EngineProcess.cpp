#include "PlimMac/Computer/EngineProcess.h"

#include <signal.h>
#include <unistd.h>

EngineProcess::EngineProcess(Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child between fork and exec: only async-signal-safe calls.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &EngineProcess::readOutput);
    connect(&m_process, &QProcess::finished, this, [this](int exitCode) { processFinished(exitCode); });
}

EngineProcess::~EngineProcess() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_exited = true; // no callbacks from here on
    if (m_pid > 0)
        ::kill(static_cast<pid_t>(-m_pid), SIGKILL);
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
    const auto group = static_cast<pid_t>(-m_pid);
    ::kill(group, SIGTERM);
    // Not guarded by this object: the engine may be gone (and this object with it) while children
    // that ignore SIGTERM live on in its group. A group id is not reused while the group exists.
    m_clock.callAfter(kStopGrace, nullptr, [group] {
        if (::kill(group, 0) == 0)
            ::kill(group, SIGKILL);
    });
}

void EngineProcess::readOutput() {
    const QByteArray block = m_process.readAllStandardOutput();
    if (!block.isEmpty() && onOutput && !m_exited)
        onOutput(block);
}

void EngineProcess::processFinished(int exitCode) {
    if (m_exited)
        return;
    readOutput(); // what the pipe already held; QProcess has read it without waiting
    m_exited = true;
    if (onExit)
        onExit(exitCode);
}
