#pragma once
// A time read from outside (a server's reply, a stored file) as seconds since 1970. fromSecondsSince1970
// trusts its number: NaN, an infinity or a number past what a TimePoint holds (nanoseconds in 64 bits:
// from 1677 to 2262) is undefined behaviour there, and in practice a time in another century. This
// reader refuses them instead; whether a time inside that range makes sense is the caller's to judge.
//
// Threads: any.

#include "Platform/Clock/Clock.h"

#include <cmath>
#include <optional>

namespace Platform {

// Whole seconds a TimePoint holds on either side of 1970 (its limit is 9223372036.854775807 s; the
// fraction is left out so that the bound itself converts without rounding past it).
inline constexpr double kTimePointSecondsLimit = 9223372036.0;

inline std::optional<TimePoint> checkedFromSecondsSince1970(double s) {
    if (!std::isfinite(s) || std::fabs(s) > kTimePointSecondsLimit)
        return std::nullopt;
    return fromSecondsSince1970(s);
}

} // namespace Platform
