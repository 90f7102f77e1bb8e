#include "util/files/qvvector.h"

#include <string>

#include "qvlocale/keyerror.h"
#include "platform/platformfs.h"
#include "system/streams/filestream.h"
#include "util/settings.h"
#include "util/config/fileserror.h"

struct CQvVectorSpillFile::Impl {
    CQvBinaryFileStream stream;
};

CQvVectorSpillFile::CQvVectorSpillFile() : m_pImpl(std::make_unique<Impl>()) {}

CQvVectorSpillFile::~CQvVectorSpillFile()
{
    Remove();
}

bool CQvVectorSpillFile::IsOpen() const
{
    return m_pImpl->stream.IsOpen();
}

bool CQvVectorSpillFile::Create(CApiError& err)
{
    const std::string sDir = Settings().GetTempDir();
    std::string sPath;
    int fd = -1;
    if (!platformfs::FileTemporary(sDir.c_str(), sPath, fd, err))
        return false;
    // FileTemporary opened the file for reading and writing; the stream
    // takes the descriptor over and closes it.
    m_pImpl->stream.Attach(fd, CQvBinaryFileStream::OPEN_READ | CQvBinaryFileStream::OPEN_WRITE, err);
    m_sPath = sPath;
    return true;
}

bool CQvVectorSpillFile::WritePage(uint64_t nPage, const void* pData, uint32_t nBytes, CApiError& err)
{
    if (!IsOpen() && !Create(err))
        return false;
    CQvBinaryFileStream& stream = m_pImpl->stream;
    return stream.Seek(static_cast<int64_t>(nPage * nBytes), 0, err) && stream.Write(pData, nBytes, err);
}

bool CQvVectorSpillFile::ReadPage(uint64_t nPage, void* pData, uint32_t nBytes, CApiError& err)
{
    if (!IsOpen()) {
        SetKeyError(err, kFilesErrorType, "QVERR_VECTOR_PAGE_MISSING", nPage);
        return false;
    }
    CQvBinaryFileStream& stream = m_pImpl->stream;
    if (!stream.Seek(static_cast<int64_t>(nPage * nBytes), 0, err))
        return false;
    // A single read may return less than asked for; only the end of the file
    // ends the loop early.  Every page was written whole, so anything short
    // of a full page means the file was cut or damaged.
    uint32_t nDone = 0;
    while (nDone < nBytes) {
        if (!stream.Read(static_cast<char*>(pData) + nDone, nBytes - nDone, err))
            return false;
        if (stream.GetLastCount() <= 0)
            break;
        nDone += static_cast<uint32_t>(stream.GetLastCount());
    }
    if (nDone < nBytes) {
        SetKeyError(err, kFilesErrorType, "QVERR_VECTOR_SHORT_READ", nPage, m_sPath, nDone, nBytes);
        return false;
    }
    return true;
}

void CQvVectorSpillFile::Remove()
{
    CApiError ignored;
    if (IsOpen())
        m_pImpl->stream.Close(ignored);
    if (!m_sPath.empty())
        platformfs::FileDelete(m_sPath.c_str(), ignored);
    m_sPath.clear();
}

namespace qvvector {

void SetIndexError(CApiError& err, uint64_t nIndex, uint64_t nSize)
{
    // The index as text: a number argument would show indexes above the
    // largest signed value as negative.
    SetKeyError(err, kFilesErrorType, "QVERR_VECTOR_INDEX_RANGE", std::to_string(nIndex), nSize);
}

void ThrowError(const CApiError& err)
{
    auto pException = std::make_unique<ApiException>();
    pException->setError(err.Category(), static_cast<long>(err.m_nNumber), nullptr);
    pException->setErrorText(err.m_sText.c_str());
    throw pException.release();
}

}  // namespace qvvector
