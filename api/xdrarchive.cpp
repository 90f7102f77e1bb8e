#include "api/xdrarchive.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/bigendian.h"
#include "util/unicodeconv.h"

namespace {

constexpr uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// Units that the writer converts from a text when at most nMaxUnits are
// allowed.  Walks the text with the converter's own decoding rule (so the
// count always equals the units str2unicode produces: two for a character
// outside the Basic Multilingual Plane, which is left out whole when only one
// unit is left) and counts only characters whose lead byte lies in the first
// 15150 bytes, as utf8_get_len does.
unsigned CountUnits(const char* pszText, unsigned nMaxUnits) {
    if (pszText == nullptr) return 0;
    const auto* pStart = reinterpret_cast<const unsigned char*>(pszText);
    const unsigned char* p = pStart;
    unsigned nCount = 0;
    while (nCount < nMaxUnits && *p != 0 && (p - pStart) < UTF8_MAX_COUNT_BYTES) {
        // A plain ASCII byte decodes to itself.
        const uint32_t c = *p < 0x80 ? *p++ : read_utf8(p);
        if (c == 0) break;
        const unsigned nUnits = c > 0xFFFF ? 2u : 1u;
        if (nCount + nUnits > nMaxUnits) break;
        nCount += nUnits;
    }
    return nCount;
}

// The bytes of a text that CountUnits can read: lead bytes in the first
// UTF8_MAX_COUNT_BYTES and at most three more after the last of them.
size_t CountedLength(const char* pszText) { return strnlen(pszText, UTF8_MAX_COUNT_BYTES + 4); }

// The most units CountUnits finds in any text: a character gives no more
// units than it has bytes, and the last one starts in the first
// UTF8_MAX_COUNT_BYTES.
constexpr unsigned MAX_COUNTED_UNITS = UTF8_MAX_COUNT_BYTES + 3;

// Writes the eight ASCII bytes b0 ... b7 at p (nEight, as loaded from
// there) as the units 00b0 00b1 ... 00b7: two stores of eight bytes.
[[gnu::always_inline]] inline void SpreadAscii(const unsigned char* p, uint64_t nEight, unsigned char* pOut) {
    if constexpr (std::endian::native == std::endian::little) {
        for (int nHalf = 0; nHalf < 2; ++nHalf) {
            uint64_t nUnits = nHalf == 0 ? nEight & 0xFFFFFFFFu : nEight >> 32;
            nUnits = (nUnits | nUnits << 16) & 0x0000FFFF0000FFFFull;
            nUnits = (nUnits | nUnits << 8) & 0x00FF00FF00FF00FFull;
            nUnits <<= 8;
            memcpy(pOut + 8 * nHalf, &nUnits, 8);
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            pOut[2 * i] = 0;
            pOut[2 * i + 1] = p[i];
        }
    }
}

// Converts the units CountUnits counts into pOut, big-endian, as str2unicode
// does (room for 2 x min(nMaxUnits, MAX_COUNTED_UNITS) bytes); returns
// their number.  One pass over the text, where a count and a conversion
// would read it twice.
unsigned ConvertUnits(const char* pszText, unsigned nMaxUnits, unsigned char* pOut) {
    if (pszText == nullptr) return 0;
    const auto* pStart = reinterpret_cast<const unsigned char*>(pszText);
    const unsigned char* p = pStart;
    unsigned nCount = 0;
    // The text has no NUL before nLength.
    const size_t nLength = CountedLength(pszText);
    while (nCount < nMaxUnits && *p != 0 && (p - pStart) < UTF8_MAX_COUNT_BYTES) {
        // Plain ASCII, which most texts are, eight bytes at a time: each
        // byte is a unit of its own.  As many groups as the text's length,
        // the counted bytes and the units left allow, in one tight loop.
        const size_t nAt = static_cast<size_t>(p - pStart);
        size_t nRoom = nLength < static_cast<size_t>(UTF8_MAX_COUNT_BYTES) ? nLength - nAt
                                                                            : UTF8_MAX_COUNT_BYTES - nAt;
        if (nRoom > nMaxUnits - nCount) nRoom = nMaxUnits - nCount;
        size_t nGroups = 0;
        for (; nGroups < nRoom / 8; ++nGroups) {
            uint64_t nEight;
            memcpy(&nEight, p, 8);
            if ((nEight & 0x8080808080808080ull) != 0) break;
            SpreadAscii(p, nEight, pOut);
            p += 8;
            pOut += 16;
        }
        if (nGroups > 0) {
            nCount += static_cast<unsigned>(8 * nGroups);
            continue;
        }
        const uint32_t c = *p < 0x80 ? *p++ : read_utf8(p);
        if (c == 0) break;
        if (c > 0xFFFF) {
            if (nCount + 2 > nMaxUnits) break;
            const uint32_t nHigh = 0xD800 + ((c - 0x10000) >> 10);
            const uint32_t nLow = 0xDC00 + ((c - 0x10000) & 0x3FF);
            pOut[0] = static_cast<unsigned char>(nHigh >> 8);
            pOut[1] = static_cast<unsigned char>(nHigh);
            pOut[2] = static_cast<unsigned char>(nLow >> 8);
            pOut[3] = static_cast<unsigned char>(nLow);
            pOut += 4;
            nCount += 2;
        } else {
            pOut[0] = static_cast<unsigned char>(c >> 8);
            pOut[1] = static_cast<unsigned char>(c);
            pOut += 2;
            ++nCount;
        }
    }
    return nCount;
}

unsigned MaxFieldUnits(int nBufferSize) { return nBufferSize >= 6 ? static_cast<unsigned>(nBufferSize / 3 - 1) : 0; }

}  // namespace

XDRArchive::XDRArchive(CGenericSendReceiveBuffer* pChannel, int nReadSize, int nWriteSize)
    : m_pChannel(pChannel) {
    m_nReadSize = static_cast<unsigned>(std::max(nReadSize, 64));
    m_nWriteSize = static_cast<unsigned>(std::max(nWriteSize, 64));
    m_pReadBlock = static_cast<unsigned char*>(calloc(m_nReadSize, 1));
    m_pWriteBlock = static_cast<unsigned char*>(calloc(m_nWriteSize, 1));
    if (m_pReadBlock == nullptr || m_pWriteBlock == nullptr) {
        free(m_pReadBlock);
        free(m_pWriteBlock);
        throw std::bad_alloc();
    }
    // Encoding a zero of each kind measures their wire sizes.
    PutFloat(0.0f);
    m_nFloatSize = static_cast<int>(m_nWritePos);
    m_nWritePos = 0;
    PutDouble(0.0);
    m_nDoubleSize = static_cast<int>(m_nWritePos);
    m_nWritePos = 0;
}

XDRArchive::~XDRArchive() {
    free(m_pReadBlock);
    free(m_pWriteBlock);
    delete m_pChannel;
}

bool XDRArchive::IsConnected() { return m_pChannel != nullptr && m_pChannel->IsConnected(); }

void XDRArchive::Close(bool bHard) {
    if (m_pChannel != nullptr) m_pChannel->Close(bHard);
}

// ---------------------------------------------------------------- plumbing

bool XDRArchive::Flush() {
    if (m_nWritePos == 0) return true;
    if (m_pChannel == nullptr) return false;
    if (!m_pChannel->Send(m_pWriteBlock, m_nWritePos, false)) return false;
    m_nWritePos = 0;
    return true;
}

bool XDRArchive::ReserveWrite(uint64_t nBytes) {
    // An item of 4 GiB or more can never be encoded.
    if (nBytes >= UINT32_MAX) return false;
    if (nBytes < m_nWriteSize) {
        if (static_cast<uint64_t>(m_nWritePos) + nBytes <= m_nWriteSize) return true;
        Flush();
        return false;
    }
    // The item is larger than the block: hand over what is there, then make
    // the block big enough for the item (and more like it); the caller comes
    // back.
    Flush();
    const uint64_t nNewSize = std::max<uint64_t>(nBytes + 1, WRITE_BATCH_SIZE);
    auto* pNew = static_cast<unsigned char*>(malloc(nNewSize));
    if (pNew == nullptr) return false;
    memcpy(pNew, m_pWriteBlock, m_nWritePos);
    free(m_pWriteBlock);
    m_pWriteBlock = pNew;
    m_nWriteSize = static_cast<unsigned>(nNewSize);
    return false;
}

bool XDRArchive::FillRead(unsigned nBytes) {
    if (m_nReadSize < static_cast<uint64_t>(nBytes) + 1) {
        const uint64_t nNewSize = static_cast<uint64_t>(nBytes) + 1;
        auto* pNew = static_cast<unsigned char*>(realloc(m_pReadBlock, nNewSize));
        if (pNew == nullptr) return false;
        m_pReadBlock = pNew;
        m_nReadSize = static_cast<unsigned>(nNewSize);
    }
    m_nReadPos = 0;
    // After a protocol error nothing more is taken from the channel: every
    // value reads as zeros so the reader completes and the pump can close.
    if (m_bProtocolError) {
        memset(m_pReadBlock, 0, nBytes);
        return true;
    }
    const bool bShort = m_nMessageRemaining >= 0 && static_cast<int64_t>(nBytes) > m_nMessageRemaining;
    const unsigned nCount = bShort ? static_cast<unsigned>(m_nMessageRemaining) : nBytes;
    if (nCount > 0) {
        if (m_pChannel == nullptr || !m_pChannel->Receive(m_pReadBlock, nCount)) return false;
        if (m_nMessageRemaining >= 0) m_nMessageRemaining -= nCount;
    }
    if (bShort) {
        m_bReadPastEnd = true;
        memset(m_pReadBlock + nCount, 0, nBytes - nCount);
    }
    return true;
}

void XDRArchive::WipeRead(uint64_t nBytes) {
    if (m_pReadBlock != nullptr && nBytes > 0) explicit_bzero(m_pReadBlock, std::min<uint64_t>(nBytes, m_nReadSize));
}

void XDRArchive::EncodeUInt32(uint32_t nValue) {
    PutBigEndian32(m_pWriteBlock + m_nWritePos, nValue);
    m_nWritePos += 4;
}

uint32_t XDRArchive::DecodeUInt32(unsigned nPos) const {
    return GetBigEndian32(m_pReadBlock + nPos);
}

bool XDRArchive::GrowScratch(CCharBuffer& buffer, uint64_t nBytes) {
    if (buffer.m_nCapacity >= nBytes) return true;
    const uint64_t nNew = (nBytes + CCharBuffer::GROWTH_STEP - 1) / CCharBuffer::GROWTH_STEP * CCharBuffer::GROWTH_STEP;
    void* p = realloc(buffer.m_pData, nNew);
    if (p == nullptr) return false;
    buffer.m_pData = static_cast<char*>(p);
    buffer.m_nCapacity = nNew;
    return true;
}

// ------------------------------------------------------------------ writes

bool XDRArchive::PutInt32(int nValue) {
    if (!ReserveWrite(4)) return false;
    EncodeUInt32(static_cast<uint32_t>(nValue));
    return true;
}

bool XDRArchive::PutLong(long nValue) { return PutInt32(static_cast<int>(static_cast<uint32_t>(nValue))); }

bool XDRArchive::PutFloat(float fValue) {
    if (!ReserveWrite(4)) return false;
    uint32_t n;
    memcpy(&n, &fValue, 4);
    EncodeUInt32(n);
    return true;
}

bool XDRArchive::PutDouble(double dValue) {
    if (!ReserveWrite(8)) return false;
    uint64_t n;
    memcpy(&n, &dValue, 8);
    EncodeUInt32(static_cast<uint32_t>(n >> 32));
    EncodeUInt32(static_cast<uint32_t>(n));
    return true;
}

bool XDRArchive::PutDirect(const void* pData, unsigned nLen, bool bCounted) {
    if (m_nWritePhase == 0) {
        if (bCounted) {
            if (!ReserveWrite(4)) return false;
            EncodeUInt32(nLen);
        }
        m_nWritePhase = 1;
        m_nWriteDone = 0;
    }
    // The bytes encoded before go ahead of the block, in the same call.
    while (m_nWriteDone < nLen) {
        unsigned nMoved = 0;
        const auto* pRest = static_cast<const unsigned char*>(pData) + m_nWriteDone;
        if (!m_pChannel->SendDirect(m_pWriteBlock, m_nWritePos, pRest, static_cast<unsigned>(nLen - m_nWriteDone),
                                    &nMoved))
            return false;
        m_nWritePos = 0;
        if (nMoved == 0) return false;
        m_nWriteDone += nMoved;
    }
    // The write block is empty now: the fill always fits.
    const unsigned nFill = static_cast<unsigned>(Padded(nLen) - nLen);
    memset(m_pWriteBlock + m_nWritePos, 0, nFill);
    m_nWritePos += nFill;
    m_nWritePhase = 0;
    return true;
}

bool XDRArchive::PutBytes(const void* pData, unsigned nLen) {
    if ((nLen >= DIRECT_WRITE_MIN || m_nWritePhase != 0) && m_pChannel != nullptr)
        return PutDirect(pData, nLen, true);
    const uint64_t nPadded = Padded(nLen);
    if (!ReserveWrite(4 + nPadded)) return false;
    EncodeUInt32(nLen);
    if (nLen > 0) memcpy(m_pWriteBlock + m_nWritePos, pData, nLen);
    memset(m_pWriteBlock + m_nWritePos + nLen, 0, nPadded - nLen);
    m_nWritePos += static_cast<unsigned>(nPadded);
    return true;
}

bool XDRArchive::PutFixedBytes(const void* pData, unsigned nLen) {
    if ((nLen >= DIRECT_WRITE_MIN || m_nWritePhase != 0) && m_pChannel != nullptr)
        return PutDirect(pData, nLen, false);
    const uint64_t nPadded = Padded(nLen);
    if (!ReserveWrite(nPadded)) return false;
    if (nLen > 0) memcpy(m_pWriteBlock + m_nWritePos, pData, nLen);
    memset(m_pWriteBlock + m_nWritePos + nLen, 0, nPadded - nLen);
    m_nWritePos += static_cast<unsigned>(nPadded);
    return true;
}

bool XDRArchive::PutWideChars(const void* pUnits, int nUnits) {
    return PutFixedBytes(pUnits, nUnits > 0 ? 2u * static_cast<unsigned>(nUnits) : 0u);
}

bool XDRArchive::WriteUnits(const char* pszText, unsigned nMaxUnits, unsigned* pUnits) {
    *pUnits = 0;
    if (pszText == nullptr) return true;
    if (m_bUnitsKept) {
        const size_t nLength = CountedLength(pszText);
        if (nMaxUnits == m_nKeptMaxUnits && nLength == m_sKeptText.size() &&
            memcmp(pszText, m_sKeptText.data(), nLength) == 0) {
            *pUnits = m_nKeptUnits;
            return true;
        }
        m_bUnitsKept = false;
    }
    const unsigned nRoom = std::min(nMaxUnits, MAX_COUNTED_UNITS);
    if (!GrowScratch(m_WriteScratch, 2u * static_cast<uint64_t>(nRoom))) return false;
    *pUnits = ConvertUnits(pszText, nMaxUnits, reinterpret_cast<unsigned char*>(m_WriteScratch.m_pData));
    return true;
}

void XDRArchive::KeepUnits(const char* pszText, unsigned nMaxUnits, unsigned nUnits) {
    // Still kept when WriteUnits found this text's units.
    if (pszText == nullptr || m_bUnitsKept) return;
    m_sKeptText.assign(pszText, CountedLength(pszText));
    m_nKeptMaxUnits = nMaxUnits;
    m_nKeptUnits = nUnits;
    m_bUnitsKept = true;
}

bool XDRArchive::PutUnits(const char* pszText, unsigned nMaxUnits, bool bCountBytes) {
    unsigned nUnits = 0;
    if (!WriteUnits(pszText, nMaxUnits, &nUnits)) return false;
    // Room first: a caller that comes back while the channel drains finds the
    // units converted at its first call.
    const unsigned nBytes = 2u * nUnits;
    const uint64_t nPadded = Padded(nBytes);
    if (!ReserveWrite(4 + nPadded)) {
        KeepUnits(pszText, nMaxUnits, nUnits);
        return false;
    }
    m_bUnitsKept = false;
    EncodeUInt32(bCountBytes ? nBytes : nUnits);
    if (nBytes > 0) memcpy(m_pWriteBlock + m_nWritePos, m_WriteScratch.m_pData, nBytes);
    memset(m_pWriteBlock + m_nWritePos + nBytes, 0, nPadded - nBytes);
    m_nWritePos += static_cast<unsigned>(nPadded);
    return true;
}

bool XDRArchive::PutString(const char* pszText, int nBufferSize) {
    return PutUnits(pszText, MaxFieldUnits(nBufferSize), false);
}

bool XDRArchive::PutStdString(const std::string& sText) { return PutUnits(sText.c_str(), MAX_STD_STRING_UNITS, true); }

// ------------------------------------------------------------------- sizes

int64_t XDRArchive::StringSize(const char* pszText, int nBufferSize) {
    return 4 + static_cast<int64_t>(Padded(2u * static_cast<uint64_t>(CountUnits(pszText, MaxFieldUnits(nBufferSize)))));
}

int64_t XDRArchive::StdStringSize(const std::string& sText) {
    return 4 + static_cast<int64_t>(Padded(2u * static_cast<uint64_t>(CountUnits(sText.c_str(), MAX_STD_STRING_UNITS))));
}

// ------------------------------------------------------------------- reads

bool XDRArchive::GetInt32(int* pValue) {
    if (!FillRead(4)) return false;
    *pValue = static_cast<int>(DecodeUInt32(0));
    return true;
}

bool XDRArchive::GetLong(long* pValue) {
    if (!FillRead(4)) return false;
    *pValue = static_cast<long>(static_cast<int32_t>(DecodeUInt32(0)));
    return true;
}

bool XDRArchive::GetFloat(float* pValue) {
    if (!FillRead(4)) return false;
    const uint32_t n = DecodeUInt32(0);
    memcpy(pValue, &n, 4);
    return true;
}

bool XDRArchive::GetDouble(double* pValue) {
    if (!FillRead(8)) return false;
    const uint64_t n = (uint64_t(DecodeUInt32(0)) << 32) | DecodeUInt32(4);
    memcpy(pValue, &n, 8);
    return true;
}

bool XDRArchive::GetFixedBytes(void* pData, int nLen) {
    if (nLen <= 0) return true;
    const uint64_t nPadded = Padded(static_cast<unsigned>(nLen));
    if (!FillRead(static_cast<unsigned>(nPadded))) return false;
    memcpy(pData, m_pReadBlock, static_cast<size_t>(nLen));
    WipeRead(nPadded);
    return true;
}

bool XDRArchive::GetWideChars(void* pUnits, int nUnits) {
    if (nUnits <= 0) return true;
    return GetFixedBytes(pUnits, 2 * nUnits);
}

bool XDRArchive::GetBytes(void* pData, int* pLength, unsigned nMax) {
    return GetCounted(CountedKind::Bytes, pData, nMax, pLength, nullptr);
}

bool XDRArchive::GetString(char* pDestination, int* pLength, int nMaxUnits) {
    return GetCounted(CountedKind::UnitString, pDestination, nMaxUnits > 0 ? static_cast<unsigned>(nMaxUnits) : 0u,
                      pLength, nullptr);
}

bool XDRArchive::GetStdString(std::string* pText, int* pLength) {
    return GetCounted(CountedKind::ByteString, nullptr, MAX_STD_STRING_BYTES, pLength, pText);
}

// The counted reads: phase 0 reads the count, phase 1 the kept bytes, phase 2
// skips what is not kept.  The kept and skipped bytes together are exactly the
// announced length raised to a multiple of 4.  nMaxKeep is in bytes for
// Bytes and ByteString and in units for UnitString.
bool XDRArchive::GetCounted(CountedKind eKind, void* pDestination, uint64_t nMaxKeep, int* pLength,
                            std::string* pText) {
    if (m_nPhase < 0 || m_nPhase > 3) {
        m_nPhase = 0;
        return true;
    }
    if (m_nPhase == 0) {
        if (!FillRead(4)) return false;
        const uint32_t nCount = DecodeUInt32(0);
        const uint64_t nUnitBytes = eKind == CountedKind::UnitString ? 2 : 1;
        const uint64_t nTotal = Padded(static_cast<uint64_t>(nCount) * nUnitBytes);
        // Within a body, a count (taken unsigned) that claims more than is
        // left of it reads past the end: the value reads as empty, the rest
        // of the body is skipped like an excess (nothing behind the body is
        // touched) and m_bReadPastEnd is set once it is.  Without a body
        // limit nothing bounds the count: a negative one is a protocol
        // error, and the value reads as empty.
        const bool bPastBody = !m_bProtocolError && m_nMessageRemaining >= 0 &&
                               nTotal > static_cast<uint64_t>(m_nMessageRemaining);
        if (!m_bProtocolError && m_nMessageRemaining < 0 && static_cast<int32_t>(nCount) < 0) m_bProtocolError = true;
        m_nAnnouncedCount = m_bProtocolError || bPastBody ? 0 : static_cast<int>(nCount);
        if (m_bProtocolError || bPastBody) {
            if (eKind == CountedKind::UnitString && pDestination != nullptr) static_cast<char*>(pDestination)[0] = 0;
            if (pText != nullptr) pText->clear();
            *pLength = 0;
            m_nCountedLength = 0;
            if (!bPastBody) return true;
            m_bCountPastEnd = true;
            m_nKeepLength = 0;
            m_nTotalLength = 0;
            m_nExcess = static_cast<uint64_t>(m_nMessageRemaining);
            m_nReadDone = 0;
            if (m_nExcess == 0) {
                m_bReadPastEnd = true;
                return true;
            }
            m_nPhase = 2;
            m_bSkipToBodyEnd = true;
        } else {
            const uint64_t nKeepUnits = std::min<uint64_t>(nCount, nMaxKeep);
            m_nKeepLength = nKeepUnits * nUnitBytes;
            m_nTotalLength = nTotal;
            m_nExcess = nTotal - m_nKeepLength;
            m_nReadDone = 0;
            const bool bInPlace =
                eKind == CountedKind::Bytes && m_nKeepLength >= DIRECT_READ_MIN && m_pChannel != nullptr;
            m_nPhase = bInPlace ? 3 : 1;
        }
    }
    if (m_nPhase == 3) {
        // The kept bytes arrive in place; the body bound was checked with
        // the count.
        auto* pOut = static_cast<unsigned char*>(pDestination);
        while (m_nReadDone < m_nKeepLength) {
            const unsigned nMoved =
                m_pChannel->ReceiveSome(pOut + m_nReadDone, static_cast<unsigned>(m_nKeepLength - m_nReadDone));
            if (nMoved == 0) return false;
            m_nReadDone += nMoved;
            if (m_nMessageRemaining >= 0) m_nMessageRemaining -= nMoved;
        }
        *pLength = static_cast<int>(m_nKeepLength);
        m_nCountedLength = *pLength;
        if (m_nExcess >= 4) {
            m_nPhase = 2;
        } else {
            // The fill (or nothing) comes like a value of its own.
            if (m_nExcess > 0 && !FillRead(static_cast<unsigned>(m_nExcess))) return false;
            m_nExcess = 0;
            m_nPhase = 0;
            return true;
        }
    }
    if (m_nPhase == 1) {
        // A value that is kept whole (or almost) is read with its fill in one
        // chunk; otherwise only the kept bytes, the rest is skipped below.
        const bool bAtOnce = m_nExcess < 4;
        const uint64_t nRead = bAtOnce ? m_nKeepLength + m_nExcess : m_nKeepLength;
        if (nRead > 0 && !FillRead(static_cast<unsigned>(nRead))) return false;
        const auto nKeep = static_cast<size_t>(m_nKeepLength);
        // A text shortened to its limit keeps no half of a surrogate pair.
        const uint64_t nAnnounced =
            static_cast<uint64_t>(m_nAnnouncedCount) * (eKind == CountedKind::UnitString ? 2u : 1u);
        const bool bCut = nKeep < nAnnounced;
        int nOut = 0;
        switch (eKind) {
        case CountedKind::Bytes:
            if (nKeep > 0) memcpy(pDestination, m_pReadBlock, nKeep);
            nOut = static_cast<int>(nKeep);
            break;
        case CountedKind::UnitString: {
            char* pDst = static_cast<char*>(pDestination);
            if (nKeep > 0) memcpy(pDst, m_pReadBlock, nKeep);
            pDst[nKeep] = 0;
            pDst[nKeep + 1] = 0;
            const int nUnits = static_cast<int>(nKeep / 2);
            unicode2str(pDst, bCut ? units_before_cut(pDst, nUnits, false) : nUnits, false);
            nOut = static_cast<int>(strlen(pDst));
            break;
        }
        case CountedKind::ByteString: {
            if (!GrowScratch(m_ReadScratch, nKeep + 2)) return false;
            if (nKeep > 0) memcpy(m_ReadScratch.m_pData, m_pReadBlock, nKeep);
            m_ReadScratch.m_pData[nKeep] = 0;
            m_ReadScratch.m_pData[nKeep + 1] = 0;
            pText->clear();
            const int nUnits = static_cast<int>(nKeep / 2);
            unicode2str(m_ReadScratch.m_pData, *pText,
                        bCut ? units_before_cut(m_ReadScratch.m_pData, nUnits, false) : nUnits, false);
            nOut = static_cast<int>(pText->size());
            explicit_bzero(m_ReadScratch.m_pData, nKeep + 2);
            break;
        }
        }
        WipeRead(nRead);
        *pLength = nOut;
        m_nCountedLength = nOut;
        if (bAtOnce) {
            m_nExcess = 0;
            m_nPhase = 0;
            return true;
        }
        m_nPhase = 2;
    }
    // Phase 2: one chunk of at most 1024 bytes per call.
    const uint64_t nChunk = std::min<uint64_t>(m_nExcess, SKIP_CHUNK);
    if (!FillRead(static_cast<unsigned>(nChunk))) return false;
    WipeRead(nChunk);
    m_nExcess -= nChunk;
    if (m_nExcess > 0) return false;
    m_nPhase = 0;
    *pLength = m_nCountedLength;
    if (m_bSkipToBodyEnd) {
        m_bSkipToBodyEnd = false;
        m_bReadPastEnd = true;
    }
    return true;
}
