// vossamar-cli: the conversation package's example program. It holds one conversation with a hosted
// agent from the terminal, text only unless --voice asks for a voice conversation:
//
//   vossamar-cli [--voice] [--tool-result TEXT] [--log-level LEVEL] AGENT_ID
//
//   - --voice joins the agent's LiveKit media room through the media room client (the microphone when
//     the system lists one, the agent's voice on the default output); the events are the same;
//   - the service addresses come from the environment (TAVRIN_VOSSAMAR_SOCKET_URL …, see
//     Vossamar/src/ServiceAddresses.h), else the hosted service's defaults;
//   - every incoming event is printed to standard output as one line of JSON, as the agent sent it;
//   - every line of standard input is sent as a user message (lines typed before the conversation is
//     up are sent once it is); the end of standard input hangs up;
//   - every client tool call that expects a response is answered with TEXT (default "Done"); the others
//     are only taken off the pending list;
//   - Ctrl-C (or SIGTERM) hangs up, closing the socket normally; a second one, or one before the
//     conversation is up, quits at once with status 130 (one before ends the start under way);
//   - at the exit, what is still under way (a hang-up's close, a send, a start) gets a second to end,
//     the package's own work another;
//   - the package's log lines at LEVEL (default warning) go to standard error;
//   - exit status 0 when the conversation ends (hung up here, or by the agent); 1 with a line on
//     standard error when it cannot start or the connection ends from the other side; 2 for a bad
//     command line.

#include "Platform/Process/QuitSignals.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tasks/TaskGroup.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/Configuration.h"
#include "Vossamar/Vossamar.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QSocketNotifier>
#include <QTextStream>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// Reads standard input without blocking the event loop and hands over whole lines.
class LineReader : public QObject {
public:
    std::function<void(const QString& line)> onLine;
    std::function<void()> onEnd;

    LineReader()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    }

private:
    void readAvailable() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            if (!m_buffer.isEmpty() && onLine)
                onLine(QString::fromUtf8(std::exchange(m_buffer, {})));
            if (onEnd)
                onEnd();
            return;
        }
        m_buffer.append(chunk, n);
        qsizetype newline;
        while ((newline = m_buffer.indexOf('\n')) >= 0) {
            QByteArray line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (onLine)
                onLine(QString::fromUtf8(line));
        }
    }

    QSocketNotifier m_notifier;
    QByteArray m_buffer;
};

// What is still under way when the event loop ends (a hang-up's close, a send, a start) gets this
// long, and the package's own work as long again.
constexpr std::chrono::seconds kWorkAtExit{1};

// One conversation from the start to the exit. The start and every send run as the session's tasks.
class Session : public QObject {
public:
    Session(QString agentId, QString toolResult, bool voice)
        : m_agentId(std::move(agentId))
        , m_toolResult(std::move(toolResult))
        , m_voice(voice) {
        m_input.onLine = [this](const QString& line) {
            m_lines.push_back(line);
            sendWaiting();
        };
        m_input.onEnd = [this] { hangUp(); };
    }

    void start() { m_tasks.start(run()); }

    // After the event loop: ends a conversation still up, waits (at most `limit`) for the session's tasks
    // and releases the conversation.
    QCoro::Task<void> finish(Platform::Duration limit) {
        m_subscriptions.clear();
        if (m_conversation && m_conversation->state().isActive())
            m_tasks.start(report(m_conversation->endConversation()));
        auto ending = m_tasks.finished(limit, Platform::Clock::shared());
        co_await ending;
        m_conversation.reset();
    }

private:
    QCoro::Task<void> run() {
        QPointer<Session> self(this);
        Vossamar::ConversationConfig config{
            .conversationOverrides = Vossamar::ConversationOverrides{.textOnly = !m_voice},
        };
        config.onConversationCreated = [self](Vossamar::Conversation& starting) {
            if (self)
                self->m_starting = &starting;
        };
        try {
            m_conversation = co_await Vossamar::startConversationWithAgentId(m_agentId, config);
        } catch (const Vossamar::CancellationError&) {
            co_return; // Ctrl-C ended the start; the program is already quitting
        } catch (const Vossamar::ConversationError& e) {
            if (self)
                fail(e.errorDescription());
            co_return;
        } catch (const std::exception& e) {
            if (self)
                fail(QString::fromUtf8(e.what()));
            co_return;
        }
        if (!self)
            co_return;
        m_subscriptions.push_back(
            m_conversation->statePublisher().subscribe([this](const Vossamar::ConversationState& state) {
                if (state.kind != Vossamar::ConversationState::Kind::ended)
                    return;
                if (state.endReason == Vossamar::EndReason::remoteDisconnected) {
                    fail(QStringLiteral("the connection was closed from the other side"));
                    return;
                }
                QMetaObject::invokeMethod(
                    this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            }));
        m_subscriptions.push_back(m_conversation->pendingToolCallsPublisher().subscribe(
            [this](const QList<Vossamar::ClientToolCallEvent>& calls) {
                // Told before the list changes: answer on a later turn, once it holds the new calls.
                (void)calls;
                QMetaObject::invokeMethod(
                    this, [this] { answerToolCalls(); }, Qt::QueuedConnection);
            }));
        sendWaiting();
        if (m_inputEnded)
            hangUp();
    }

public:
    // Ctrl-C: hangs up once the conversation is up; before that, or the second time, quits at once.
    // A start under way is ended, so that it fails at once instead of running on into the exit.
    void interrupt() {
        if (!m_conversation || std::exchange(m_interrupted, true)) {
            if (!m_conversation && m_starting)
                m_tasks.start(report(m_starting->endConversation()));
            QCoreApplication::exit(130);
            return;
        }
        hangUp();
    }

private:
    void fail(const QString& message) {
        err() << "vossamar-cli: " << message << Qt::endl;
        // Queued: a start can fail before the event loop runs, when exit() would be lost.
        QMetaObject::invokeMethod(
            this, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }

    void sendWaiting() {
        if (!m_conversation || !m_conversation->state().isActive())
            return;
        const QStringList lines = std::exchange(m_lines, {});
        for (const QString& line : lines)
            m_tasks.start(report(m_conversation->sendMessage(line)));
    }

    void answerToolCalls() {
        if (!m_conversation)
            return;
        // A copy: removing a call below replaces the conversation's list.
        const QList<Vossamar::ClientToolCallEvent> calls = m_conversation->pendingToolCalls();
        for (const auto& call : calls) {
            if (m_answered.contains(call.toolCallId))
                continue;
            m_answered.insert(call.toolCallId);
            if (call.expectsResponse)
                m_tasks.start(report(m_conversation->sendToolResult(call.toolCallId, m_toolResult)));
            else
                m_conversation->removePendingToolCall(call.toolCallId);
        }
    }

    void hangUp() {
        m_inputEnded = true;
        if (m_conversation)
            m_tasks.start(report(m_conversation->endConversation()));
    }

    // A send that fails is told on standard error; the conversation goes on.
    static QCoro::Task<void> report(QCoro::Task<void> sending) {
        try {
            co_await sending;
        } catch (const Vossamar::ConversationError& e) {
            err() << "vossamar-cli: " << e.errorDescription() << Qt::endl;
        } catch (const std::exception& e) {
            err() << "vossamar-cli: " << e.what() << Qt::endl;
        }
    }

    QString m_agentId;
    QString m_toolResult;
    bool m_voice;
    LineReader m_input;
    QStringList m_lines;
    QSet<QString> m_answered;
    bool m_inputEnded = false;
    bool m_interrupted = false;
    std::unique_ptr<Vossamar::Conversation> m_conversation;
    QPointer<Vossamar::Conversation> m_starting; // offered by the start; owned by it until it returns
    std::vector<Platform::Subscription> m_subscriptions;
    Platform::TaskGroup m_tasks;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vossamar-cli"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Holds a conversation with a hosted agent."));
    parser.addHelpOption();
    const QCommandLineOption voice(QStringLiteral("voice"),
                                   QStringLiteral("A voice conversation through the agent's media room."));
    const QCommandLineOption toolResult(QStringLiteral("tool-result"),
                                        QStringLiteral("The answer to every client tool call."),
                                        QStringLiteral("text"), QStringLiteral("Done"));
    const QCommandLineOption logLevel(
        QStringLiteral("log-level"), QStringLiteral("error, warning, info, debug or trace (standard error)."),
        QStringLiteral("level"), QStringLiteral("warning"));
    parser.addOption(voice);
    parser.addOption(toolResult);
    parser.addOption(logLevel);
    parser.addPositionalArgument(QStringLiteral("agent-id"), QStringLiteral("The agent to talk to."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        err() << parser.helpText();
        return 2;
    }

    const QStringList levels{QStringLiteral("error"), QStringLiteral("warning"), QStringLiteral("info"),
                             QStringLiteral("debug"), QStringLiteral("trace")};
    const qsizetype level = levels.indexOf(parser.value(logLevel));
    if (level < 0) {
        err() << "vossamar-cli: unknown log level " << parser.value(logLevel) << Qt::endl;
        return 2;
    }
    Platform::SystemLog::setDestination(Platform::LogDestination::standardError);
    Vossamar::configure(
        Vossamar::Configuration::defaults().updating({.logLevel = static_cast<Vossamar::LogLevel>(level)}));
    Vossamar::setIncomingEventObserver([](const QByteArray& json) {
        // One line per event, whatever whitespace the agent used; anything else is printed as it came.
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        out() << (doc.isNull() ? QString::fromUtf8(json).simplified()
                               : QString::fromUtf8(doc.toJson(QJsonDocument::Compact)))
              << Qt::endl;
    });

    Session session(parser.positionalArguments().constFirst(), parser.value(toolResult), parser.isSet(voice));
    Platform::onQuitSignals(&session, [&session](int) { session.interrupt(); });
    session.start();
    const int status = QCoreApplication::exec();
    QCoro::waitFor(session.finish(kWorkAtExit));
    QCoro::waitFor(Vossamar::finishBackgroundWork(kWorkAtExit));
    return status;
}
