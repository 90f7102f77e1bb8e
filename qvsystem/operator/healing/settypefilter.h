// The backup-set type filter of the operator's healing lists: a text in
// which every run of decimal digits is one type number, such as "(1,5)".
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace healingmonitor {

// A run longer than this many digits is split after each such stretch.
constexpr size_t kMaxTypeDigits = 30;

// The type numbers of the text: each run of digits read as a decimal number
// (a run of more than kMaxTypeDigits digits counts as several); a number
// beyond the 64-bit range names no type and is left out.  Everything but
// digits only separates numbers.  A text without digits gives an empty set,
// which (for a non-empty text) the lists read as "no type matches".
std::set<int64_t> ParseSetTypes(const std::string& sText);

} // namespace healingmonitor
