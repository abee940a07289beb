#pragma once
// FirstRun: the onboarding model. It holds the first-run set-up's state (the step the set-up card
// shows, the status of each permission step, the user's name, whether set-up is done, whether the
// set-up window was asked for again, the folder probe's result), checks the four permissions through a
// Permissions::Probe, asks for each on the first request and opens where the user changes it on later
// ones, moves on by itself 2.1 s after the shown permission turns on, keeps "typeInstead" in step with
// the microphone, and keeps its progress in the settings so an interrupted set-up resumes where it
// stopped.
//
// Steps, in set-up order: hello (greeting and name), microphone, screen, accessibility, folders, meet.
// Statuses: notAsked, on, off, afterReopen (screen capture allowed while the program runs: it counts
// once the program is started again). After a refresh `statuses` holds exactly the four permission
// steps; hello and meet never have an entry, and a step without one counts as notAsked.
//
// Settings (through `defaults`, except "firstMeeting", which always goes to the standard store):
//   setupDone (bool)               set-up finished; written true by finish()
//   setupStep (string)             the step's raw value, written at every change of `step`
//   setupAsked (array of strings)  steps already requested (screen, accessibility, folders) or
//                                  postponed on the card (markAsked)
//   yourName (string)              the user's name, trimmed, at most 40 characters (setName)
//   firstMeeting (bool)            set true by the first finish(): the next call is the very first
//   typeInstead, typingForMicrophone (bool)   the typing rule (setTypingForMicrophone)
//
// With `dryRun` the model leaves the desktop alone: turnOn, openPrivacyPane and probeFolders do
// nothing, and finish() does not set "firstMeeting".
//
// Who calls what: the onboarding window refreshes it (when it presents, every second while presented,
// whenever the application becomes active), finishes it and follows `showing`; the onboarding card
// reads and drives it; the menu card shows offSummary() and calls reopen(); the voice call session
// applies the same typing rule (UserSettings.h) to the standard settings at every call start.
//
// Ownership: shared() is the one model of the process, made on first use as a child of the application
// object; the probe must outlive the model. Threads: main thread only; the folder listing runs on a
// thread of the model's own and its result comes back to the main thread. Tasks the model starts hold
// it weakly and do nothing once it is gone.

#include "Platform/Clock/Clock.h"
#include "Platform/Permissions/Probe.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace Platform {
class Defaults;
}

class FirstRun final : public QObject {
    Q_OBJECT
public:
    enum class Step { hello, microphone, screen, accessibility, folders, meet };
    enum class Status { notAsked, on, off, afterReopen };
    using Folder = Platform::Permissions::Folder;
    using Statuses = std::map<Step, Status>;

    static constexpr Step kSteps[] = {Step::hello,         Step::microphone, Step::screen,
                                      Step::accessibility, Step::folders,    Step::meet};
    static constexpr Platform::Duration kAdvanceDelay = std::chrono::milliseconds(2100);

    // Reads the saved state, refreshes, and probes the folders again when they were asked before.
    FirstRun(Platform::Defaults& defaults, bool dryRun, Platform::Permissions::Probe& probe,
             Platform::Clock& clock = Platform::Clock::shared(), QObject* parent = nullptr);
    ~FirstRun() override;

    // The model of the process: the standard settings, the desktop's probe, not a dry run.
    static FirstRun& shared();

    // "hello" … "meet"; nothing for any other text.
    static std::optional<Step> stepNamed(const QString& rawValue);
    static QString rawValue(Step step);

    // ---- State --------------------------------------------------------------------------------------
    [[nodiscard]] Step step() const { return m_step; }
    // Shows `step` and saves it as the step to resume at.
    void setStep(Step step);
    [[nodiscard]] const Statuses& statuses() const { return m_statuses; }
    // The step's entry, or notAsked without one.
    [[nodiscard]] Status status(Step step) const;
    // The name field's text (untrimmed); editName changes it, setName commits it.
    [[nodiscard]] const QString& name() const { return m_name; }
    void editName(const QString& text);
    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] bool showing() const { return m_showing; }
    // Every assignment is announced through showingSet, also when the value stays the same.
    void setShowing(bool showing);
    [[nodiscard]] const std::vector<Folder>& folders() const { return m_folders; }
    [[nodiscard]] bool dryRun() const { return m_dryRun; }
    // Whether screen capture was allowed when the model was made.
    [[nodiscard]] bool screenAtLaunch() const { return m_screenAtLaunch; }

    // ---- Operations ---------------------------------------------------------------------------------
    // Recomputes the statuses (published only when they changed), applies the typing rule, and, when
    // the shown step has just turned on, schedules the automatic advance.
    void refresh();
    // First request (the step is notAsked): asks the desktop (microphone: waits for the answer);
    // later requests open where the user changes it. Then refreshes.
    QCoro::Task<void> turnOn(Step step);
    void openPrivacyPane(Step step);
    // Lists the three folders off the main thread, then publishes them and refreshes. Two probes in a
    // row both complete; the later result wins.
    void probeFolders();
    // Adds the step to "setupAsked" (writing the list back in any case).
    void markAsked(Step step);
    // The next step; nothing at meet.
    void advance();
    // After kAdvanceDelay, advances when `step` is still shown.
    void advanceAfterGrant(Step step);
    // Commits the name field: trimmed; when not empty, its first 40 user-perceived characters become
    // both the field and "yourName".
    void setName();
    // "yourName" trimmed; nothing when missing or empty.
    [[nodiscard]] std::optional<QString> savedName() const;
    // Ends set-up: the first time also sets "firstMeeting" (unless a dry run); done; "setupDone";
    // not showing.
    void finish();
    // Opens set-up again at the first step that is off (hello when none is) and asks to be shown.
    void reopen();
    // "Microphone is off", "Microphone and Folders are off", …; nothing when no step is off.
    [[nodiscard]] std::optional<QString> offSummary() const;
    // The typing rule for one microphone answer (UserSettings.h), on this model's settings.
    void setTypingForMicrophone(bool allowed);

Q_SIGNALS:
    void stepChanged();
    void statusesChanged();
    void nameChanged();
    void doneChanged();
    void showingSet(bool showing);
    void foldersChanged();

private:
    [[nodiscard]] bool asked(Step step) const;
    [[nodiscard]] Statuses computeStatuses() const;

    Platform::Defaults& m_defaults;
    const bool m_dryRun;
    Platform::Permissions::Probe& m_probe;
    Platform::Clock& m_clock;
    bool m_screenAtLaunch = false;

    Step m_step = Step::hello;
    Statuses m_statuses;
    QString m_name;
    bool m_done = false;
    bool m_showing = false;
    std::vector<Folder> m_folders;
    // Lists the folders; destroyed first, it waits for a listing under way, so the probe is never used
    // after the model.
    QThreadPool m_pool;
};
