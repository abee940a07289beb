#pragma once
// Accessibility: the desktop's accessibility preferences that the program follows.
// Threads: any; reads small files on each call (nothing is cached).

namespace Platform::Accessibility {

// True when the desktop asks programs to keep motion down: GTK's "gtk-enable-animations" set to
// false (or 0) in gtk-4.0/settings.ini or gtk-3.0/settings.ini of $XDG_CONFIG_HOME, then of each
// folder of $XDG_CONFIG_DIRS; the first file that sets it decides. False when none does.
bool reduceMotion();

} // namespace Platform::Accessibility
