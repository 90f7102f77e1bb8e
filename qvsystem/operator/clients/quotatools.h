// The tools value of a client as the tool-settings requests carry it and
// clients_tools.tools holds it: 6 bytes, always scrambled as a whole
// (util/bytescrambler.h); in plain form bytes 0 to 3 are the tool mask
// (least significant byte first) and bytes 4 and 5 the low 16 bits of the
// stamp that travels with the value (least significant byte first).  Three
// bits of the mask follow the client's quotas; the others pass as they are.
// Pure computations, any thread.
#pragma once

#include <cstdint>

namespace quotatools {

// Bytes of a value, and bytes per GB of the quota fields (2^30).
constexpr int kToolsSize = 6;
constexpr double kBytesPerGB = 1073741824.0;

// A value in plain form.
struct PlainTools {
    uint32_t nMask = 0;
    uint16_t nStamp = 0;
};

// The plain form of a scrambled value.
PlainTools Unscramble(const char (&tools)[kToolsSize]);
// The scrambled value of a plain mask and stamp.
void Scramble(const PlainTools& plain, char (&tools)[kToolsSize]);
// Whether the value's stamp bytes equal the low 16 bits of nStamp: a value
// a console got from the server comes back with the stamp it came with.
bool StampMatches(const char (&tools)[kToolsSize], int64_t nStamp);

}  // namespace quotatools

// The mask with its three quota bits set from the quotas and all other bits
// kept: 0x10000 when the local-only capacity (GB) is above 0, 0x20000 when
// the local standby-VM count is at least 1, 0x40000 when the remote one is;
// each bit cleared otherwise.
uint32_t DeriveQuotaToolBits(uint32_t nMask, int64_t nLocalCount, int64_t nRemoteCount, double dCapacity);
