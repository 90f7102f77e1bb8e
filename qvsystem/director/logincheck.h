// The comparisons of the login handshake: cookies and hardware
// descriptions.  No state; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvsystem/director/cliententry.h"
#include "util/constanttime.h"

// EqualInConstantTime: util/constanttime.h.

// Whether every byte is zero (a cookie or description that was not given).
bool IsAllZero(const uint8_t* pData, size_t nLength);

// Whether a presented hardware description belongs to the same machine as
// the stored one: each read as eight little-endian 32-bit words, the
// presented description's distinct words that the stored one also holds
// are counted; a match when more than one is shared, or as many as the
// stored description has distinct words.
bool MatchHardwareInfo(const HardwareDescription& stored, const HardwareDescription& presented);
