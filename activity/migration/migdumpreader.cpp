// The migration dump's reader: checked header and body, index, records.
#include "activity/migration/migdumpreader.h"

#include <algorithm>
#include <cstring>

#include "activity/migration/migbytes.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

const unsigned char* CMigRecordCursor::Take(size_t nSize)
{
    if (m_bOverrun || nSize > m_nLength - m_nPosition) {
        m_bOverrun = true;
        return nullptr;
    }
    const unsigned char* p = m_pData + m_nPosition;
    m_nPosition += nSize;
    return p;
}

int64_t CMigRecordCursor::S32()
{
    const unsigned char* p = Take(4);
    return p != nullptr ? migdump::GetS32(p) : 0;
}

int64_t CMigRecordCursor::S64()
{
    const unsigned char* p = Take(8);
    return p != nullptr ? migdump::GetS64(p) : 0;
}

double CMigRecordCursor::F64()
{
    const unsigned char* p = Take(8);
    return p != nullptr ? migdump::GetF64(p) : 0.0;
}

std::string CMigRecordCursor::Text()
{
    if (m_bOverrun)
        return std::string();
    const unsigned char* pStart = m_pData + m_nPosition;
    const void* pEnd = std::memchr(pStart, 0, m_nLength - m_nPosition);
    if (pEnd == nullptr) {
        m_bOverrun = true;
        return std::string();
    }
    const size_t nText = static_cast<size_t>(static_cast<const unsigned char*>(pEnd) - pStart);
    m_nPosition += nText + 1;
    return std::string(reinterpret_cast<const char*>(pStart), nText);
}

void CMigRecordCursor::Bytes(unsigned char* pOut, size_t nSize)
{
    const unsigned char* p = Take(nSize);
    if (p != nullptr)
        std::memcpy(pOut, p, nSize);
    else
        std::memset(pOut, 0, nSize);
}

void CMigRecordCursor::Skip(size_t nSize)
{
    Take(nSize);
}

bool CMigDumpReader::Fail(CApiError& error, const char* pszKey)
{
    SetKeyError(error, 0x301, pszKey);
    error.AddErrorText(m_sPath.c_str());
    return false;
}

bool CMigDumpReader::Open(const std::string& sPath, int64_t nKind, int64_t nLanguage, CApiError& error)
{
    using namespace migdump;
    m_sPath = sPath;
    m_index.clear();
    if (!ReadDumpHeader(sPath, nKind, m_header, error))
        return false;
    if (m_header.LanguageCode() != nLanguage)
        return Fail(error, "QVERR_EXTFS_INVALID_FILE_TYPE");
    if (!VerifyDumpBody(sPath, m_header, error))
        return false;
    if (!m_file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    if (m_header.m_nBlockCount < 1)
        return true;
    if (!m_file.Seek(m_header.m_nIndexOffset, 0, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    constexpr int64_t kChunkEntries = 3276;
    std::vector<unsigned char> chunk(kChunkEntries * kIndexEntrySize);
    for (int64_t nLeft = m_header.m_nBlockCount; nLeft > 0;) {
        const int64_t nEntries = std::min(nLeft, kChunkEntries);
        const uint32_t nBytes = static_cast<uint32_t>(nEntries * static_cast<int64_t>(kIndexEntrySize));
        if (!m_file.Read(chunk.data(), nBytes, error)) {
            error.AddErrorText(sPath.c_str());
            return false;
        }
        if (m_file.GetLastCount() != static_cast<int>(nBytes))
            return Fail(error, "QVERR_SHORT_FILE_HEADER_READ");
        for (int64_t i = 0; i < nEntries; ++i) {
            const unsigned char* p = chunk.data() + i * static_cast<int64_t>(kIndexEntrySize);
            DumpIndexEntry entry;
            entry.m_nType = GetS32(p);
            entry.m_nCount = GetS32(p + 4);
            entry.m_nOffset = GetS64(p + 8);
            entry.m_nLength = GetS32(p + 16);
            if (entry.m_nLength < 0 || entry.m_nLength > static_cast<int64_t>(kBlockSize))
                return Fail(error, "QVERR_MIG_BLOCK_TOO_LARGE");
            m_index.push_back(entry);
        }
        nLeft -= nEntries;
    }
    return true;
}

bool CMigDumpReader::ReadRecords(int64_t nType, const std::function<bool(CMigRecordCursor&, CApiError&)>& fnRecord,
                                 CApiError& error)
{
    m_buffer.resize(migdump::kBlockSize);
    for (const DumpIndexEntry& entry : m_index) {
        if (entry.m_nType != nType)
            continue;
        const uint32_t nLength = static_cast<uint32_t>(entry.m_nLength);
        if (!m_file.Seek(entry.m_nOffset, 0, error) || !m_file.Read(m_buffer.data(), nLength, error)) {
            error.AddErrorText(m_sPath.c_str());
            return false;
        }
        if (m_file.GetLastCount() != static_cast<int>(nLength))
            return Fail(error, "QVERR_SHORT_FILE_HEADER_READ");
        CMigRecordCursor cursor(m_buffer.data(), nLength);
        for (int64_t i = 0; i < entry.m_nCount; ++i) {
            if (!fnRecord(cursor, error))
                return false;
            if (cursor.Overrun())
                return Fail(error, "QVERR_MIG_RECORD_OUT_OF_BLOCK");
        }
    }
    return true;
}
