#pragma once
// Floating panels: the window kind of the stage, the screen marker and the cards. A floating panel is
// frameless and translucent, stays above normal windows, never takes focus when shown or clicked, has
// no taskbar or pager entry and is shown on every workspace.
//
// On X11 the workspace and taskbar rules are window-manager hints (_NET_WM_STATE_STICKY,
// _NET_WM_STATE_SKIP_TASKBAR/PAGER, _NET_WM_STATE_ABOVE, _NET_WM_DESKTOP = all); they are written on
// the native window before it is first shown. Focus: WM_HINTS input = false (Qt's
// WindowDoesNotAcceptFocus) and no WM_TAKE_FOCUS protocol, the ICCCM "no input" model.
// A panel that lets every click through tells the window manager its empty input region again once it
// is on the screen: a manager that frames it copies the region to the frame only when told it changed.
// Other platforms get the Qt flags only.
//
// A panel that `takesKeyboard` (the cards, the chat book) is the exception: showing it takes no focus,
// but it may hold the keyboard (typing, Escape): makeKey() gives it the focus when it opens, and a
// window manager may give it the focus when it is clicked.
//
// Threads: main thread only.

#include <QString>
#include <QWidget>
#include <optional>

namespace Platform::FloatingPanel {

struct Options {
    bool clickThrough = false;  // every mouse event passes to the windows beneath
    bool takesKeyboard = false; // may hold the keyboard focus (see makeKey)
};

// Turns `widget` (a top-level widget not yet shown) into a floating panel.
void configure(QWidget& widget, Options options = {});

// Lets mouse events through the whole panel (true) or delivers them (false).
void setClickThrough(QWidget& widget, bool through);

// Re-writes the X11 hints; called by configure() and again after each show.
void applyNativeHints(QWidget& widget);

// Brings a shown panel that takes the keyboard to the front and gives it the keyboard focus (through
// the window manager's _NET_ACTIVE_WINDOW when there is one, else directly).
void makeKey(QWidget& widget);

} // namespace Platform::FloatingPanel

namespace Platform::Display {

// Why no window can be shown here, or nothing when a display is reachable. Checked before the
// application object exists, so that a missing display gives a clear message instead of an abort.
std::optional<QString> problem();

} // namespace Platform::Display
