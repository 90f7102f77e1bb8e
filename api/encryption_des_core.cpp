#include "api/encryption_des_core.h"

#include <array>
#include <bit>
#include <cstddef>

namespace {

// Bit positions in the tables count from 1 = most significant bit of the
// input, as in the standard.
constexpr std::array<uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::array<uint8_t, 32> kPermutationP = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                   26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                   3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::array<uint8_t, 56> kPermutedChoice1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::array<uint8_t, 48> kPermutedChoice2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of the two 28-bit key halves before each round.
constexpr std::array<uint8_t, 16> kKeyRotations = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes 1-8, each 4 rows of 16; row = outer bits, column = inner bits.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3, 4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6, 9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2, 8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0, 13, 3, 4,  14, 7,  5,  11, 10, 15, 4, 2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3, 8,  9, 14, 15, 5,  2,  8,  12, 3,  7, 0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3, 12, 9,  7,  5,  10, 6,  1, 13, 0,  11, 7, 4, 9,
     1,  10, 14, 3,  5,  12, 2, 15, 8, 6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1, 4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1, 10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9, 2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4, 10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit nPosition (1 = most significant) of an nWidth-bit value.
constexpr uint64_t Bit(uint64_t nValue, unsigned nWidth, unsigned nPosition)
{
    return (nValue >> (nWidth - nPosition)) & 1;
}

// Output bit i (1 = most significant) is input bit table[i-1].
template <size_t N>
constexpr uint64_t Permute(uint64_t nInput, unsigned nInputWidth, const std::array<uint8_t, N>& table)
{
    uint64_t nOutput = 0;
    for (size_t i = 0; i < N; ++i)
        nOutput = (nOutput << 1) | Bit(nInput, nInputWidth, table[i]);
    return nOutput;
}

constexpr std::array<uint8_t, 64> Inverse(const std::array<uint8_t, 64>& table)
{
    std::array<uint8_t, 64> inverse{};
    for (size_t i = 0; i < 64; ++i)
        inverse[table[i] - 1] = static_cast<uint8_t>(i + 1);
    return inverse;
}

// A 64-bit permutation as eight tables of 256 entries, one per input byte:
// the permuted value is the OR of the entries of the eight bytes.  Each
// entry is built from the images of its single bits (the entry of a value is
// that of the value without its lowest set bit, plus that bit's image), which
// keeps the work at compile time small.
class CBytePermutation {
public:
    constexpr explicit CBytePermutation(const std::array<uint8_t, 64>& table) : m_Entries{}
    {
        for (unsigned nByte = 0; nByte < 8; ++nByte) {
            uint64_t bitImages[8] = {};
            for (unsigned nBit = 0; nBit < 8; ++nBit)
                bitImages[nBit] = Permute(uint64_t(1) << (56 - 8 * nByte + nBit), 64, table);
            for (unsigned nValue = 1; nValue < 256; ++nValue) {
                const unsigned nLowest = static_cast<unsigned>(std::countr_zero(nValue));
                m_Entries[nByte][nValue] = m_Entries[nByte][nValue & (nValue - 1)] | bitImages[nLowest];
            }
        }
    }

    constexpr uint64_t operator()(uint64_t nInput) const
    {
        uint64_t nOutput = 0;
        for (unsigned nByte = 0; nByte < 8; ++nByte)
            nOutput |= m_Entries[nByte][(nInput >> (56 - 8 * nByte)) & 0xFF];
        return nOutput;
    }

private:
    uint64_t m_Entries[8][256];
};

constexpr CBytePermutation kIP(kInitialPermutation);
constexpr CBytePermutation kFP(Inverse(kInitialPermutation));

// S-box i combined with P: the 32-bit output of f that the 6-bit input x of
// S-box i contributes.
struct CSpTables {
    uint32_t m_Entries[8][64];
};

constexpr CSpTables BuildSpTables()
{
    CSpTables tables{};
    for (unsigned nBox = 0; nBox < 8; ++nBox) {
        for (unsigned x = 0; x < 64; ++x) {
            const unsigned nRow = ((x >> 4) & 2) | (x & 1);
            const unsigned nColumn = (x >> 1) & 15;
            const uint64_t nSBoxOut = uint64_t(kSBoxes[nBox][nRow * 16 + nColumn]) << (28 - 4 * nBox);
            tables.m_Entries[nBox][x] = static_cast<uint32_t>(Permute(nSBoxOut, 32, kPermutationP));
        }
    }
    return tables;
}

constexpr CSpTables kSP = BuildSpTables();

constexpr uint32_t Rotl32(uint32_t n, unsigned nBits)
{
    nBits &= 31;
    return nBits == 0 ? n : (n << nBits) | (n >> (32 - nBits));
}

constexpr uint32_t Rotl28(uint32_t n, unsigned nBits)
{
    return ((n << nBits) | (n >> (28 - nBits))) & 0x0FFFFFFF;
}

// f(R, K): the expansion E takes for S-box i the six bits of R starting at
// bit 4i (bit 0 meaning bit 32), which a rotation brings to the top.
uint32_t RoundFunction(uint32_t r, const uint32_t* pRoundKey)
{
    uint32_t f = 0;
    for (unsigned nBox = 0; nBox < 8; ++nBox) {
        const uint32_t nExpanded = Rotl32(r, 4 * nBox + 31) >> 26;
        const uint32_t nKeyGroup = (pRoundKey[nBox / 4] >> (18 - 6 * (nBox % 4))) & 63;
        f ^= kSP.m_Entries[nBox][nExpanded ^ nKeyGroup];
    }
    return f;
}

uint64_t LoadBigEndian(const unsigned char* p)
{
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n = (n << 8) | p[i];
    return n;
}

void StoreBigEndian(uint64_t n, unsigned char* p)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(n);
        n >>= 8;
    }
}

} // namespace

void DesBuildKeySchedule(const unsigned char* pKey, CDesKeySchedule& schedule)
{
    const uint64_t nChoice = Permute(LoadBigEndian(pKey), 64, kPermutedChoice1);
    uint32_t c = static_cast<uint32_t>(nChoice >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(nChoice) & 0x0FFFFFFF;
    for (unsigned nRound = 0; nRound < 16; ++nRound) {
        c = Rotl28(c, kKeyRotations[nRound]);
        d = Rotl28(d, kKeyRotations[nRound]);
        const uint64_t nRoundKey = Permute((uint64_t(c) << 28) | d, 56, kPermutedChoice2);
        schedule.m_Rounds[nRound][0] = static_cast<uint32_t>(nRoundKey >> 24) & 0xFFFFFF;
        schedule.m_Rounds[nRound][1] = static_cast<uint32_t>(nRoundKey) & 0xFFFFFF;
    }
}

CDesKeySchedule DesReverseKeySchedule(const CDesKeySchedule& schedule)
{
    CDesKeySchedule reversed;
    for (unsigned nRound = 0; nRound < 16; ++nRound) {
        reversed.m_Rounds[nRound][0] = schedule.m_Rounds[15 - nRound][0];
        reversed.m_Rounds[nRound][1] = schedule.m_Rounds[15 - nRound][1];
    }
    return reversed;
}

void DesCryptBlock(const CDesKeySchedule& schedule, const unsigned char* pIn, unsigned char* pOut)
{
    const uint64_t nPermuted = kIP(LoadBigEndian(pIn));
    uint32_t l = static_cast<uint32_t>(nPermuted >> 32);
    uint32_t r = static_cast<uint32_t>(nPermuted);
    for (unsigned nRound = 0; nRound < 16; ++nRound) {
        const uint32_t nNext = l ^ RoundFunction(r, schedule.m_Rounds[nRound]);
        l = r;
        r = nNext;
    }
    // The halves are not exchanged after the last round.
    StoreBigEndian(kFP((uint64_t(r) << 32) | l), pOut);
}
