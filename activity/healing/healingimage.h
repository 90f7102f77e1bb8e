// The bytes of a small stored generation file held in memory, so that the
// file check reads each such file once: the loader reads it whole in one
// read, decodes its header, name and block index from memory and keeps the
// bytes with the generation for its block check, which then opens nothing.
// A file larger than kImageLimit, or one that does not read whole, is read
// from the file as its reads come (healingload.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extendfs/binaryfile.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

namespace healing {

// The largest generation file read whole.
constexpr int64_t kImageLimit = 256 * 1024;
// The most bytes one file check keeps in images; a generation beyond it is
// read from its file and its block check opens the file again.
constexpr int64_t kKeptImageBudget = 16 * 1024 * 1024;

// A reader over bytes that answers as an open ExtendBinaryFile over the
// same bytes does: a seek to a target outside [0, size] fails with
// "QVERR_INVALID_SEEK_OFFSET" (offset, whence) and leaves the position, a
// read of a negative length fails with "QVERR_INVALID_DATA_LEN", a read at
// the end gives 0.  The bytes stay the caller's and must outlive the
// reader.  One thread at a time.
class CImageReader : public QvDataReader {
public:
    CImageReader(const unsigned char* pBytes, int64_t nSize) : m_pBytes(pBytes), m_nSize(nSize < 0 ? 0 : nSize) {}

    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override
    {
        if (nLength < 0) {
            extendfs::SetExtError(error, "QVERR_INVALID_DATA_LEN");
            return -1;
        }
        const auto nCount = static_cast<int32_t>(std::min<int64_t>(nLength, m_nSize - m_nPosition));
        if (nCount > 0)
            std::memcpy(pBuffer, m_pBytes + m_nPosition, static_cast<size_t>(nCount));
        m_nPosition += nCount;
        return nCount;
    }
    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override
    {
        int64_t nTarget = nOffset;
        if (nWhence == 1)
            nTarget = m_nPosition + nOffset;
        else if (nWhence == 2)
            nTarget = m_nSize + nOffset;
        if (nWhence < 0 || nWhence > 2 || nTarget < 0 || nTarget > m_nSize) {
            extendfs::SetExtError(error, "QVERR_INVALID_SEEK_OFFSET", nOffset, static_cast<int32_t>(nWhence));
            return false;
        }
        m_nPosition = nTarget;
        return true;
    }
    int64_t GetSize() override { return m_nSize; }
    int64_t GetPosition() override { return m_nPosition; }

private:
    const unsigned char* m_pBytes;
    int64_t m_nSize;
    int64_t m_nPosition = 0;   // 0 <= position <= size
};

}  // namespace healing
