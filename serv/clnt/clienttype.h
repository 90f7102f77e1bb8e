// The client type (qvbox.type) that a client's reported platform word and
// its attribute 12 give.  Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>

// 100 to 160 for the known words (compared exactly, case included), 0 for
// any other word or none.  "win", "win64", "wino" and "wino64" give their
// second type when nTypeChoice is above 1 (a report without attribute 12
// counts as 0, so as their first type).
int32_t ClientTypeOf(const std::string& sPlatform, int64_t nTypeChoice);

// The number that attribute 12 holds: its leading decimal digits, 0 when
// there are none (a sign or a space first counts as none); a value beyond
// 32 bits stops at INT32_MAX.
int64_t TypeChoiceOf(const char* pszValue);
