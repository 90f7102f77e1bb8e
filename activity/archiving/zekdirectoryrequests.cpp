#include "activity/archiving/zekdirectoryrequests.h"

#include "activity/archiving/zekdirectoryannouncer.h"

#include <algorithm>
#include <utility>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "util/unicodeconv.h"

namespace zekdirrequests {
namespace {

constexpr int32_t kErrorType = 0x301;
constexpr int kOpenForReading = 12;
// Longest stored name in bytes (1,024 UTF-16 characters).
constexpr uint32_t kLongestName = 2048;

// Exactly nCount bytes at nOffset; false with pszShortKey when fewer come.
bool ReadAt(QvDataReader& reader, int64_t nOffset, unsigned char* pOut, int32_t nCount, const char* pszShortKey,
            CApiError& error)
{
    if (nOffset < 0 || !reader.Seek(nOffset, 0, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, pszShortKey);
        return false;
    }
    int32_t nDone = 0;
    while (nDone < nCount) {
        const int32_t n = reader.Read(pOut + nDone, nCount - nDone, error);
        if (n < 0)
            return false;
        if (n == 0) {
            SetKeyError(error, kErrorType, pszShortKey);
            return false;
        }
        nDone += n;
    }
    return true;
}

// The base of a delta from its delta header at the end of the file.
bool ReadDeltaBase(QvDataReader& reader, const extendfs::CDataHeader& header, int64_t& nBase, CApiError& error)
{
    const int nKind = header.deltaHeaderKind;
    const int32_t nSizeField = nKind == 2 ? 8 : 4;
    const int64_t nFileSize = reader.GetSize();
    const int64_t nSizeAt =
        nFileSize - nSizeField - ((header.fileFlags & extendfs::kFileFlagSigned) != 0 ? 16 : 0);
    unsigned char sizeBytes[8] = {};
    if (!ReadAt(reader, nSizeAt, sizeBytes, nSizeField, "QVERR_SHORT_DELTA_BLOCK_SIZE", error))
        return false;
    int64_t nInfoSize = 0;
    for (int i = nSizeField - 1; i >= 0; --i)
        nInfoSize = (nInfoSize << 8) | sizeBytes[i];
    if (nSizeField == 4)
        nInfoSize = static_cast<int32_t>(static_cast<uint32_t>(nInfoSize));
    if (nInfoSize < 0 || nInfoSize > nFileSize) {
        SetKeyError(error, kErrorType, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE", nInfoSize);
        return false;
    }
    unsigned char deltaBytes[64] = {};
    const unsigned nLength = extendfs::DeltaHeaderSize(nKind);
    if (!ReadAt(reader, nSizeAt - nInfoSize, deltaBytes, static_cast<int32_t>(nLength), "QVERR_SHORT_DELTA_HEADER",
                error))
        return false;
    extendfs::CDeltaHeader delta;
    extendfs::InitDeltaHeader(delta);
    if (extendfs::DecodeDeltaHeader(delta, deltaBytes, nLength, nKind, error) <= 0) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "RODOZIRIZ_INVALID_DELTA_HEADER");
        return false;
    }
    nBase = delta.previousId;
    return true;
}

// The name behind the header (UTF-8).
bool ReadName(QvDataReader& reader, const extendfs::CDataHeader& header, std::string& sName, CApiError& error)
{
    const uint32_t nBytes = header.nameLength * (header.nameIsUnicode ? 2u : 1u);
    if (nBytes > kLongestName) {
        SetKeyError(error, kErrorType, "QVERR_SHORT_FILE_NAME_READ");
        return false;
    }
    std::vector<char> name(nBytes);
    uint32_t nDone = 0;
    while (nDone < nBytes) {
        const int32_t n = reader.Read(name.data() + nDone, static_cast<int32_t>(nBytes - nDone), error);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        nDone += static_cast<uint32_t>(n);
    }
    if (nDone < nBytes) {
        SetKeyError(error, kErrorType, "QVERR_SHORT_FILE_NAME_READ");
        return false;
    }
    sName.clear();
    if (header.nameIsUnicode)
        unicode2str(name.data(), sName, static_cast<int>(header.nameLength), true);
    else
        sName.assign(name.data(), name.size());
    return true;
}

}  // namespace
}  // namespace zekdirrequests

EZekHeaderRead ReadGenerationHeaders(CBasicPathManager& pathManager, CFileStore* pStore, const StoredFileKey& key,
                                     const std::vector<int64_t>& generations, int64_t nOptions, std::string& sName,
                                     ZekGenerationTable& table, CApiError& error)
{
    table.clear();
    bool bNamed = false;
    for (const int64_t nListed : generations) {
        int64_t nGeneration = nListed;
        while (nGeneration != 0) {
            if (table.find(nGeneration) != table.end()) {
                if (nGeneration == nListed)
                    table[nGeneration].bRequested = true;
                break;
            }
            std::string sPath;
            pathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                   key.nDirectoryId, key.nFileId, nGeneration);
            std::unique_ptr<QvBufferReader> pEntry;
            if (pStore != nullptr) {
                CApiError storeError;
                pEntry = pStore->OpenEntry(key.nFileId, nGeneration, storeError);
            }
            extendfs::ExtendBinaryFile* pFile = nullptr;
            if (!pEntry) {
                CApiError openError;
                pFile = pathManager.GetExtendFS()->OpenFile(sPath.c_str(), zekdirrequests::kOpenForReading,
                                                            openError);
                if (pFile == nullptr) {
                    if ((nOptions & kZekOptionSkipMissing) != 0)
                        return EZekHeaderRead::kMissing;
                    error = openError;
                    error.AddErrorText(sPath.c_str());
                    return EZekHeaderRead::kFailed;
                }
            }
            QvDataReader& reader = pEntry ? static_cast<QvDataReader&>(*pEntry) : *pFile;
            extendfs::CDataHeader header;
            extendfs::InitDataHeader(header);
            bool bOk = extendfs::ReadFileHeaderFromReader(reader, header, error);
            if (bOk && !bNamed) {
                bOk = zekdirrequests::ReadName(reader, header, sName, error);
                bNamed = bOk;
            }
            GenerationInfo info;
            if (bOk) {
                info.nBackupTime = header.backupTime;
                info.nFirstSize = static_cast<int64_t>(header.fileSize);
                info.nSecondSize = static_cast<int64_t>(header.streamSize);
                const uint64_t nDeltaBits = header.fileFlags & extendfs::kFileFlagsDelta;
                if (nDeltaBits == 0) {
                    if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
                        info.nKind = kZekStreamLibraryLink;
                        info.nLibraryId = header.libraryLinkId;
                    } else {
                        info.nKind = kZekStreamRegular;
                    }
                } else {
                    info.nKind = kZekStreamDelta;
                    if ((nDeltaBits & extendfs::kFileFlagMasterDelta) == 0)
                        bOk = zekdirrequests::ReadDeltaBase(reader, header, info.nBaseGeneration, error);
                }
            }
            if (pFile != nullptr)
                pFile->Release();
            if (!bOk) {
                error.AddErrorText(sPath.c_str());
                return EZekHeaderRead::kFailed;
            }
            info.bRequested = std::find(generations.begin(), generations.end(), nGeneration) != generations.end();
            table[nGeneration] = info;
            nGeneration = info.nBaseGeneration;
        }
    }
    return EZekHeaderRead::kRead;
}

bool BuildArchiveList(CBasicPathManager& pathManager, CFileStore* pStore, int64_t nAccountId, int64_t nClientId,
                      int64_t nSetId, const DirectoryRequest& request, const std::function<bool()>& isStopped,
                      const std::function<void(const CApiError&)>& addError, IdValueMap& archiveList,
                      CApiError& error)
{
    archiveList.clear();
    IdValueMap stored;
    bool bListed = false;
    auto listOnce = [&]() {
        if (bListed)
            return true;
        CSimpleErrorHolder holder;
        std::unique_ptr<extendfs::CIDIterator> pLister = pathManager.NewDirectoryIterator(
            &holder, nAccountId, nClientId, nSetId, request.nDirectoryNumber, request.nDirectoryId);
        if (!pLister) {
            if (!holder.m_Errors.empty())
                error = holder.m_Errors.front();
            if (error.m_nNumber == 0)
                SetKeyError(error, zekdirrequests::kErrorType, "QVERR_GENERATIONS_NOT_FOUND", int64_t{-1},
                            request.nDirectoryNumber, request.nDirectoryId);
            return false;
        }
        int64_t nEntry = 0, nGeneration = 0;
        while (pLister->Next(&nEntry, &nGeneration)) {
            if (isStopped && isStopped())
                break;
            AppendToIdMap(stored, nEntry, nGeneration);
        }
        if (isStopped && isStopped()) {
            SetKeyError(error, zekdirrequests::kErrorType, "QVERR_FILE_PROCESSING_STOPPED");
            return false;
        }
        if (pStore != nullptr) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            pStore->ListEntries(entries);
            for (const auto& [nEntryId, nGenerationId] : entries)
                AppendToIdMap(stored, nEntryId, nGenerationId);
        }
        bListed = true;
        return true;
    };
    for (const auto& [nEntry, generations] : request.entries) {
        const bool bAll = nEntry == -1 || std::find(generations.begin(), generations.end(), -1) != generations.end();
        if (!bAll) {
            archiveList[nEntry] = generations;
            continue;
        }
        if (!listOnce())
            return false;
        auto takeEntry = [&](int64_t nId, const std::vector<int64_t>& found) {
            std::vector<int64_t>& list = archiveList[nId];
            for (int64_t g : found)
                if (g >= 0 && std::find(list.begin(), list.end(), g) == list.end())
                    list.push_back(g);
        };
        if (nEntry == -1) {
            for (const auto& [nId, found] : stored)
                takeEntry(nId, found);
            continue;
        }
        std::vector<int64_t> found;
        if (!FindIdList(stored, nEntry, found)) {
            CApiError missing;
            SetKeyError(missing, zekdirrequests::kErrorType, "QVERR_GENERATIONS_NOT_FOUND", nEntry,
                        request.nDirectoryNumber, request.nDirectoryId);
            if (addError)
                addError(missing);
            continue;
        }
        takeEntry(nEntry, found);
    }
    return true;
}

// ---- file scans ----

CZekScanBatch::CZekScanBatch(std::shared_ptr<CZekArchiverConnection> pConnection, int64_t nJobId,
                             int64_t nZekDirId, bool bHeaderFlag, Dispatch dispatch,
                             std::function<void(const CApiError&)> addError)
    : m_pConnection(std::move(pConnection)),
      m_nJobId(nJobId),
      m_nZekDirId(nZekDirId),
      m_bHeaderFlag(bHeaderFlag),
      m_Dispatch(std::move(dispatch)),
      m_AddError(std::move(addError))
{
}

bool CZekScanBatch::Add(int64_t nEntry, const std::string& sName, ZekGenerationTable table)
{
    if (m_Names.size() >= kMostFiles && !Flush())
        return false;
    m_Names[nEntry] = sName;
    m_Tables[nEntry] = std::move(table);
    return true;
}

bool CZekScanBatch::Flush()
{
    if (m_Names.empty())
        return true;
    std::vector<SZekScannedFile> scanned;
    CApiError error;
    bool bOk = true;
    if (!m_pConnection->ScanFiles(m_nJobId, m_nZekDirId, m_bHeaderFlag, m_Names, scanned, error)) {
        if (m_AddError)
            m_AddError(error);
    } else {
        for (const SZekScannedFile& file : scanned) {
            if (!m_Dispatch(file, m_Tables[file.nFileId])) {
                bOk = false;
                break;
            }
        }
    }
    m_Names.clear();
    m_Tables.clear();
    return bOk;
}

bool ArchiveDirectoryRequest(const SZekFileJob& job, CZekDirectoryAnnouncer& announcer, CFileStore* pStore,
                             bool bHeaderFlag, const DirectoryRequest& request, const ZekFileDispatch& dispatch,
                             CApiError& error)
{
    auto stopped = [&job]() {
        return (job.isStopped && job.isStopped()) || !job.pConnection || !job.pConnection->IsConnected();
    };
    if (job.pPathManager == nullptr || !job.pConnection) {
        SetKeyError(error, zekdirrequests::kErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
        return false;
    }
    IdValueMap archiveList;
    if (!BuildArchiveList(*job.pPathManager, pStore, job.nAccountId, job.nClientId, job.nSetId, request, stopped,
                          job.addError, archiveList, error))
        return false;
    if (!announcer.AnnounceDirectory(*job.pConnection, request.nDirectoryNumber, request.nDirectoryId, error))
        return false;
    CZekScanBatch batch(job.pConnection, job.nJobId, announcer.LastZekDirId(), bHeaderFlag,
                        [&](const ScannedFile& file, ZekGenerationTable& table) {
                            return stopped() || dispatch(file, table);
                        },
                        job.addError);
    for (const auto& [nEntry, generations] : archiveList) {
        if (stopped())
            break;
        StoredFileKey key;
        key.nAccountId = job.nAccountId;
        key.nBoxId = job.nClientId;
        key.nSetId = job.nSetId;
        key.nApplicationId = request.nDirectoryNumber;
        key.nDirectoryId = request.nDirectoryId;
        key.nFileId = nEntry;
        ZekGenerationTable table;
        std::string sName;
        CApiError readError;
        const EZekHeaderRead read = ReadGenerationHeaders(*job.pPathManager, pStore, key, generations, job.nOptions,
                                                          sName, table, readError);
        if (read == EZekHeaderRead::kFailed) {
            if (job.addError)
                job.addError(readError);
            if (job.pProgress != nullptr)
                ++job.pProgress->nFailedFiles;
            continue;
        }
        if (read == EZekHeaderRead::kMissing || table.empty())
            continue;
        if (!batch.Add(nEntry, sName, std::move(table))) {
            SetKeyError(error, zekdirrequests::kErrorType, "QVERR_ARCHIVING_OF_FILE_FAILED", request.nDirectoryId,
                        nEntry);
            return false;
        }
    }
    if (stopped()) {
        SetKeyError(error, zekdirrequests::kErrorType, "QVERR_FILE_PROCESSING_STOPPED");
        return false;
    }
    if (!batch.Flush()) {
        SetKeyError(error, zekdirrequests::kErrorType, "QVERR_ARCHIVING_OF_FILE_FAILED", request.nDirectoryId,
                    int64_t{-1});
        return false;
    }
    return true;
}
