#pragma once
// FirstRunWindow: the onboarding window, "Set Up Tavrin" (420 × 640, paper, titled and closable only),
// holding the onboarding card (FirstRunCard.qml over FirstRunCard). It is shown at launch when set-up is
// not done, and again whenever the model is asked to show set-up (FirstRun::reopen from the menu card).
// While it is presented it re-checks the permissions every second; for the life of the process it also
// re-checks them whenever the application becomes active, so a permission turned on elsewhere shows on
// the card without any action.
//
// Finishing: the card's last button finishes set-up and hides the window, and the first time set-up is
// completed that way it calls `onBegin` (the shell's talk: the first conversation starts). Closing the
// window with its close button during the first run finishes set-up too (it will not show at the next
// launch) but starts no conversation; closing it after set-up only hides it.
//
// Ownership: show() makes the process's controller (current()) as a child of `owner` (the shell, which
// goes before the application object and its windows); a later show() replaces it. The controller owns
// its window, built at the first present() and kept (a
// closed window is presented again as it was). Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Panels/FirstRun.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class FirstRunCard;
class QQmlEngine;
class QQuickWidget;
class QWidget;

class FirstRunWindow final : public QObject {
    Q_OBJECT
public:
    static constexpr Platform::Duration kRecheck = std::chrono::seconds(1);
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 640;

    // Follows the model's later `showing` assignments (true presents, false hides).
    explicit FirstRunWindow(FirstRun& setup, Platform::Clock& clock = Platform::Clock::shared(),
                            QObject* parent = nullptr);
    ~FirstRunWindow() override;

    // Once, when launching finishes: the controller for the shared model with `onBegin`, re-checking on
    // every activation of the application, and presented now unless set-up is done; its re-check runs on
    // `clock`.
    static FirstRunWindow& show(std::function<void()> onBegin, QObject* owner,
                                Platform::Clock& clock = Platform::Clock::shared());
    static FirstRunWindow* current();

    std::function<void()> onBegin; // called at most once, by cardFinished
    bool activates = true;         // presenting activates the window and gives it the keyboard

    // Refreshes, centres a window that is not visible yet (frame and all), brings it to the front, and
    // restarts the 1-second re-check (never two at once).
    void present();
    // Stops the re-check and hides the window (kept for later).
    void hide();
    // The card's last button.
    void cardFinished();

    [[nodiscard]] QWidget* window() const;
    [[nodiscard]] QQuickWidget* view() const { return m_view; }
    [[nodiscard]] FirstRunCard* card() const { return m_card.get(); }
    [[nodiscard]] bool rechecking() const { return m_ticker.isPending(); }

private:
    void makeWindow();
    // The window's close button.
    void windowClosed();

    FirstRun& m_setup;
    Platform::Clock& m_clock;
    std::unique_ptr<FirstRunCard> m_card; // before the window whose view shows it
    std::shared_ptr<QQmlEngine> m_engine; // the cards' engine, held while the window may show
    std::unique_ptr<QWidget> m_window;
    QQuickWidget* m_view = nullptr; // owned by the window
    Platform::ScheduledCall m_ticker;
};
