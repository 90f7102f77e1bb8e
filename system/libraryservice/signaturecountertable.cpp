/*
 * Keeps small saturating counters packed in a bit array and finds a signature's counter through
 * its last bytes. Init or Resize turns the wanted largest count into a width, fits the index bits
 * to the size limit and provides the array; adding and counting then go through IndexOf and
 * ReadCounter. These helpers, WriteCounter and Allocate expect the mutex to be held already, since
 * it is not recursive. Bits, width and array length have to change together, because a counter's
 * position follows from them.
 */
#include "system/libraryservice/signaturecountertable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int kSignatureTableLogWarning = 1;

}  // namespace

CSignatureCounterTable::CSignatureCounterTable(int nBits, int nLargest)
{
    Init(nBits, nLargest);
}

int CSignatureCounterTable::WidthFor(int nLargest)
{
    int nWidth = 0;
    // Counts significant bits: 3 goes 3, 1, 0 and needs 2; 4 goes 4, 2, 1, 0 and needs 3.
    for (uint32_t n = nLargest > 0 ? static_cast<uint32_t>(nLargest) : 0; n != 0; n >>= 1)
        ++nWidth;
    return nWidth;
}

int CSignatureCounterTable::IndexBitsFor(int nBits, int nWidth)
{
    int nTaken = nBits < 0 ? 0 : (nBits > kMaxIndexBits ? kMaxIndexBits : nBits);
    // Width 31 with 28 bits asked for ends at 26, where 31 * 2^26 = 2080374784 is the first size
    // below 2^31.
    while (nTaken > 0 && (static_cast<uint64_t>(nWidth) << nTaken) >= kMaxArrayBits)
        --nTaken;
    return nTaken;
}

uint64_t CSignatureCounterTable::LengthFor(int nBits, int nWidth)
{
    // The extra byte covers the remainder the division drops: width 3 with 1 index bit needs 6
    // bits, and 6 / 8 + 1 gives 1 byte.
    return (static_cast<uint64_t>(nWidth) << nBits) / 8 + 1;
}

int CSignatureCounterTable::ConfiguredIndexBits(const char* pszValue)
{
    if (pszValue == nullptr)
        return kDefaultIndexBits;
    // strtol sets errno on overflow but does not clear it on success, so an older error would make
    // a good number look bad.
    errno = 0;
    char* pEnd = nullptr;
    const long nValue = std::strtol(pszValue, &pEnd, 10);
    while (pEnd != nullptr && (*pEnd == ' ' || *pEnd == '\t'))
        ++pEnd;
    const bool bNumber = pEnd != pszValue && pEnd != nullptr && *pEnd == '\0' && errno == 0;
    // A value out of range is replaced, not clamped: 29 gives 25, not 28. Trailing blanks are
    // accepted, so "12 " gives 12, but "12x" gives 25.
    if (bNumber && nValue >= kMinConfiguredBits && nValue <= kMaxIndexBits)
        return static_cast<int>(nValue);
    CApiError warning;
    SetKeyError(warning, 0x201, "QVMSG_SIGNATURE_CACHE_BITS_REPLACED", pszValue,
                static_cast<int64_t>(kMinConfiguredBits), static_cast<int64_t>(kMaxIndexBits),
                static_cast<int64_t>(kDefaultIndexBits));
    g_PlatformLogger.LogMessage(warning.m_sText.c_str(), static_cast<long>(warning.m_nNumber), kSignatureTableLogWarning);
    return kDefaultIndexBits;
}

bool CSignatureCounterTable::Allocate(uint64_t nLength)
{
    const uint64_t nCapacity = (nLength + GROWTH_STEP - 1) / GROWTH_STEP * GROWTH_STEP;
    void* pBlock = std::calloc(1, nCapacity);
    if (pBlock == nullptr)
        return false;
    // Freed only once the new block exists, which lets Resize carry on with the old one after a
    // failure.
    std::free(m_pData);
    m_pData = static_cast<char*>(pBlock);
    m_nCapacity = nCapacity;
    m_nRequestedSize = nLength;
    m_nUsedLength = static_cast<uint32_t>(nLength);
    return true;
}

bool CSignatureCounterTable::Init(int nBits, int nLargest)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int nWidth = WidthFor(nLargest);
    const int nTaken = IndexBitsFor(nBits, nWidth);
    if (!Allocate(LengthFor(nTaken, nWidth))) {
        std::free(m_pData);
        m_pData = nullptr;
        m_nCapacity = m_nRequestedSize = 0;
        m_nUsedLength = 0;
        m_nBits = m_nWidth = 0;
        return false;
    }
    m_nBits = nTaken;
    m_nWidth = nWidth;
    return true;
}

bool CSignatureCounterTable::Resize(int nBits, int nLargest)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int nWidth = WidthFor(nLargest);
    const int nTaken = IndexBitsFor(nBits, nWidth);
    const uint64_t nLength = LengthFor(nTaken, nWidth);
    bool bDone = true;
    // The capacity stays as it is when the table shrinks, so a later growth within it needs no
    // allocation.
    if (m_pData != nullptr && nLength <= m_nCapacity) {
        m_nRequestedSize = nLength;
        m_nUsedLength = static_cast<uint32_t>(nLength);
    } else {
        bDone = Allocate(nLength);
    }
    if (bDone) {
        m_nBits = nTaken;
        m_nWidth = nWidth;
    }
    // A kept block still holds counts laid out for the former width. After a failed growth the
    // used length is the old one, so the old block is cleared.
    if (m_pData != nullptr)
        std::memset(m_pData, 0, m_nUsedLength);
    return bDone;
}

void CSignatureCounterTable::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pData != nullptr)
        std::memset(m_pData, 0, m_nUsedLength);
}

uint32_t CSignatureCounterTable::IndexOf(const unsigned char* pBytes, int nEnd) const
{
    uint32_t nKey = 0;
    if (pBytes != nullptr) {
        for (int i = nEnd >= 4 ? nEnd - 4 : 0; i < nEnd; ++i)
            nKey = (nKey << 8) | pBytes[i];
    }
    // A shift by 32 would be undefined, hence the separate case. With 25 bits, last bytes 13 34 56
    // 78 (hex) give index 0x1345678.
    const uint32_t nMask = m_nBits >= 32 ? ~uint32_t{0} : (uint32_t{1} << m_nBits) - 1;
    return nKey & nMask;
}

uint32_t CSignatureCounterTable::GetIndex(const unsigned char* pBytes, int nEnd) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return IndexOf(pBytes, nEnd);
}

uint32_t CSignatureCounterTable::ReadCounter(uint32_t nIndex) const
{
    if (m_pData == nullptr)
        return 0;
    const auto* pArray = reinterpret_cast<const unsigned char*>(m_pData);
    // Counter 5 of width 2 starts at bit 10, which is bit 2 of byte 1; a value of 2 sets that bit
    // and leaves bit 3 clear.
    uint64_t nBit = static_cast<uint64_t>(nIndex) * static_cast<uint64_t>(m_nWidth);
    uint32_t nValue = 0;
    for (int i = 0; i < m_nWidth; ++i, ++nBit)
        nValue = (nValue << 1) | ((pArray[nBit / 8] >> (nBit % 8)) & 1u);
    return nValue;
}

void CSignatureCounterTable::WriteCounter(uint32_t nIndex, uint32_t nValue)
{
    if (m_pData == nullptr || m_nWidth == 0)
        return;
    auto* pArray = reinterpret_cast<unsigned char*>(m_pData);
    // From the counter's last (least significant) bit back to its first.
    uint64_t nBit = (static_cast<uint64_t>(nIndex) + 1) * static_cast<uint64_t>(m_nWidth) - 1;
    for (int i = 0; i < m_nWidth; ++i, --nBit, nValue >>= 1) {
        const auto nMask = static_cast<unsigned char>(1u << (nBit % 8));
        if ((nValue & 1u) != 0)
            pArray[nBit / 8] |= nMask;
        else
            pArray[nBit / 8] &= static_cast<unsigned char>(~nMask);
    }
}

void CSignatureCounterTable::AddToCounterTable(const unsigned char* pBytes, int nEnd, int nAmount)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint32_t nIndex = IndexOf(pBytes, nEnd);
    const int64_t nLargest = (int64_t{1} << m_nWidth) - 1;
    const int64_t nValue = ReadCounter(nIndex);
    // An empty table leaves here too: width 0 makes the largest value 0, equal to the 0 read.
    if (nValue == nLargest)
        return;
    // Summed in 64 bits so that it cannot overflow before the limits apply. At width 2, 2 + 5 is
    // stored as 3 and 1 - 4 as 0.
    int64_t nSum = nValue + nAmount;
    if (nSum > nLargest)
        nSum = nLargest;
    else if (nSum < 0)
        nSum = 0;
    WriteCounter(nIndex, static_cast<uint32_t>(nSum));
}

int CSignatureCounterTable::GetCount(const unsigned char* pBytes, int nEnd) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A counter has at most 31 bits, so its value fits an int.
    return static_cast<int>(ReadCounter(IndexOf(pBytes, nEnd)));
}

int CSignatureCounterTable::GetIndexBits() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nBits;
}

int CSignatureCounterTable::GetWidth() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nWidth;
}
