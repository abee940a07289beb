#pragma once
// PointerButtons: whether any mouse button is held down right now, anywhere on the screen (Qt knows
// only about presses on this program's own windows; on X11 the server is asked). The way the letter
// shelf and the walking character tell a drag in progress from a resting pointer.
// Threads: main thread only.

namespace Platform::PointerButtons {

bool anyPressed();

} // namespace Platform::PointerButtons
