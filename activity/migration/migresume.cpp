// The export's item list: creation, reopening with the tail cut, appending.
#include "activity/migration/migresume.h"

#include <cstring>

#include "activity/migration/migdumpwriter.h"
#include "ombrixapi/apierror.h"

CMigResumeFile::CMigResumeFile() : m_buffer(migdump::kBlockSize) {}

bool CMigResumeFile::Fail(CApiError& error)
{
    error.AddErrorText(m_sPath.c_str());
    return false;
}

bool CMigResumeFile::Create(const std::string& sPath, int64_t nKind, int64_t nAccountId, int64_t nClientId,
                            CApiError& error)
{
    m_sPath = sPath;
    m_nLength = 0;
    if (!m_file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error))
        return Fail(error);
    ExportItem head;
    head.m_nKind = nKind;
    head.m_nAccountId = nAccountId;
    head.m_nClientId = nClientId;
    unsigned char record[migdump::kItemRecordSize];
    WriteItemRecord(head, record);
    if (!m_file.Write(record, static_cast<uint32_t>(sizeof record), error))
        return Fail(error);
    return true;
}

bool CMigResumeFile::Reopen(const std::string& sPath, std::vector<ExportItem>& rRecords, CApiError& error)
{
    using migdump::kItemRecordSize;
    m_sPath = sPath;
    m_nLength = 0;
    rRecords.clear();
    if (!m_file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE, error) ||
        !m_file.Seek(0, 0, error))
        return Fail(error);
    // Whole records are decoded as they arrive; a partial one waits at the
    // front of the buffer for the rest.
    size_t nHeld = 0;
    int64_t nWhole = 0;
    for (;;) {
        if (!m_file.Read(m_buffer.data() + nHeld, static_cast<uint32_t>(m_buffer.size() - nHeld), error))
            return Fail(error);
        if (m_file.GetLastCount() <= 0)
            break;
        nHeld += static_cast<size_t>(m_file.GetLastCount());
        size_t nAt = 0;
        for (; nHeld - nAt >= kItemRecordSize; nAt += kItemRecordSize) {
            rRecords.emplace_back();
            ReadItemRecord(rRecords.back(), m_buffer.data() + nAt);
            ++nWhole;
        }
        std::memmove(m_buffer.data(), m_buffer.data() + nAt, nHeld - nAt);
        nHeld -= nAt;
    }
    if (!m_file.Seek(nWhole * static_cast<int64_t>(kItemRecordSize), 0, error))
        return Fail(error);
    if (nHeld > 0 && !m_file.Truncate(error))
        return Fail(error);
    return true;
}

bool CMigResumeFile::Append(const ExportItem& item, CApiError& error)
{
    if (m_nLength + migdump::kItemRecordSize > m_buffer.size() && !Flush(error))
        return false;
    WriteItemRecord(item, m_buffer.data() + m_nLength);
    m_nLength += migdump::kItemRecordSize;
    return true;
}

bool CMigResumeFile::Flush(CApiError& error)
{
    if (m_nLength == 0)
        return true;
    const bool bOk = m_file.Write(m_buffer.data(), static_cast<uint32_t>(m_nLength), error);
    m_nLength = 0;
    return bOk || Fail(error);
}

bool CMigResumeFile::Close(CApiError& error)
{
    if (!m_file.IsOpen())
        return true;
    bool bOk = Flush(error);
    CApiError closeError;
    if (!m_file.Close(closeError) && bOk) {
        error = closeError;
        bOk = Fail(error);
    }
    return bOk;
}
