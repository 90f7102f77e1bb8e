// The parameter text of an activity that another node asks this node to
// start: the numbers of the activity's own start routine joined by colons,
// as the asking node printed them ("%ld:%ld:%ld:%ld").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads exactly nCount decimal numbers (an optional '-' and digits, each
// within int64) separated by single colons, with nothing before, between or
// after them.  True with the numbers in out; false for any other text (out
// is then undefined).
bool ParseStartParameters(const std::string& sText, size_t nCount, std::vector<int64_t>& out);
