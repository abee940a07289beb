#pragma once
// X11ScreenCapture: the screen capture of an X11 desktop. It grabs the root window's pixels of the
// primary screen (QScreen::grabWindow) and draws the pointer's image (XFIXES) on top.
//
// The program's own windows are left out without unmapping them: each visible top-level window gets
// an empty bounding shape (SHAPE extension) for the moment of the grab, so the windows below show
// through; the capture waits kSettle for them to repaint, then restores every shape as it was. Window
// manager state, focus and stacking are untouched. Without SHAPE the windows stay in the picture.
//
// Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "Platform/ScreenCapture/ScreenCapture.h"

namespace Platform {

class X11ScreenCapture final : public ScreenCapture {
public:
    // How long the windows below ours get to repaint before the grab.
    static constexpr Duration kSettle = std::chrono::milliseconds(120);

    explicit X11ScreenCapture(Clock& clock)
        : m_clock(clock) {}
    QCoro::Task<Result> capture() override;

private:
    Clock& m_clock;
};

} // namespace Platform
