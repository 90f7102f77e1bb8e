// A double from outside (a client's message, a database column) as a
// 64-bit integer: truncated toward zero, held at the ends of the 64-bit
// range beyond it, and 0 for NaN.  A plain cast is undefined for values
// outside the range.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline int64_t SaturatingInt64(double dValue)
{
    if (std::isnan(dValue))
        return 0;
    constexpr double kLimit = 9223372036854775807.0;  // rounds to 2^63
    if (dValue >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (dValue <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(dValue);
}
