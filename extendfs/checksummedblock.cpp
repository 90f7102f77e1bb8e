#include "extendfs/checksummedblock.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "util/lecursor.h"

namespace extendfs {

namespace {

constexpr unsigned kHeadSize = 16;
constexpr unsigned kCrcSize = 4;
constexpr unsigned kShortestBlock = 24;
constexpr int64_t kReportedExtra = 32;  // storedLength + 32 is the size reported
constexpr int64_t kLargestStored = INT_MAX - kReportedExtra;
constexpr uint16_t kAcceptedVersion = 1;
constexpr uint16_t kLargestKind = 1;

uint32_t PayloadCrc(const std::vector<unsigned char>* pPayload)
{
    if (pPayload == nullptr || pPayload->empty())
        return static_cast<uint32_t>(crc32(0, nullptr, 0));
    return static_cast<uint32_t>(crc32(0, pPayload->data(), static_cast<uInt>(pPayload->size())));
}

// The stored length decides what is read and written; payloadLength is only
// carried (CopyPayload checks it against the bytes held).
bool StoredLengthInRange(int64_t nStored)
{
    return nStored >= 0 && nStored <= kLargestStored;
}

}  // namespace

void InitChecksummedBlock(CChecksummedBlock& block)
{
    block = CChecksummedBlock();
}

bool CChecksummedBlock::SetPayload(const void* pBytes, size_t nLength)
{
    if (nLength > static_cast<size_t>(kLargestStored) - 3)
        return false;
    const size_t nStored = (nLength + 3) & ~static_cast<size_t>(3);
    auto pNew = std::make_shared<std::vector<unsigned char>>(nStored, 0);
    if (nLength > 0)
        std::memcpy(pNew->data(), pBytes, nLength);
    payloadLength = static_cast<int64_t>(nLength);
    storedLength = static_cast<int64_t>(nStored);
    crc = PayloadCrc(pNew.get());
    payload = std::move(pNew);
    return true;
}

bool CChecksummedBlock::VerifyCrc() const
{
    return PayloadCrc(payload.get()) == crc;
}

int64_t CChecksummedBlock::CopyPayload(void* pDestination, int64_t nSize) const
{
    if (nSize < payloadLength)
        return nSize - payloadLength;
    const int64_t nHeld = payload ? static_cast<int64_t>(payload->size()) : 0;
    if (payloadLength > nHeld)  // a record changed by hand: nothing to copy from
        return nHeld - payloadLength;
    if (payloadLength > 0)
        std::memcpy(pDestination, payload->data(), static_cast<size_t>(payloadLength));
    return payloadLength;
}

int CChecksummedBlock::Encode(unsigned char* pOut, unsigned nOutSize) const
{
    const int64_t nHeld = payload ? static_cast<int64_t>(payload->size()) : 0;
    if (!StoredLengthInRange(storedLength) || nHeld != storedLength)
        return 0;
    const int64_t nReported = storedLength + kReportedExtra;
    if (static_cast<int64_t>(nOutSize) < nReported)
        return static_cast<int>(static_cast<int64_t>(nOutSize) - nReported);
    unsigned char* p = pOut;
    uint32_t nRemaining = nOutSize;
    PutUInt16LE(p, nRemaining, version);
    PutUInt16LE(p, nRemaining, valueA);
    PutUInt16LE(p, nRemaining, valueB);
    PutUInt16LE(p, nRemaining, blockKind);
    PutUInt32LE(p, nRemaining, static_cast<uint32_t>(storedLength));
    PutUInt32LE(p, nRemaining, static_cast<uint32_t>(payloadLength));
    if (storedLength > 0)
        std::memcpy(p, payload->data(), static_cast<size_t>(storedLength));
    p += storedLength;
    nRemaining -= static_cast<uint32_t>(storedLength);
    PutUInt32LE(p, nRemaining, crc);
    return static_cast<int>(nReported);
}

int DecodeChecksummedBlock(CChecksummedBlock& block, const unsigned char* pBytes, unsigned nCount)
{
    if (nCount < kShortestBlock)
        return static_cast<int>(static_cast<int64_t>(nCount) - kShortestBlock);
    const unsigned char* p = pBytes;
    uint32_t nRemaining = nCount;
    int32_t nStored = 0;
    int32_t nPayload = 0;
    GetUInt16LE(p, nRemaining, block.version);
    GetUInt16LE(p, nRemaining, block.valueA);
    GetUInt16LE(p, nRemaining, block.valueB);
    GetUInt16LE(p, nRemaining, block.blockKind);
    GetInt32LE(p, nRemaining, nStored);
    GetInt32LE(p, nRemaining, nPayload);
    block.storedLength = nStored;
    block.payloadLength = nPayload;
    if (block.version != kAcceptedVersion || block.blockKind > kLargestKind)
        return 0;
    if (!StoredLengthInRange(nStored))
        return 0;
    if (static_cast<int64_t>(kHeadSize) + nStored + kCrcSize > static_cast<int64_t>(nCount))
        return -1;
    block.payload = std::make_shared<const std::vector<unsigned char>>(p, p + nStored);
    p += nStored;
    nRemaining -= static_cast<uint32_t>(nStored);
    uint64_t nCrc = 0;
    GetUInt32LE(p, nRemaining, nCrc);
    block.crc = static_cast<uint32_t>(nCrc);
    if (!block.VerifyCrc())
        return -2;
    return nStored + static_cast<int>(kReportedExtra);
}

}  // namespace extendfs
