// The sales group commission report's month rule, which the billing-plan
// report shares: whether two times fall in one local calendar month.
// No state; any thread.
#pragma once

#include <cstdint>

// True when both times, in the server's local time zone, lie in the same
// calendar year and month.
bool IsSameLocalMonth(int64_t nFirst, int64_t nSecond);
