#pragma once
// The owner of the package's background work: tasks whose starter goes on without awaiting them, or
// goes away first (a released conversation's voice transport leaving its media room, a new audio
// adapter preparing the recording). Each such task is started here and runs on by itself;
// Vossamar::finishBackgroundWork() (Vossamar/Vossamar.h) lets the program's end wait for them.
//
// Ownership: one group for the process, made on first use.
//
// Threads: main thread only.

#include "Platform/Tasks/TaskGroup.h"

namespace Vossamar {

Platform::TaskGroup& backgroundWork();

} // namespace Vossamar
