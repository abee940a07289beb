#include "PlimMac/Council/GcloudToken.h"

#include "Platform/Process/Children.h"
#include "Platform/Process/Executables.h"

#include <QPointer>
#include <QProcess>
#include <coroutine>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Resumes, on a later turn of the event loop, once the process no longer runs (it ended or never
// started). QCoro's own signal wait is not used: it hands QProcess::stateChanged's private tag on
// through a queued connection as a null reference.
struct ProcessStopped {
    QProcess* process;
    QMetaObject::Connection connection;

    bool await_ready() const noexcept { return process->state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> waiter) {
        connection = QObject::connect(
            process, &QProcess::stateChanged, process,
            [this, waiter](QProcess::ProcessState state) {
                if (state != QProcess::NotRunning)
                    return;
                QObject::disconnect(connection);
                waiter.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

GcloudToken::GcloudToken(Platform::Clock& clock)
    : m_clock(clock) {}

GcloudToken& GcloudToken::shared() {
    static GcloudToken cache(Platform::Clock::shared());
    return cache;
}

QCoro::Task<std::optional<QString>> GcloudToken::gcloudToken() {
    if (m_cached && m_cached->second > m_clock.now())
        co_return m_cached->first;
    const auto executable = Platform::Executables::find(QStringLiteral("gcloud"));
    if (!executable)
        co_return std::nullopt;
    auto running = runGcloud(m_clock, *executable);
    auto token = co_await running;
    if (token)
        m_cached = std::pair{*token, m_clock.now() + kLifetime};
    co_return token;
}

QCoro::Task<std::optional<QString>> GcloudToken::runGcloud(Platform::Clock& clock, QString executable) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments({QStringLiteral("auth"), QStringLiteral("print-access-token")});
    auto environment = Platform::Children::environment();
    environment.insert(QStringLiteral("PATH"), Platform::Executables::searchPath());
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so the time limit ends gcloud's helpers too.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    auto output = std::make_shared<QByteArray>();
    auto overflowed = std::make_shared<bool>(false);
    QProcess* raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, output, overflowed] {
        const QByteArray chunk = raw->readAllStandardOutput();
        if (output->size() + chunk.size() > kOutputLimit)
            *overflowed = true;
        else
            output->append(chunk);
    });

    process->start();
    const QPointer<QProcess> weak(raw);
    Platform::ScheduledCall limit = clock.callAfter(kTimeLimit, raw, [weak] {
        if (weak && weak->processId() > 0)
            ::kill(-static_cast<pid_t>(weak->processId()), SIGKILL);
    });
    co_await ProcessStopped{raw, {}};
    limit.cancel();

    output->append(process->readAllStandardOutput());
    const bool succeeded = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 &&
                           process->error() == QProcess::UnknownError;
    const QString text = QString::fromUtf8(*output).trimmed();
    if (!succeeded || *overflowed || output->size() > kOutputLimit || text.isEmpty())
        co_return std::nullopt;
    co_return text;
}
