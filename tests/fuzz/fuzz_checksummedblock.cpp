// Arbitrary bytes as a checksummed block of extended item data.  Checked on
// every input: fewer than 24 bytes ask for exactly the missing ones; any
// other result is 0, -1, -2 or the stored length + 32; an accepted block has
// lengths in range and a CRC that verifies, encodes back to exactly its
// bytes, and every cut of it inside the payload or CRC is refused with -1;
// its payload set on a new record is encoded and decodes to the same
// meaningful bytes.
//
// Input: the bytes (at most 4,096 are used).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extendfs/checksummedblock.h"
#include "fuzzsupport.h"

namespace {

using extendfs::CChecksummedBlock;

[[noreturn]] void Fail(const char* pszWhat, int nResult)
{
    fprintf(stderr, "checksummed block: %s (result %d)\n", pszWhat, nResult);
    abort();
}

// Seeds: blocks of 0, 5 and 64 payload bytes, written by the encoder.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    for (size_t nLength : {0, 5, 64}) {
        std::vector<unsigned char> payload(nLength);
        for (size_t i = 0; i < nLength; ++i)
            payload[i] = static_cast<unsigned char>('a' + i % 26);
        CChecksummedBlock block;
        block.SetPayload(payload.data(), payload.size());
        FuzzBytes bytes(static_cast<size_t>(block.storedLength) + 32);
        block.Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
        // The block's own bytes, but at least the 24 the decoder asks for.
        bytes.resize(static_cast<size_t>(block.storedLength) + 20 < 24 ? 24 : static_cast<size_t>(block.storedLength) + 20);
        writer.Write("payload-" + std::to_string(nLength), bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const unsigned nCount = static_cast<unsigned>(nSize > 4096 ? 4096 : nSize);
    // An exact copy, so that a read past the input is caught.
    std::vector<unsigned char> input(pData, pData + nCount);
    CChecksummedBlock block;
    const int nResult = extendfs::DecodeChecksummedBlock(block, input.data(), nCount);
    if (nCount < 24) {
        if (nResult != static_cast<int>(nCount) - 24)
            Fail("a short input does not ask for the missing bytes", nResult);
        return 0;
    }
    if (nResult < -2 || (nResult > 0 && nResult != block.storedLength + 32))
        Fail("result out of line", nResult);
    if (nResult <= 0)
        return 0;
    if (block.version != 1 || block.blockKind > 1 || !block.payload ||
        static_cast<int64_t>(block.payload->size()) != block.storedLength || !block.VerifyCrc())
        Fail("an accepted block is not consistent", nResult);

    const size_t nBlock = static_cast<size_t>(block.storedLength) + 20;
    std::vector<unsigned char> out(static_cast<size_t>(nResult));
    if (block.Encode(out.data(), static_cast<unsigned>(out.size())) != nResult ||
        memcmp(out.data(), input.data(), nBlock) != 0)
        Fail("the block does not encode back to its bytes", nResult);
    for (size_t nCut = 24; nCut < nBlock; ++nCut) {
        CChecksummedBlock partial;
        if (extendfs::DecodeChecksummedBlock(partial, input.data(), static_cast<unsigned>(nCut)) != -1)
            Fail("a cut block is not refused with -1", static_cast<int>(nCut));
    }

    // The meaningful length is carried as read; one the block cannot hold
    // (more than stored, or below none) is never copied from.
    if (block.payloadLength < 0 || block.payloadLength > block.storedLength) {
        std::vector<unsigned char> room(static_cast<size_t>(block.storedLength) + 1);
        if (block.CopyPayload(room.data(), static_cast<int64_t>(room.size())) >= 0)
            Fail("a meaningful length beyond the payload is copied", nResult);
        return 0;
    }
    CChecksummedBlock copy;
    std::vector<unsigned char> meaningful(block.payload->begin(), block.payload->begin() + block.payloadLength);
    if (!copy.SetPayload(meaningful.data(), meaningful.size()))
        Fail("a decoded payload is refused", nResult);
    std::vector<unsigned char> encoded(static_cast<size_t>(copy.storedLength) + 32);
    CChecksummedBlock again;
    if (copy.Encode(encoded.data(), static_cast<unsigned>(encoded.size())) <= 0 ||
        extendfs::DecodeChecksummedBlock(again, encoded.data(), static_cast<unsigned>(encoded.size())) <= 0)
        Fail("a payload set on a record does not decode back", nResult);
    std::vector<unsigned char> copied(static_cast<size_t>(again.payloadLength) + 1);
    if (again.CopyPayload(copied.data(), static_cast<int64_t>(copied.size())) != block.payloadLength ||
        (!meaningful.empty() && memcmp(copied.data(), meaningful.data(), meaningful.size()) != 0))
        Fail("the payload read back differs", nResult);
    return 0;
}
