#pragma once
// CancellationError: an operation stopped before its end because it was cancelled, or because the
// conversation it belonged to ended first (an end that arrives while a start is suspended wins, and the
// start then fails with this error). It carries nothing; what() is "cancelled".
//
// Thrown by the package's asynchronous operations; also a plain value. Any thread.

#include <exception>

namespace Vossamar {

class CancellationError : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
    friend bool operator==(const CancellationError&, const CancellationError&) { return true; }
};

} // namespace Vossamar
