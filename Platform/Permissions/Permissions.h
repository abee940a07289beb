#pragma once
// Permissions: whether the system lets the program use what it needs. On this platform nobody is asked:
// the answer is what the machine offers and the desktop's own controls allow.
//
//   microphone    granted when the system lists an audio capture device, else denied
//
// Tests set the answer with setMicrophoneForTesting() instead of depending on the machine's devices.
//
// Threads: main thread (the device list is read through Qt Multimedia).

#include <optional>
#include <qcoro/qcorotask.h>

namespace Platform::Permissions {

enum class Status {
    undetermined, // not decided yet: asking may grant it
    denied,       // refused; asking again changes nothing
    granted,
};

// The microphone's record permission now.
Status microphone();
// Asks for the microphone (no prompt here) and tells whether it may be used.
QCoro::Task<bool> requestMicrophone();

// Makes microphone() answer `status` until reset with nothing (the machine's own answer again).
void setMicrophoneForTesting(std::optional<Status> status);

} // namespace Platform::Permissions
