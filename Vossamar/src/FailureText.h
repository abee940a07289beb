#pragma once
// How the transports and the startup sequence turn a caught failure into text or into the caller's
// ConversationError. Pure functions; any thread.

#include "Vossamar/ConversationError.h"

#include <QString>
#include <exception>

namespace Vossamar::FailureText {

// A ConversationError's description, any other exception's what(), else "unknown error".
[[nodiscard]] QString describe(std::exception_ptr error);

// A ConversationError as it is; any other exception as connectionFailed(its what()). Rethrows a
// CancellationError unchanged: a cancellation is never turned into a failure.
[[nodiscard]] ConversationError asConversationError(std::exception_ptr error);

} // namespace Vossamar::FailureText
