// Block-buffer handling shared by the SHA families: byte order of the buffer
// words, the byte count, feeding bytes through the block buffer, and the
// final padding.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace shablock {

// Converts the first n words of a block buffer from message (big-endian) byte
// order to host order, in place.
inline void WordsToHost(uint32_t* w, int n)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (int i = 0; i < n; ++i)
            w[i] = __builtin_bswap32(w[i]);
    }
}

inline void WordsToHost(uint64_t* w, int n)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (int i = 0; i < n; ++i)
            w[i] = __builtin_bswap64(w[i]);
    }
}

// Adds len to a byte count held in two 32-bit words, low word first; the high
// half of a length of 4 GiB or more is added to the high word as well.
inline void AddCount(uint32_t count[2], uint64_t len)
{
    const uint32_t low = static_cast<uint32_t>(len);
    count[0] += low;
    if (count[0] < low)
        ++count[1];
    count[1] += static_cast<uint32_t>(len >> 32);
}

// Feeds len bytes into a context whose block buffer holds pos bytes (the byte
// count already includes them): completes the buffered block, compresses the
// whole blocks straight from data, and keeps the rest in the buffer.
template <unsigned BlockSize, typename Ctx, typename Compile, typename Blocks>
void Absorb(Ctx* ctx, uint32_t pos, const unsigned char* data, uint64_t len, Compile compile, Blocks blocks)
{
    unsigned char* buf = reinterpret_cast<unsigned char*>(ctx->wbuf);
    if (pos != 0) {
        const uint64_t take = len < BlockSize - pos ? len : BlockSize - pos;
        std::memcpy(buf + pos, data, take);
        data += take;
        len -= take;
        pos += static_cast<uint32_t>(take);
        if (pos < BlockSize)
            return;
        WordsToHost(ctx->wbuf, 16);
        compile(ctx);
    }
    const uint64_t nBlocks = len / BlockSize;
    if (nBlocks != 0) {
        blocks(ctx->hash, data, nBlocks);
        data += nBlocks * BlockSize;
        len -= nBlocks * BlockSize;
    }
    if (len != 0)
        std::memcpy(buf, data, len);
}

// Finishes a context (FIPS 180 padding): the 0x80 byte, zero padding
// (spilling into another block when the length field no longer fits), the
// message length in bits in the last two words, and the first hlen bytes of
// the chaining value, most significant byte first.  The word size of the
// context (32 or 64 bits) fixes the block size (16 words) and the length
// field (two words).
template <typename Ctx, typename Compile>
void Finish(unsigned char hval[], Ctx* ctx, unsigned hlen, Compile compile)
{
    using Word = std::remove_cv_t<std::remove_reference_t<decltype(ctx->hash[0])>>;
    constexpr uint32_t kBlock = 16 * sizeof(Word);
    constexpr uint32_t kLengthField = 2 * sizeof(Word);
    constexpr unsigned kHighShift = 8 * sizeof(Word) - 3;
    uint32_t pos = static_cast<uint32_t>(ctx->count[0] & (kBlock - 1));
    unsigned char* buf = reinterpret_cast<unsigned char*>(ctx->wbuf);
    buf[pos++] = 0x80;
    if (pos > kBlock - kLengthField) {
        std::memset(buf + pos, 0, kBlock - pos);
        WordsToHost(ctx->wbuf, 16);
        compile(ctx);
        pos = 0;
    }
    std::memset(buf + pos, 0, kBlock - kLengthField - pos);
    WordsToHost(ctx->wbuf, 14);
    ctx->wbuf[14] = (ctx->count[1] << 3) | (ctx->count[0] >> kHighShift);
    ctx->wbuf[15] = ctx->count[0] << 3;
    compile(ctx);
    for (unsigned i = 0; i < hlen; ++i)
        hval[i] = static_cast<unsigned char>(ctx->hash[i / sizeof(Word)] >> (8 * (~i & (sizeof(Word) - 1))));
}

} // namespace shablock
