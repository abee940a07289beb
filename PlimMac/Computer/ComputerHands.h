#pragma once
// ComputerHands: the computer helper. Does work on this computer by running a command-line coding
// engine, `claude` (the primary engine) or `codex` (the backup engine), one job at a time, and reports
// each job's result: as a "[Computer] Task …" text through onFinished for the agent's tools, or as a
// Finished record through the job's own `then` for the plan engine. It also answers questions about
// the screen (a fresh read-only job on a new screen capture), opens apps and sites, and answers the
// agent's computer tools.
//
// Jobs: launch() starts the engine in its work folder (WorkFolders) with the command line of
// EngineCommand; the engine's output is read as it arrives (EngineStream) into the job's steps,
// answer and failure flag; when the engine exits, the answer is cleaned and read (EngineAnswer), a
// refusal of the primary engine's account moves the job to the backup engine under the same number,
// and the result is reported. stop() ends the engine's whole process group (EngineProcess).
//
// Settings: "engine" (the engine preference), "claudeRefusedAt" (date of the primary engine's last
// refusal) and "claudeProblem" (its cleaned answer), in Platform::Defaults::standard().
//
// Ownership: made once by the shell, which sets the callbacks. The helper owns the running engine
// process; destroying the helper kills it. The clock, screen capture and desktop opener must outlive
// the helper.
// Threads: main thread only. Every callback, and each job's `then`, is called on the main thread.

#include "Platform/Clock/Clock.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/ScreenCapture/ScreenCapture.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Computer/EngineStream.h"
#include "Vossamar/ClientToolCallEvent.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class EngineProcess;

class ComputerHands final : public QObject {
    Q_OBJECT
public:
    enum class Engine { automatic, claude, codex };                      // automatic: a preference only
    static QString rawValue(Engine engine);                              // "automatic", "claude", "codex"
    static std::optional<Engine> engineFromRawValue(const QString& raw); // exact; nothing otherwise

    // A job's result, handed to its `then` in place of the "[Computer] Task " report.
    struct Finished {
        bool succeeded = false; // not stopped, not failed, and the final answer is not empty
        bool stopped = false;
        QString answer; // cleaned, without point and hand-off lines, trimmed; may be empty
        QStringList steps;
        std::optional<QString> handoff; // the last hand-off line of a job that is not read-only
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    using Then = std::function<void(const Finished&)>;

    // The running job. All fields but the last five are fixed at launch.
    struct Job {
        int number = 0;
        QString task;                 // without the screenshot note
        QString label;                // used in messages and the status
        std::optional<QString> image; // a picture attached to the task
        Engine engine = Engine::claude;
        bool fresh = false;    // never continues an engine conversation, and never records one
        bool readOnly = false; // an independent check: runs in Scratch with read-only options
        bool web = false;      // whether a read-only check may use the web
        Then then;
        Platform::TimePoint started;
        EngineProcess* process = nullptr; // the running engine; owned by the helper
        QStringList steps;                // progress lines, oldest first; what the job did
        // The engine's latest passing notice (a retry, an error it keeps trying past): shown after the
        // steps until the next step arrives, never a step itself and never counted.
        std::optional<QString> notice;
        std::optional<QString> answer;
        bool failed = false;
        bool stopped = false;

        // The last `count` lines to show: the newest steps, then the notice when there is one.
        [[nodiscard]] QStringList latestLines(qsizetype count) const {
            QStringList lines = steps.mid(std::max<qsizetype>(0, steps.size() - count));
            if (notice)
                lines << *notice;
            return lines.mid(std::max<qsizetype>(0, lines.size() - count));
        }
    };

    // The running job as the work board shows it.
    struct CurrentJob {
        QString label;
        bool readOnly = false;
        Platform::TimePoint started;
        QStringList steps; // the last six lines at most, oldest first (the latest notice last)
    };

    ComputerHands(Platform::Clock& clock, Platform::ScreenCapture& screen,
                  Platform::Desktop::DesktopOpener& desktop, QObject* parent = nullptr);
    // The real clock, screen and desktop.
    explicit ComputerHands(QObject* parent = nullptr);
    ~ComputerHands() override;

    // Callbacks, set by the shell; each may be empty.
    std::function<void(const QString& report)> onFinished; // "[Computer] Task …" of jobs without `then`
    std::function<void(bool busy)> onBusyChange;           // true at each launch, false when idle again
    std::function<void()> onSucceeded;                     // a job ended with an answer
    // A spot to circle: x and y as fractions of the screen from its top-left corner (not clamped), in the
    // order of the shell's circle (label first).
    std::function<void(const QString& label, double x, double y)> onPoint;
    std::function<void(const QString& text)> onHandoff; // something the user must do by hand

    // State.
    [[nodiscard]] const QString& summary() const { return m_summary; } // one line about the latest job
    [[nodiscard]] const Job* job() const { return m_job ? &*m_job : nullptr; }
    [[nodiscard]] int count() const { return m_count; } // the number of the latest task
    [[nodiscard]] const std::optional<QString>& claudeSession() const { return m_claudeSession; }
    [[nodiscard]] const std::optional<QString>& codexThread() const { return m_codexThread; }
    [[nodiscard]] const std::optional<Platform::TimePoint>& lastFinished() const { return m_lastFinished; }

    // Engines.
    static Engine enginePreference(); // "engine" holding exactly "claude" or "codex", else automatic
    static void setEnginePreference(Engine engine);
    // The stored refusal date; nothing when absent, not a date, or no time after 1970 that a TimePoint
    // holds (logged).
    static std::optional<Platform::TimePoint> claudeRefusedAt();
    // `claude` or `codex` (never automatic), from the preference, what is installed and the last
    // refusal (within six hours either side of now, `codex` is preferred when installed). The engine may
    // be missing.
    [[nodiscard]] Engine pickEngine() const;

    // Starts a job (callers check that no job runs and raise the count first). Answers the start reply
    // ("Started task …"), or a refusal with isError when no engine executable is found or the process
    // cannot start; in that case no job is recorded. `engine` is claude or codex.
    AvatarSession::ToolOutcome launch(const QString& task, const QString& label,
                                      const std::optional<QString>& image, Engine engine, int number,
                                      bool fresh, bool readOnly, bool web, Then then);

    // True when the lower-cased text holds a phrase of an account refusal of the primary engine.
    static bool isEngineRefusal(const QString& text);

    // The agent's computer tools: "open_on_computer", "computer_task", "look_at_screen",
    // "computer_task_status", "stop_computer_task"; any other name is refused. Only "look_at_screen"
    // suspends (for the capture).
    QCoro::Task<AvatarSession::ToolOutcome> handleTool(Vossamar::ClientToolCallEvent call);
    // The call's parameters; none when they are not readable JSON. Shared with the shell's handlers.
    static QJsonObject parametersOf(const Vossamar::ClientToolCallEvent& call);
    // The parameter as text, trimmed; "" when missing or not text. Shared with the shell's handlers.
    static QString stringParameter(const QString& name, const QJsonObject& parameters);

    // The plan engine's entry: starts a job whose result goes to `then`. isError means no job started.
    AvatarSession::ToolOutcome run(const QString& task, const std::optional<QString>& image,
                                   const std::optional<QString>& label, bool fresh, bool readOnly, bool web,
                                   Then then);
    [[nodiscard]] QString statusText() const;
    // Stops the running job (its engine's whole process group) and answers at once; the job reports
    // as stopped when the engine has exited.
    QString stop();
    [[nodiscard]] std::optional<CurrentJob> currentJob() const;

    // Opens an app, a site or a web search (AppOpener).
    AvatarSession::ToolOutcome openOnComputer(const QString& target);

    // Captures the screen into a new file and starts a fresh read-only job about it.
    QCoro::Task<AvatarSession::ToolOutcome> lookAtScreen(QString question);
    // What kept a screenshot from its file: the screen could not be read, or the picture could not be
    // encoded and written.
    struct ScreenshotProblem {
        enum class Kind { capture, saving };
        Kind kind = Kind::capture;
        QString description;
    };
    // Captures the screen and writes it to `destination` as PNG; nothing is written when it fails.
    QCoro::Task<std::optional<ScreenshotProblem>> captureScreen(QString destination);

private:
    void consume(EngineProcess* process, const QByteArray& block);
    void processTerminated(EngineProcess* process, int status);
    void apply(const std::vector<EngineStream::Event>& events);
    // `reason`: the engine's last error line, for a job that ends without an answer.
    void finish(int status, const QString& reason = {});
    [[nodiscard]] AvatarSession::ToolOutcome busyRefusal() const;
    [[nodiscard]] AvatarSession::ToolOutcome startTask(const QString& task);

    Platform::Clock& m_clock;
    Platform::ScreenCapture& m_screen;
    Platform::Desktop::DesktopOpener& m_desktop;

    QString m_summary;
    std::optional<Job> m_job;
    std::unique_ptr<EngineProcess> m_process; // the running job's engine
    int m_count = 0;
    std::optional<QString> m_claudeSession;
    std::optional<QString> m_codexThread;
    std::optional<Platform::TimePoint> m_lastFinished;
    EngineStream::Reader m_reader; // output not yet ended by a line feed; emptied at every launch
};
