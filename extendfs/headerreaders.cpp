#include "extendfs/headerreaders.h"

#include "extendfs/binaryfile.h"
#include "extendfs/storedheader.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"

namespace extendfs {

namespace {

constexpr int32_t kHeaderReadErrorType = 0x301;

void SetFailedUnlessSet(CApiError& error)
{
    if (error.m_nNumber == 0)
        SetKeyError(error, kHeaderReadErrorType, "QVERR_FAILED_GET_FILE_HEADER");
}

void SetShortRead(CApiError& error)
{
    SetKeyError(error, kHeaderReadErrorType, "QVERR_SHORT_FILE_HEADER_READ");
}

// The result of one read that should have delivered nCount bytes.
bool CheckOneRead(bool bRead, int64_t nDelivered, unsigned nCount, CApiError& error)
{
    if (!bRead) {
        SetFailedUnlessSet(error);
        return false;
    }
    if (nDelivered != static_cast<int64_t>(nCount)) {
        SetShortRead(error);
        return false;
    }
    return true;
}

bool ReadFromFd(int& fd, CDataHeader& header, int& nLayout, CApiError& error)
{
    const int nFd = fd;
    if (ReadFileHeader([nFd](unsigned char* p, unsigned n, CApiError& e) { return data_read_platform_fd(nFd, p, n, e); },
                       header, nLayout, error))
        return true;
    CApiError ignored;
    platformfs::FileClose(fd, ignored);
    fd = -1;
    return false;
}

}  // namespace

bool data_read_extfs_stream(QvDataReader& reader, unsigned char* pBuffer, unsigned nCount, CApiError& error)
{
    unsigned nDone = 0;
    while (nDone < nCount) {
        const int32_t nRead = reader.Read(pBuffer + nDone, static_cast<int32_t>(nCount - nDone), error);
        if (nRead < 0) {
            SetFailedUnlessSet(error);
            return false;
        }
        if (nRead == 0) {
            SetShortRead(error);
            return false;
        }
        nDone += static_cast<unsigned>(nRead);
    }
    return true;
}

bool data_read_platform_fd(int fd, unsigned char* pBuffer, unsigned nCount, CApiError& error)
{
    unsigned nRead = 0;
    const bool bRead = platformfs::FileRead(fd, pBuffer, nCount, nRead, error);
    return CheckOneRead(bRead, nRead, nCount, error);
}

bool data_read_bin_stream(CQvBinaryFileStream& stream, unsigned char* pBuffer, unsigned nCount, CApiError& error)
{
    const bool bRead = stream.Read(pBuffer, nCount, error);
    return CheckOneRead(bRead, stream.GetLastCount(), nCount, error);
}

bool data_read_enc_stream(CQvEncFileStream& stream, unsigned char* pBuffer, unsigned nCount, CApiError& error)
{
    const bool bRead = stream.Read(pBuffer, nCount, error);
    return CheckOneRead(bRead, stream.GetLastCount(), nCount, error);
}

bool ReadFileHeader(const HeaderReadFunction& pfnRead, CDataHeader& header, int& nLayout, CApiError& error)
{
    unsigned char buffer[kHeaderReadBuffer];
    unsigned nHeld = 0;
    unsigned nRequest = kDataHeaderShortest;
    for (;;) {
        if (!pfnRead(buffer + nHeld, nRequest, error)) {
            SetFailedUnlessSet(error);
            return false;
        }
        nHeld += nRequest;
        const int nResult = ParseDataHeader(header, buffer, nHeld, nLayout, error);
        if (nResult > 0)
            return true;
        if (nResult == 0) {
            SetFailedUnlessSet(error);
            return false;
        }
        const unsigned nTotal = nHeld + static_cast<unsigned>(-nResult);
        if (nTotal > kHeaderReadBuffer) {
            SetKeyError(error, kHeaderReadErrorType, "QVERR_INVALID_BUFFER_SIZE", nTotal);
            return false;
        }
        nRequest = nTotal - nHeld;
    }
}

bool ReadFileHeaderFromReader(QvDataReader& reader, CDataHeader& header, CApiError& error)
{
    int nLayout = 0;
    return ReadFileHeaderFromReaderEx(reader, header, nLayout, error);
}

bool ReadFileHeaderFromReaderEx(QvDataReader& reader, CDataHeader& header, int& nLayout, CApiError& error)
{
    return ReadFileHeader(
        [&reader](unsigned char* p, unsigned n, CApiError& e) { return data_read_extfs_stream(reader, p, n, e); },
        header, nLayout, error);
}

bool ReadFileHeaderFromFd(int& fd, CDataHeader& header, CApiError& error)
{
    int nLayout = 0;
    return ReadFromFd(fd, header, nLayout, error);
}

bool ReadFileHeaderFromFdEx(int& fd, CDataHeader& header, int& nLayout, CApiError& error)
{
    return ReadFromFd(fd, header, nLayout, error);
}

bool ReadFileHeaderFromBinStream(CQvBinaryFileStream& stream, CDataHeader& header, CApiError& error)
{
    int nLayout = 0;
    return ReadFileHeaderFromBinStreamEx(stream, header, nLayout, error);
}

bool ReadFileHeaderFromBinStreamEx(CQvBinaryFileStream& stream, CDataHeader& header, int& nLayout,
                                   CApiError& error)
{
    return ReadFileHeader(
        [&stream](unsigned char* p, unsigned n, CApiError& e) { return data_read_bin_stream(stream, p, n, e); },
        header, nLayout, error);
}

bool ReadFileHeaderFromEncStream(CQvEncFileStream& stream, CDataHeader& header, CApiError& error)
{
    int nLayout = 0;
    return ReadFileHeaderFromEncStreamEx(stream, header, nLayout, error);
}

bool ReadFileHeaderFromEncStreamEx(CQvEncFileStream& stream, CDataHeader& header, int& nLayout,
                                   CApiError& error)
{
    return ReadFileHeader(
        [&stream](unsigned char* p, unsigned n, CApiError& e) { return data_read_enc_stream(stream, p, n, e); },
        header, nLayout, error);
}

}  // namespace extendfs
