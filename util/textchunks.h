// Cutting a long UTF-8 text into chunks of a bounded byte count, for
// records that carry a text as a list of items.  Each chunk ends at a
// character boundary (a cut never falls before a continuation byte, 0x80 to
// 0xBF), so every chunk is valid UTF-8 on its own when the text is; the
// chunks joined in order are the text.  A text that has more than nMaxBytes
// continuation bytes in a row (not UTF-8) is cut at nMaxBytes there.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The chunks of sText, each of 1 to nMaxBytes bytes (nMaxBytes 0 counts as
// 1); an empty text gives no chunk.
std::vector<std::string> SplitTextAtCharacters(const std::string& sText, size_t nMaxBytes);
