#include "serv/clnt/toolsword.h"

#include <cstring>

#include "util/bytescrambler.h"

namespace {

// The bits that the server decides in the word of the first message version
// and, with the VM-replication bits, of the later ones.
constexpr uint32_t kDecidedBits =
    toolbit::kAlwaysOn | toolbit::kNeverSent | toolbit::kLocalCapacity;
constexpr uint32_t kVmReplicationBits = toolbit::kVmRepNative | toolbit::kVmRepCount;

}  // namespace

uint32_t HandedOutToolsWord(uint32_t nStored, const ToolsQuotas& quotas, bool bVmReplication)
{
    const uint32_t nCleared = bVmReplication ? kDecidedBits | kVmReplicationBits : kDecidedBits;
    uint32_t nWord = (nStored & ~nCleared) | toolbit::kAlwaysOn;
    if (quotas.dLocalCapacity > 0)
        nWord |= toolbit::kLocalCapacity;
    if (quotas.nVuvLocalCount > 0)
        nWord |= toolbit::kVuvLocal;
    if (quotas.nVuvRemoteCount > 0)
        nWord |= toolbit::kVuvRemote;
    if (bVmReplication && quotas.dVmRepNativeQuota > 0)
        nWord |= toolbit::kVmRepNative;
    if (bVmReplication && quotas.nVmRepCountQuota > 0)
        nWord |= toolbit::kVmRepCount;
    return nWord;
}

uint16_t ToolsStamp(time_t tNow)
{
    return static_cast<uint16_t>(static_cast<uint64_t>(tNow) & 0xFFFF);
}

void MakeToolsBlock(uint32_t nWord, uint16_t nStamp, unsigned char (&block)[6])
{
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<unsigned char>(nWord >> (8 * i));
    block[4] = static_cast<unsigned char>(nStamp);
    block[5] = static_cast<unsigned char>(nStamp >> 8);
    ScrambleBuffer(block, sizeof block);
}

uint32_t StoredToolsWord(const unsigned char (&stored)[6])
{
    unsigned char bytes[6];
    std::memcpy(bytes, stored, sizeof bytes);
    UnscrambleBuffer(bytes, sizeof bytes);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
