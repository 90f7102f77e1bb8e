// The tools value of the tool-settings requests.
#include "qvsystem/operator/clients/quotatools.h"

#include <cstring>

#include "serv/clnt/toolsword.h"
#include "util/bytescrambler.h"

namespace quotatools {

PlainTools Unscramble(const char (&tools)[kToolsSize])
{
    unsigned char bytes[kToolsSize];
    std::memcpy(bytes, tools, sizeof bytes);
    UnscrambleBuffer(bytes, sizeof bytes);
    PlainTools plain;
    plain.nMask = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    plain.nStamp = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    return plain;
}

void Scramble(const PlainTools& plain, char (&tools)[kToolsSize])
{
    unsigned char bytes[kToolsSize];
    MakeToolsBlock(plain.nMask, plain.nStamp, bytes);
    std::memcpy(tools, bytes, sizeof bytes);
}

bool StampMatches(const char (&tools)[kToolsSize], int64_t nStamp)
{
    return Unscramble(tools).nStamp == static_cast<uint16_t>(static_cast<uint64_t>(nStamp) & 0xFFFF);
}

}  // namespace quotatools

uint32_t DeriveQuotaToolBits(uint32_t nMask, int64_t nLocalCount, int64_t nRemoteCount, double dCapacity)
{
    const auto follow = [&nMask](uint32_t nBit, bool bOn) { nMask = bOn ? nMask | nBit : nMask & ~nBit; };
    follow(toolbit::kLocalCapacity, dCapacity > 0);
    follow(toolbit::kVuvLocal, nLocalCount >= 1);
    follow(toolbit::kVuvRemote, nRemoteCount >= 1);
    return nMask;
}
