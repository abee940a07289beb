#pragma once
// Helpers for the sanitizer build (`make sanitize`); in every other build they do nothing.
//
// Threads: main thread, at the end of a test or of the program.

namespace Platform {

// Keeps the GL drivers the process has loaded (Mesa's `*_dri.so`) mapped until the process exits. The
// GL library unloads its driver when the display closes, and LeakSanitizer, which reports at exit,
// could then not name the driver in an allocation's stack (nor could its suppressions).
void keepGlDriversMapped();

} // namespace Platform
