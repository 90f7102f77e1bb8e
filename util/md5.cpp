#include "util/md5.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace {

constexpr size_t READ_PIECE = 1024;

// Per step of the four rounds: additive constant and rotation amount.  The
// message word of a step follows from its round and index (see Transform).
constexpr uint32_t s_Constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr unsigned s_Shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21},
};

constexpr uint32_t RotateLeft(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

uint32_t ReadLittleEndian(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLittleEndian(uint32_t x, unsigned char* p)
{
    for (unsigned i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(x >> (8 * i));
}

// The 64 steps of RFC 1321 on one 64-byte block.
void Transform(uint32_t* pState, const unsigned char* pBlock)
{
    uint32_t x[16];
    for (unsigned i = 0; i < 16; ++i)
        x[i] = ReadLittleEndian(pBlock + 4 * i);

    uint32_t a = pState[0], b = pState[1], c = pState[2], d = pState[3];
    for (unsigned step = 0; step < 64; ++step) {
        const unsigned round = step / 16;
        uint32_t f;
        unsigned word;
        switch (round) {
        case 0: f = (b & c) | (~b & d); word = step; break;
        case 1: f = (b & d) | (c & ~d); word = (5 * step + 1) % 16; break;
        case 2: f = b ^ c ^ d; word = (3 * step + 5) % 16; break;
        default: f = c ^ (b | ~d); word = (7 * step) % 16; break;
        }
        const uint32_t rotated = RotateLeft(a + f + x[word] + s_Constants[step], s_Shifts[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    pState[0] += a;
    pState[1] += b;
    pState[2] += c;
    pState[3] += d;
    explicit_bzero(x, sizeof(x));
}

} // namespace

void Md5ContextStart(Md5Context& context)
{
    context.m_Count[0] = context.m_Count[1] = 0;
    context.m_State[0] = 0x67452301;
    context.m_State[1] = 0xefcdab89;
    context.m_State[2] = 0x98badcfe;
    context.m_State[3] = 0x10325476;
}

void Md5ContextAdd(Md5Context& context, const void* pInput, uint32_t nLength)
{
    if (nLength == 0)
        return;
    const auto* pBytes = static_cast<const unsigned char*>(pInput);
    const uint32_t nIndex = (context.m_Count[0] >> 3) & 0x3F;

    const uint32_t nBits = nLength << 3;
    context.m_Count[0] += nBits;
    if (context.m_Count[0] < nBits)
        ++context.m_Count[1];
    context.m_Count[1] += nLength >> 29;

    const uint32_t nPartLength = 64 - nIndex;
    uint32_t i = 0;
    if (nLength >= nPartLength) {
        memcpy(context.m_Buffer + nIndex, pBytes, nPartLength);
        Transform(context.m_State, context.m_Buffer);
        for (i = nPartLength; nLength - i >= 64; i += 64)
            Transform(context.m_State, pBytes + i);
        memcpy(context.m_Buffer, pBytes + i, nLength - i);
    } else {
        memcpy(context.m_Buffer + nIndex, pBytes, nLength);
    }
}

void Md5ContextFinish(unsigned char* pDigest, Md5Context& context)
{
    unsigned char bits[8];
    WriteLittleEndian(context.m_Count[0], bits);
    WriteLittleEndian(context.m_Count[1], bits + 4);

    // 0x80 then zeros up to 56 bytes modulo 64: 1 to 64 bytes of padding.
    static const unsigned char s_Padding[64] = {0x80};
    const uint32_t nIndex = (context.m_Count[0] >> 3) & 0x3F;
    const uint32_t nPadLength = nIndex < 56 ? 56 - nIndex : 120 - nIndex;
    Md5ContextAdd(context, s_Padding, nPadLength);
    Md5ContextAdd(context, bits, 8);

    for (unsigned i = 0; i < 4; ++i)
        WriteLittleEndian(context.m_State[i], pDigest + 4 * i);
    explicit_bzero(&context, sizeof(context));
}

MD5::MD5()
    : m_Context{}, m_Digest{}, m_bFinalized(0)
{
    Md5ContextStart(m_Context);
}

MD5::MD5(FILE* pFile)
    : MD5()
{
    update(pFile);
    finalize();
}

MD5::MD5(std::istream& stream)
    : MD5()
{
    update(stream);
    finalize();
}

void MD5::update(const unsigned char* pInput, uint32_t nLength)
{
    if (m_bFinalized) {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    Md5ContextAdd(m_Context, pInput, nLength);
}

void MD5::update(FILE* pFile)
{
    if (pFile == nullptr)
        return;
    unsigned char buffer[READ_PIECE];
    size_t nRead;
    while ((nRead = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        update(buffer, static_cast<uint32_t>(nRead));
    fclose(pFile);
}

void MD5::update(std::istream& stream)
{
    char buffer[READ_PIECE];
    while (stream.good()) {
        stream.read(buffer, sizeof(buffer));
        update(reinterpret_cast<const unsigned char*>(buffer), static_cast<uint32_t>(stream.gcount()));
    }
}

void MD5::finalize()
{
    if (m_bFinalized) {
        std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
        return;
    }
    Md5ContextFinish(m_Digest, m_Context);
    m_bFinalized = 1;
}

unsigned char* MD5::raw_digest() const
{
    if (!m_bFinalized) {
        std::cerr << "MD5::raw_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        return nullptr;
    }
    auto* pDigest = new unsigned char[sizeof(m_Digest)];
    memcpy(pDigest, m_Digest, sizeof(m_Digest));
    return pDigest;
}

char* MD5::hex_digest() const
{
    if (!m_bFinalized) {
        std::cerr << "MD5::hex_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        return new char[1]{};
    }
    static constexpr char s_Digits[] = "0123456789abcdef";
    auto* pText = new char[2 * sizeof(m_Digest) + 1];
    for (size_t i = 0; i < sizeof(m_Digest); ++i) {
        pText[2 * i] = s_Digits[m_Digest[i] >> 4];
        pText[2 * i + 1] = s_Digits[m_Digest[i] & 15];
    }
    pText[2 * sizeof(m_Digest)] = '\0';
    return pText;
}

std::ostream& operator<<(std::ostream& stream, MD5 context)
{
    const std::unique_ptr<char[]> pText(context.hex_digest());
    return stream << pText.get();
}
