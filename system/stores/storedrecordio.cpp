#include "system/stores/storedrecordio.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "util/unicodeconv.h"

namespace storeditems {

size_t NameBufferSize(size_t nBytes)
{
    return (nBytes + 1023) / 1024 * 1024 + 1024;
}

extendfs::ExtendBinaryFile* OpenStoredFile(const std::string& sPath, int nFlags, CApiError& error,
                                           int64_t nLocationHint, const extendfs::ScanModeInfo& scanMode,
                                           CApiErrorHolder* pHolder)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::CStorageLocation* pStart = nullptr;
    if (nLocationHint != 0) {
        CApiError ignored;
        pStart = pFS->FindLocation(nLocationHint, ignored);
    }
    const long nGroup = static_cast<long>(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath(sPath.c_str())));
    return pFS->OpenFile(sPath.c_str(), nFlags, error, pStart, scanMode, pHolder, nGroup, false);
}

int64_t ReadAll(const ReadFunction& read, void* pBuffer, int64_t nCount, CApiError& error)
{
    auto* p = static_cast<unsigned char*>(pBuffer);
    int64_t nDone = 0;
    while (nDone < nCount) {
        const auto nAsk = static_cast<uint32_t>(std::min<int64_t>(nCount - nDone, INT32_MAX));
        const int64_t nGot = read(p + nDone, nAsk, error);
        if (nGot < 0)
            return -1;
        if (nGot == 0)
            break;
        nDone += nGot;
    }
    return nDone;
}

int64_t ReadAll(QvDataReader& reader, void* pBuffer, int64_t nCount, CApiError& error)
{
    return ReadAll(
        [&reader](void* p, uint32_t n, CApiError& err) -> int64_t {
            return reader.Read(p, static_cast<int32_t>(n), err);
        },
        pBuffer, nCount, error);
}

bool ReadNameRecord(const ReadFunction& read, const extendfs::CDataHeader& header, std::string& sName,
                    CApiError& error, bool bKeepOwnError)
{
    const size_t nBytes = header.nameIsUnicode ? 2u * header.nameLength : header.nameLength;
    std::vector<char> buffer;
    try {
        buffer.resize(NameBufferSize(nBytes));
    } catch (const std::bad_alloc&) {
        extendfs::SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nBytes + 1024));
        return false;
    }
    const int64_t nRead = ReadAll(read, buffer.data(), static_cast<int64_t>(nBytes), error);
    if (nRead != static_cast<int64_t>(nBytes)) {
        if (!(bKeepOwnError && nRead < 0 && error.m_nNumber != 0))
            extendfs::SetExtError(error, "QVERR_SHORT_FILE_NAME_READ");
        return false;
    }
    buffer[nBytes] = '\0';
    buffer[nBytes + 1] = '\0';
    if (header.nameIsUnicode) {
        // Into a string of its own: converting in place needs 3 bytes per
        // code unit plus one, one more than the buffer of a 1024-unit name
        // holds.
        std::string sText;
        unicode2str(buffer.data(), sText, static_cast<int>(header.nameLength), true);
        sName = sText;
    } else {
        sName = buffer.data();
    }
    return true;
}

bool ReadNameRecord(QvDataReader& reader, const extendfs::CDataHeader& header, std::string& sName,
                    CApiError& error, bool bKeepOwnError)
{
    return ReadNameRecord(
        [&reader](void* p, uint32_t n, CApiError& err) -> int64_t {
            return reader.Read(p, static_cast<int32_t>(n), err);
        },
        header, sName, error, bKeepOwnError);
}

bool FailWithPath(CApiError& error, const std::string& sPath)
{
    extendfs::AddPathText(error, sPath.c_str());
    return false;
}

CReaderRefHold::~CReaderRefHold()
{
    if (m_pRef != nullptr)
        m_pRef->Release();
}

}  // namespace storeditems
