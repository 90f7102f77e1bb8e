// The migration dump's writer: blocks, index and digests.
#include "activity/migration/migdumpwriter.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "activity/migration/migbytes.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

CMigDumpWriter::CMigDumpWriter() : m_buffer(migdump::kBlockSize)
{
    Md5ContextStart(m_digest);
}

bool CMigDumpWriter::OpenDump(const std::string& sDirectory, int64_t nKind, int64_t nLanguage, CApiError& error)
{
    std::error_code ignored;
    std::filesystem::create_directories(sDirectory, ignored);
    m_sPath = sDirectory + migdump::kDumpFile;
    m_header = DumpHeader();
    m_header.m_nFlags = (nKind & 0xFFFF) | ((nLanguage & 0xFFFF) << 16);
    m_header.m_nVersion = migdump::kFormatVersion;
    m_header.m_nIndexOffset = static_cast<int64_t>(migdump::kHeaderSize);
    Md5ContextStart(m_digest);
    m_nLength = 0;
    m_block = DumpIndexEntry();
    m_block.m_nOffset = m_header.m_nIndexOffset;
    m_index.clear();
    unsigned char header[migdump::kHeaderSize];
    m_header.Write(header);
    if (!m_file.Open(m_sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error) ||
        !m_file.Write(header, static_cast<uint32_t>(sizeof header), error)) {
        CApiError closeError;
        m_file.Close(closeError);
        error.AddErrorText(m_sPath.c_str());
        return false;
    }
    return true;
}

bool CMigDumpWriter::WriteBuffer(CApiError& error)
{
    if (m_nLength == 0)
        return true;
    if (!m_file.Write(m_buffer.data(), static_cast<uint32_t>(m_nLength), error)) {
        error.AddErrorText(m_sPath.c_str());
        return false;
    }
    Md5ContextAdd(m_digest, m_buffer.data(), static_cast<uint32_t>(m_nLength));
    return true;
}

bool CMigDumpWriter::WriteBlock(CApiError& error)
{
    if (!WriteBuffer(error))
        return false;
    m_header.m_nBlockCount += 1;
    m_header.m_nIndexOffset += static_cast<int64_t>(m_nLength);
    m_block.m_nLength = static_cast<int64_t>(m_nLength);
    m_index.push_back(m_block);
    m_nLength = 0;
    return true;
}

unsigned char* CMigDumpWriter::BeginRecord(int64_t nType, size_t nSize, CApiError& error)
{
    if (nSize > migdump::kBlockSize) {
        SetKeyError(error, 0x301, "QVERR_MIG_RECORD_TOO_LARGE", static_cast<int64_t>(nSize),
                    static_cast<int64_t>(migdump::kBlockSize));
        error.AddErrorText(m_sPath.c_str());
        return nullptr;
    }
    if (m_block.m_nType != nType || m_nLength + nSize > migdump::kBlockSize) {
        if (m_nLength > 0 && !WriteBlock(error))
            return nullptr;
        m_block = DumpIndexEntry();
        m_block.m_nType = nType;
        m_block.m_nOffset = m_header.m_nIndexOffset;
    }
    unsigned char* pRecord = m_buffer.data() + m_nLength;
    if (nSize > 0) {
        std::memset(pRecord, 0, nSize);
        m_nLength += nSize;
        m_block.m_nCount += 1;
    }
    return pRecord;
}

bool CMigDumpWriter::CloseDump(CApiError& error)
{
    using namespace migdump;
    if (!m_file.IsOpen())
        return true;
    bool bOk = BeginRecord(0, 0, error) != nullptr;
    for (size_t i = 0; bOk && i < m_index.size(); ++i) {
        if (m_nLength + kIndexEntrySize > kBlockSize) {
            bOk = WriteBuffer(error);
            m_nLength = 0;
            if (!bOk)
                break;
        }
        unsigned char* p = m_buffer.data() + m_nLength;
        PutU32(p, m_index[i].m_nType);
        PutU32(p + 4, m_index[i].m_nCount);
        PutU64(p + 8, m_index[i].m_nOffset);
        PutU32(p + 16, m_index[i].m_nLength);
        m_nLength += kIndexEntrySize;
    }
    bOk = bOk && WriteBuffer(error);
    m_nLength = 0;
    if (bOk) {
        Md5ContextFinish(m_header.m_BodyDigest, m_digest);
        unsigned char header[kHeaderSize];
        m_header.Write(header);
        if (!m_file.Seek(0, 0, error) || !m_file.Write(header, static_cast<uint32_t>(sizeof header), error)) {
            error.AddErrorText(m_sPath.c_str());
            bOk = false;
        }
    }
    CApiError closeError;
    if (!m_file.Close(closeError) && bOk) {
        error = closeError;
        error.AddErrorText(m_sPath.c_str());
        bOk = false;
    }
    return bOk;
}
