#include "system/stores/storedheaderreaders.h"

#include <limits>
#include <memory>
#include <new>

#include "extendfs/binaryfile.h"
#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "extendfs/readerref.h"
#include "platform/platformfs.h"
#include "system/stores/deltatail.h"
#include "system/stores/filestore.h"
#include "system/stores/storedrecordio.h"

namespace {

using storeditems::CReaderRefHold;
using storeditems::FailWithPath;

// A holder of count 1 over the opened stored file, or null with the file
// system's error.
QvDataReaderRef* OpenHolder(const std::string& sPath, CApiError& error, int64_t nLocationHint,
                            const extendfs::ScanModeInfo& scanMode, CApiErrorHolder* pHolder)
{
    extendfs::ExtendBinaryFile* pFile =
        storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error, nLocationHint, scanMode, pHolder);
    return pFile != nullptr ? QvDataReaderRef::Create(pFile) : nullptr;
}

// The reader of the holder, or null with "QVERR_FILE_ALREADY_CLOSED" for an
// empty holder.
QvDataReader* ReaderOf(QvDataReaderRef& ref, CApiError& error)
{
    QvDataReader* pReader = ref.Get();
    if (pReader == nullptr)
        extendfs::SetExtError(error, "QVERR_FILE_ALREADY_CLOSED");
    return pReader;
}

// The header at the reader's position, its userValue the reader's size.
bool ReadHeaderAt(QvDataReader& reader, extendfs::CDataHeader& header, int& nKind, CApiError& error)
{
    header.userValue = reader.GetSize();
    return extendfs::ReadFileHeaderFromReaderEx(reader, header, nKind, error);
}

void Report(CApiErrorHolder* pHolder, const CApiError& error)
{
    if (pHolder != nullptr)
        pHolder->AddError(error);
}

// Opens the stored file with the default scan mode and runs read over its
// holder; any failure, the open's included, gets the path appended.
template <class Read>
bool ReadByPath(const std::string& sPath, CApiError& error, int64_t nLocationHint, Read&& read)
{
    QvDataReaderRef* pRef = OpenHolder(sPath, error, nLocationHint, extendfs::g_DefaultScanModeInfo, nullptr);
    if (pRef == nullptr)
        return FailWithPath(error, sPath);
    CReaderRefHold hold(pRef);
    if (!read(*pRef))
        return FailWithPath(error, sPath);
    return true;
}

// The same for the readers that hand their error to a holder: an open
// failure goes to it as the file system gave it, a read failure with the
// path appended.
template <class Read>
bool ReadByPathForHolder(const std::string& sPath, int64_t nLocationHint, const extendfs::ScanModeInfo& scanMode,
                         CApiErrorHolder* pHolder, Read&& read)
{
    CApiError error;
    QvDataReaderRef* pRef = OpenHolder(sPath, error, nLocationHint, scanMode, pHolder);
    if (pRef == nullptr) {
        Report(pHolder, error);
        return false;
    }
    CReaderRefHold hold(pRef);
    if (!read(*pRef, error)) {
        FailWithPath(error, sPath);
        Report(pHolder, error);
        return false;
    }
    return true;
}

bool LoadHeader(const std::string& sPath, extendfs::CDataHeader& header, int& nKind, CApiError& error,
                int64_t nLocationHint, extendfs::CExtFSPath* pPathCache)
{
    extendfs::ScanModeInfo scanMode;
    scanMode.m_pPathCache = pPathCache;
    QvDataReaderRef* pRef = OpenHolder(sPath, error, nLocationHint, scanMode, nullptr);
    if (pRef == nullptr)
        return false;
    CReaderRefHold hold(pRef);
    QvDataReader* pReader = ReaderOf(*pRef, error);
    if (pReader == nullptr || !ReadHeaderAt(*pReader, header, nKind, error))
        return FailWithPath(error, sPath);
    return true;
}

}  // namespace

bool ReadFileHeaderByPath(const std::string& sPath, extendfs::CDataHeader& header, int64_t nLocationHint,
                          const extendfs::ScanModeInfo& scanMode, CApiErrorHolder* pHolder)
{
    return ReadByPathForHolder(sPath, nLocationHint, scanMode, pHolder, [&](QvDataReaderRef& ref, CApiError& error) {
        return ReadFileHeaderFromSharedReader(ref, header, error);
    });
}

bool ReadStoredFileSizes(const std::string& sPath, int64_t& nStoredSize, int64_t& nSecondSize)
{
    nStoredSize = 0;
    nSecondSize = 0;
    extendfs::CDataHeader header;
    if (!ReadFileHeaderByPath(sPath, header, 0, extendfs::g_DefaultScanModeInfo, nullptr))
        return false;
    nStoredSize = header.userValue;
    nSecondSize = static_cast<int64_t>(header.streamSize);
    return true;
}

bool LoadFileHeaderByPath(const std::string& sPath, extendfs::CDataHeader& header, CApiError& error,
                          int64_t nLocationHint, extendfs::CExtFSPath* pPathCache)
{
    int nKind = 0;
    return LoadHeader(sPath, header, nKind, error, nLocationHint, pPathCache);
}

bool LoadFileHeaderAndKindByPath(const std::string& sPath, extendfs::CDataHeader& header, int& nKind,
                                 CApiError& error, int64_t nLocationHint, extendfs::CExtFSPath* pPathCache)
{
    return LoadHeader(sPath, header, nKind, error, nLocationHint, pPathCache);
}

bool ReadGenerationHeader(CFileStore* pStore, const std::string& sPath, int64_t nFileId, int64_t nGeneration,
                          extendfs::CDataHeader& header, CApiError& error)
{
    const auto fits = [](int64_t nId) { return nId >= 1 && nId <= std::numeric_limits<int32_t>::max(); };
    if (pStore == nullptr || !fits(nFileId) || !fits(nGeneration) || !pStore->IsOpen() ||
        !pStore->HasEntry(nFileId, nGeneration))
        return LoadFileHeaderByPath(sPath, header, error, 0, nullptr);
    std::unique_ptr<QvBufferReader> pEntry =
        pStore->OpenEntry(nFileId, nGeneration, error);
    int nKind = 0;
    if (!pEntry || !ReadHeaderAt(*pEntry, header, nKind, error))
        return FailWithPath(error, sPath);
    return true;
}

bool ReadFileHeaderFromSharedReader(QvDataReaderRef& ref, extendfs::CDataHeader& header, CApiError& error)
{
    CReaderRefHold hold(ref.AddRef());
    QvDataReader* pReader = ReaderOf(ref, error);
    int nKind = 0;
    return pReader != nullptr && ReadHeaderAt(*pReader, header, nKind, error);
}

bool ReadFileHeaderAndName(QvDataReaderRef& ref, extendfs::CDataHeader& header, std::string& sName,
                           CApiError& error)
{
    CReaderRefHold hold(ref.AddRef());
    QvDataReader* pReader = ReaderOf(ref, error);
    int nKind = 0;
    return pReader != nullptr && ReadHeaderAt(*pReader, header, nKind, error) &&
           storeditems::ReadNameRecord(*pReader, header, sName, error, false);
}

bool ReadFileHeaderAndNameByPath(const std::string& sPath, extendfs::CDataHeader& header, std::string& sName,
                                 CApiError& error, int64_t nLocationHint)
{
    return ReadByPath(sPath, error, nLocationHint, [&](QvDataReaderRef& ref) {
        return ReadFileHeaderAndName(ref, header, sName, error);
    });
}

bool ReadFileNameByPath(const std::string& sPath, std::string& sName)
{
    CApiError ignored;
    extendfs::CDataHeader header;
    return ReadFileHeaderAndNameByPath(sPath, header, sName, ignored, 0);
}

bool ReadStoredFileName(const std::string& sPlatformPath, extendfs::CDataHeader& header, std::string& sName,
                        CApiError& error, std::vector<unsigned char>* pAcl)
{
    int fd = -1;
    if (!platformfs::FileOpen(sPlatformPath.c_str(), platformfs::FileModeRead, fd, error))
        return false;
    // The header reader closes the descriptor itself when it fails (fd -1).
    auto fail = [&]() {
        if (fd >= 0) {
            CApiError ignored;
            platformfs::FileClose(fd, ignored);
        }
        return FailWithPath(error, sPlatformPath);
    };
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(fd, st, error))
        return fail();
    header.userValue = st.size;
    if (!extendfs::ReadFileHeaderFromFd(fd, header, error))
        return fail();
    const storeditems::ReadFunction read = [&fd](void* p, uint32_t n, CApiError& err) -> int64_t {
        unsigned nGot = 0;
        return platformfs::FileRead(fd, p, n, nGot, err) ? static_cast<int64_t>(nGot) : -1;
    };
    if (!storeditems::ReadNameRecord(read, header, sName, error, false))
        return fail();
    if (pAcl != nullptr) {
        try {
            pAcl->resize(header.aclLength);
        } catch (const std::bad_alloc&) {
            extendfs::SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(header.aclLength));
            return fail();
        }
        if (storeditems::ReadAll(read, pAcl->data(), static_cast<int64_t>(header.aclLength), error) !=
            static_cast<int64_t>(header.aclLength)) {
            extendfs::SetExtError(error, "QVERR_SHORT_ACL_READ");
            return fail();
        }
    }
    CApiError ignored;
    platformfs::FileClose(fd, ignored);
    return true;
}

// ---- delta header ------------------------------------------------------------

namespace {

// The delta header of a delta or master generation; nothing for others.
bool DeltaIfCoded(QvDataReader& reader, const extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                  CApiError& error)
{
    if ((header.fileFlags & extendfs::kFileFlagsDelta) == 0)
        return true;
    int64_t nFromEnd = 0;
    return storeditems::ReadDeltaTail(reader, header, delta, nFromEnd, error, false);
}

}  // namespace

bool ReadDeltaInfoHeader(QvDataReaderRef& ref, extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                         CApiError& error)
{
    CReaderRefHold hold(ref.AddRef());
    QvDataReader* pReader = ReaderOf(ref, error);
    int nKind = 0;
    return pReader != nullptr && ReadHeaderAt(*pReader, header, nKind, error) &&
           DeltaIfCoded(*pReader, header, delta, error);
}

bool ReadFileHeaderNameAndDelta(QvDataReaderRef& ref, extendfs::CDataHeader& header,
                                extendfs::CDeltaHeader& delta, std::string& sName, CApiError& error)
{
    CReaderRefHold hold(ref.AddRef());
    QvDataReader* pReader = ReaderOf(ref, error);
    int nKind = 0;
    return pReader != nullptr && ReadHeaderAt(*pReader, header, nKind, error) &&
           storeditems::ReadNameRecord(*pReader, header, sName, error, false) &&
           DeltaIfCoded(*pReader, header, delta, error);
}

bool ReadDeltaHeaderByPath(const std::string& sPath, extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                           CApiError& error, int64_t nLocationHint)
{
    return ReadByPath(sPath, error, nLocationHint, [&](QvDataReaderRef& ref) {
        return ReadDeltaInfoHeader(ref, header, delta, error);
    });
}

bool ReadFileHeaderNameAndDeltaByPath(const std::string& sPath, extendfs::CDataHeader& header,
                                      extendfs::CDeltaHeader& delta, std::string& sName, CApiError& error,
                                      int64_t nLocationHint)
{
    return ReadByPath(sPath, error, nLocationHint, [&](QvDataReaderRef& ref) {
        return ReadFileHeaderNameAndDelta(ref, header, delta, sName, error);
    });
}

bool ReadDeltaHeaderForHolder(const std::string& sPath, extendfs::CDataHeader& header,
                              extendfs::CDeltaHeader& delta, int64_t nLocationHint,
                              const extendfs::ScanModeInfo& scanMode, CApiErrorHolder* pHolder)
{
    return ReadByPathForHolder(sPath, nLocationHint, scanMode, pHolder, [&](QvDataReaderRef& ref, CApiError& error) {
        return ReadDeltaInfoHeader(ref, header, delta, error);
    });
}
