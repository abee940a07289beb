#pragma once
// FirstRunCard: the onboarding card's view logic, the C++ half of PlimMac/qml/Tavrin/SetUp/
// FirstRunCard.qml. One page per set-up step (hello, microphone, screen, accessibility, folders, meet):
// the character's portrait, a heading, a message, the step's control (the name field, the permission's
// status line, the three folders or the summary of all four), a note where the status needs one, and
// one or two buttons; above them six step marks that show progress and jump to any step. It keeps no
// set-up state: everything follows the FirstRun model, and every button becomes a model operation.
//
// Pages are drawn for a given step (the page that slides out keeps its own step while the next one
// slides in), so the texts are per-step invokables; `revision` changes with every change of the model,
// and the QML bindings read it to redraw.
//
// Texts that send the user somewhere name this desktop's places: the sound settings (microphone), the
// desktop's settings (screen, accessibility) and the home folder in the file manager (folders).
//
// Buttons, by the shown step and its status:
//   hello                       "Continue" (commit the name, advance) · "Skip" (advance)
//   microphone  notAsked        "Continue" (ask)
//               off             "Next" (advance) · "Open Sound Settings"
//               on/afterReopen  "Next"
//   screen, accessibility, folders
//               notAsked        "Turn On" ("Continue" for folders: the probe) · "Later"
//               off             "Open Settings" ("Open Home Folder" for folders) · "Later"
//               on/afterReopen  "Next"
//   meet                        "Let's Begin", or "Done" when set-up was done before (onFinish)
// "Later" records the step as asked, refreshes and advances, so it shows as off from then on.
//
// Ownership: the window owns the card; the model must outlive it. A step's "Turn On" runs on by itself
// as one of the card's tasks (asking for the microphone may wait for the system's answer).
// Threads: main thread only.

#include "Platform/Tasks/TaskGroup.h"
#include "PlimMac/Panels/FirstRun.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

class FirstRunCard final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool showDone READ showDone NOTIFY changed)
    Q_PROPERTY(bool still READ still NOTIFY changed)
    Q_PROPERTY(QString portrait READ portrait NOTIFY changed)
    Q_PROPERTY(QVariantList marks READ marks NOTIFY changed)
public:
    using Step = FirstRun::Step;
    using Status = FirstRun::Status;

    FirstRunCard(FirstRun& setup, std::function<void()> onFinish, QObject* parent = nullptr);

    // The shown step's raw value.
    [[nodiscard]] QString step() const { return FirstRun::rawValue(m_setup.step()); }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] QString name() const { return m_setup.name(); }
    // The header's "Done" (hides the window) shows while set-up is done.
    [[nodiscard]] bool showDone() const { return m_setup.done(); }
    // No motion: the desktop's reduce-motion preference or the "reduceMotion" setting (read, not
    // followed: a change shows at the next redraw).
    [[nodiscard]] bool still() const;
    // The "character" setting when it names a cast member, else "robot".
    [[nodiscard]] QString portrait() const;
    // Six marks: label ("01"…"06"), done, current, accessibleName.
    [[nodiscard]] QVariantList marks() const;

    // ---- Texts of a page (`step` is a raw value; an unknown one reads as hello) ----------------------
    Q_INVOKABLE QString heading(const QString& step) const;
    Q_INVOKABLE QString message(const QString& step) const;
    // Empty when the step's status has no note.
    Q_INVOKABLE QString note(const QString& step) const;
    // "name", "status" (one line), "folders" or "summary".
    Q_INVOKABLE QString control(const QString& step) const;
    // The status lines: symbol, title, status (text), on (status on or afterReopen), accessibleName.
    Q_INVOKABLE QVariantList rows(const QString& step) const;
    Q_INVOKABLE QString primaryTitle(const QString& step) const;
    // Empty when the page has no second button.
    Q_INVOKABLE QString secondaryTitle(const QString& step) const;

    // ---- The user's doings (on the shown step) ------------------------------------------------------
    Q_INVOKABLE void primary();
    Q_INVOKABLE void secondary();
    Q_INVOKABLE void editName(const QString& text) { m_setup.editName(text); }
    // A step mark: shows that step (0…5), whatever its permission.
    Q_INVOKABLE void selectStep(int index);
    // The header's "Done": hides the window without finishing again.
    Q_INVOKABLE void hideSetUp() { m_setup.setShowing(false); }

    static QString statusText(Status status);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] Step stepOf(const QString& rawValue) const;
    [[nodiscard]] bool isDone(Step step) const;

    FirstRun& m_setup;
    std::function<void()> m_onFinish;
    int m_revision = 0;
    Platform::TaskGroup m_turningOn;
};
