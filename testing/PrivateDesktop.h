#pragma once
// A desktop of its own for the tests that look at our windows as a user's desktop shows them: a private
// X server at 1920 × 1080 (Xvfb) with a window manager (openbox) and, on request, a compositing manager
// (xcompmgr, which draws translucent windows over what lies beneath). Test executables made with the
// DESKTOP option get one from the test main before the application starts, so DISPLAY names it; the
// shared X server of `make test` is left alone, and starting or stopping the compositor disturbs no
// other test. Everything started goes at exit.
//
// Waiting: each step returns once the server shows it happened (the display number written, the window
// manager's _NET_SUPPORTING_WM_CHECK and a probe window it manages, the owner of _NET_WM_CM_S0), or
// gives up after 20 s. (openbox names itself before it takes new windows; a window mapped in between
// would stay unmapped.)
// Threads: the main thread.

#include <QSize>
#include <QString>
#include <sys/types.h>

namespace tavrin::testing {

class PrivateDesktop {
public:
    explicit PrivateDesktop(QSize size = {1920, 1080});
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Why the desktop did not start; empty when it runs.
    [[nodiscard]] const QString& problem() const { return m_problem; }

    // The running desktop (null in other test executables).
    static PrivateDesktop* current();

    // Starts the compositing manager and returns once it owns the compositing selection.
    bool startCompositor();
    // Stops it and returns once the selection has no owner.
    bool stopCompositor();

private:
    QString m_problem;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
    pid_t m_compositor = -1;
};

} // namespace tavrin::testing
