// The backup session's BackupFileW requests: file data, whole small files,
// the abandonment and the last part of a file, and the writers of the files
// being received.  Directory requests and the small-file store are in
// backupreceivedir.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "activity/backup/backupactivity.h"
#include "activity/common/backupfilewire.h"
#include "api/apimessagebase.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/fileheaderinterpret.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/storagegroup.h"
#include "system/stores/idcacheentry.h"

namespace {

using backupfilewire::BlockData;
using backupfilewire::FileSize;
using backupfilewire::RequestFlags;
using backupfilewire::WireCount;

constexpr int32_t kReceiveErrorType = 0x301;
// The operations of a BackupFileW request.
enum ReceiveOperation {
    kOpData = 0,
    kOpFirstPart = 2,
    kOpDirectory = 3,
    kOpAbandon = 4,
    kOpLastPart = 5,
};
// Request flags: the last part of a file; a library file (the size cache is
// flushed after it); a library candidate.  Either library flag keeps a file
// out of the file store.
constexpr uint32_t kReceiveLastPart = 0x80000000u;
constexpr uint32_t kReceiveLibraryFile = 0x10000000u;
constexpr uint32_t kReceiveLibraryCandidate = 0x20000000u;
// Option bit: (re)open the file's writer before its data.
constexpr int64_t kReceiveOpenWriter = 2;
// Header kinds that are never kept in a file store.
constexpr uint64_t kNotForFileStore = 0xEC000;
// The set type whose files are never kept in a file store.
constexpr int32_t kSetTypeWithoutFileStore = 3;
// The response's status bit: the replaced generation went.
constexpr int64_t kReplacedGenerationRemoved = 0x8000;
// Status lines.
constexpr int kStatusLineFile = 1;

int32_t StatusWord(const Abstract_Api_Structure& request)
{
    return static_cast<int32_t>(request.m_nStatus);
}

}  // namespace

bool CBackupActivity::OnBackupFileW(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                    int nOperation, DirectoryRun& dirs)
{
    auto* pFile = dynamic_cast<BackupFileW_Request_Msg*>(pRequest);
    if (pFile == nullptr) {
        SetKeyError(pResponse->m_Error, kReceiveErrorType, "QVERR_INVALID_OPERATION");
        AddError(pResponse->m_Error);
        return true;
    }
    BackupFileW_Request_Msg& request = *pFile;
    const BackupFileWReq& header = request.m_Header;
    if (nOperation == kOpDirectory) {
        ReceiveDirectory(request, pResponse, dirs);
        return false;
    }
    const bool bKnown = nOperation == kOpData || nOperation == kOpFirstPart || nOperation == kOpAbandon ||
                        nOperation == kOpLastPart;
    if (!bKnown) {
        SetKeyError(pResponse->m_Error, kReceiveErrorType, "QVERR_OPERATION_UNKNOWN");
        AddError(pResponse->m_Error);
        return true;
    }
    // Every path below is built from these ids: none may name a level above
    // the set's files.
    if (header.m_nAppId < 1 || header.m_nDirId < 1 || header.m_nFileId < 1 || header.m_nGenId < 1) {
        SetKeyError(pResponse->m_Error, kReceiveErrorType, "QVERR_INVALID_DIR_LOCATION");
        AddError(pResponse->m_Error);
        return nOperation != kOpData && (nOperation != kOpFirstPart || (RequestFlags(header) & kReceiveLastPart));
    }
    if (header.m_nFlags & kReceiveOpenWriter) {
        CClientDataFile* pWriter = GetDataFile(header.m_nFileId, StatusWord(request));
        CApiError error;
        if (OpenDataFile(pWriter, request, header.m_sFileName, error)) {
            CDirDesc desc(g_sPathManager.GetExtendFS());
            std::string sPath;
            CApiError ignored;
            DirStore().AddEntry(header.m_nAppId, header.m_nDirId, desc,
                                sPath, ignored);
            pWriter->AttachDirEntry(DirectoryEntry(header.m_nAppId, header.m_nDirId));
        } else if (nOperation == kOpFirstPart) {
            pResponse->m_Error = error;
        }
    }
    switch (nOperation) {
    case kOpData:
        ReceiveData(request);
        return false;
    case kOpFirstPart:
        ReceiveFirstPart(request, pResponse);
        return (RequestFlags(header) & kReceiveLastPart) != 0;
    case kOpAbandon: {
        CClientDataFile* pWriter = GetDataFile(header.m_nFileId, StatusWord(request));
        pWriter->Abort();
        RecycleDataFile(pWriter, header.m_nFileId, StatusWord(request));
        SetStatusText(kStatusLineFile, CFixedLocalizedString(std::string()));
        return true;
    }
    default:
        ReceiveLastPart(request, pResponse);
        return true;
    }
}

void CBackupActivity::ReceiveData(BackupFileW_Request_Msg& request)
{
    const BackupFileWReq& header = request.m_Header;
    CClientDataFile* pWriter = GetDataFile(header.m_nFileId, StatusWord(request));
    for (const BackupFileWList& item : request.m_Items) {
        AddTransmitted(item.m_nDataLength);
        // A writer that failed refuses the data without a new error; its
        // error reaches the client with the file's last part.
        pWriter->Write(BlockData(item), item.m_nDataLength, RequestFlags(header), false,
                       FileSize(header), reinterpret_cast<const unsigned char*>(header.m_Field6));
        pWriter->AddReceived(item.m_nDataLength);
    }
    ReportProgress(0, 0, 0, 0, 0, false);
}

void CBackupActivity::ReceiveFirstPart(BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse)
{
    BackupFileWReq& header = request.m_Header;
    const uint32_t nFlags = RequestFlags(header);
    const bool bLast = (nFlags & kReceiveLastPart) != 0;
    if (request.m_Items.size() != 1) {
        SetKeyError(pResponse->m_Error, kReceiveErrorType, "QVERR_MISSING_PARAMETER");
        pResponse->m_Error.AddErrorText("Request");
        AddError(pResponse->m_Error);
        return;
    }
    BackupFileWList& block = request.m_Items[0];
    const std::shared_ptr<CBackupIDCacheDirEntry> pEntry = DirectoryEntry(header.m_nAppId, header.m_nDirId);
    AddTransmitted(block.m_nDataLength);
    const int64_t nSize = FileSize(header);

    std::string sName;
    const bool bOpened = (header.m_nFlags & kReceiveOpenWriter) != 0;
    if (!bOpened) {
        extendfs::CDataHeader stored;
        if (!InterpretFileHeader(reinterpret_cast<unsigned char*>(block.m_Data), block.m_nDataLength, stored, sName,
                                 pResponse->m_Error, nFlags, nSize)) {
            pResponse->m_Error.AddErrorText(
                SetPath(header.m_nAppId, header.m_nDirId, header.m_nFileId, header.m_nGenId).c_str());
            AddError(pResponse->m_Error);
            return;
        }
        const bool bSmall = m_Start.nSetType != kSetTypeWithoutFileStore && bLast &&
                            (nFlags & (kReceiveLibraryFile | kReceiveLibraryCandidate)) == 0 &&
                            (stored.fileFlags & kNotForFileStore) == 0;
        int nKind = 2;
        if (bSmall && StoreSmallFile(header.m_nAppId, header.m_nDirId, header.m_nFileId, header.m_nGenId,
                                     header.m_nField3, nKind, BlockData(block), block.m_nDataLength, pEntry,
                                     &DirStore())) {
            const auto nProtected = static_cast<int64_t>(stored.fileSize);
            ReportProgress(1, block.m_nDataLength, nProtected, static_cast<uint32_t>(stored.fileFlags), nFlags, false);
            m_sizeCache.AddSize(block.m_nDataLength, nProtected);
            if (nKind == 1)
                pResponse->m_nStatus = request.m_nStatus | kReplacedGenerationRemoved;
            if (pEntry && FitsIdCacheKey(header.m_nFileId) && FitsIdCacheKey(header.m_nGenId))
                pEntry->AddEntry(header.m_nFileId, header.m_nGenId);
            return;
        }
    }

    // A writer that fails to open (its error went to the activity's
    // errors) refuses the data without a new error; the client hears of it
    // with the file's last part.
    CClientDataFile* pWriter = GetDataFile(header.m_nFileId, StatusWord(request));
    if (!bOpened) {
        CApiError ignored;
        OpenDataFile(pWriter, request, sName, ignored);
    }
    pWriter->Write(BlockData(block), block.m_nDataLength, nFlags, bLast, nSize, nullptr);
    pWriter->AddReceived(block.m_nDataLength);
    pWriter->AttachDirEntry(pEntry);
    if (bLast)
        FinishFile(pWriter, request, pResponse);
}

void CBackupActivity::ReceiveLastPart(BackupFileW_Request_Msg& request, Abstract_Api_Structure* pResponse)
{
    const BackupFileWReq& header = request.m_Header;
    const uint32_t nFlags = RequestFlags(header);
    const int64_t nSize = FileSize(header);
    CClientDataFile* pWriter = GetDataFile(header.m_nFileId, StatusWord(request));
    if (request.m_Items.empty()) {
        pWriter->Write(nullptr, 0, nFlags, true, nSize, nullptr);
    } else {
        const size_t nCount = request.m_Items.size();
        for (size_t n = 0; n < nCount; ++n) {
            const BackupFileWList& item = request.m_Items[n];
            AddTransmitted(item.m_nDataLength);
            pWriter->Write(BlockData(item), item.m_nDataLength, nFlags, n + 1 == nCount, nSize, nullptr);
            pWriter->AddReceived(item.m_nDataLength);
        }
    }
    pWriter->SetFileSize(nSize, nFlags);
    const int64_t nTransmitted = WireCount(header.m_dField11);
    if (nTransmitted != pWriter->GetReceived()) {
        SetKeyError(pResponse->m_Error, kReceiveErrorType, "RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR",
                    static_cast<int32_t>(nTransmitted), static_cast<int32_t>(pWriter->GetReceived()));
        pResponse->m_Error.AddErrorText(
            SetPath(header.m_nAppId, header.m_nDirId, header.m_nFileId, header.m_nGenId).c_str());
        AddError(pResponse->m_Error);
        pWriter->Abort();
        RecycleDataFile(pWriter, header.m_nFileId, StatusWord(request));
        return;
    }
    FinishFile(pWriter, request, pResponse);
}

void CBackupActivity::FinishFile(CClientDataFile* pWriter, BackupFileW_Request_Msg& request,
                                 Abstract_Api_Structure* pResponse)
{
    const BackupFileWReq& header = request.m_Header;
    const uint32_t nFlags = RequestFlags(header);
    const auto* pBlock = reinterpret_cast<const unsigned char*>(header.m_Field6);
    int nKind = 2;
    if (pWriter->CloseBackupFile(pBlock, header.m_nField7, header.m_nField12, *this, m_pStubs.get(),
                                 header.m_nField3, nKind, &DirStore())) {
        extendfs::CDataHeader stored;
        pWriter->GetFileInfo(stored);
        const auto nProtected = static_cast<int64_t>(stored.fileSize);
        ReportProgress(1, pWriter->GetSizeAdded(), nProtected, static_cast<uint32_t>(stored.fileFlags), nFlags, false);
        m_sizeCache.AddSize(pWriter->GetSizeAdded(), nProtected);
        m_sizeCache.SubtractSize(pWriter->GetReplacedStored(), pWriter->GetReplacedProtected());
        if (nFlags & kReceiveLibraryFile)
            m_sizeCache.Flush();
        pWriter->QueueReceivedFile(pBlock);
    } else {
        // The writer has reported its error to the activity already.
        pWriter->GetLastError(pResponse->m_Error);
    }
    if (nKind == 1)
        pResponse->m_nStatus = request.m_nStatus | kReplacedGenerationRemoved;
    RecycleDataFile(pWriter, header.m_nFileId, StatusWord(request));
}

bool CBackupActivity::OpenDataFile(CClientDataFile* pWriter, const BackupFileW_Request_Msg& request,
                                   const std::string& sName, CApiError& error)
{
    const BackupFileWReq& header = request.m_Header;
    StoredFileKey key;
    key.nAccountId = m_Client.nAccountId;
    key.nBoxId = m_Client.nClientId;
    key.nSetId = m_Start.nSetNumber;
    key.nApplicationId = header.m_nAppId;
    key.nDirectoryId = header.m_nDirId;
    key.nFileId = header.m_nFileId;
    key.nGeneration = header.m_nGenId;
    const int64_t nGroup = g_StorageGroup.GetClientGroup(m_Client.nClientId);
    // The answer that the file is stored goes after its commit, which
    // forces it and its name to the disk.
    const uint32_t nOptions = static_cast<uint32_t>(header.m_nFlags) | CClientDataFile::kOpenDurable;
    if (pWriter->Open(key, sName, RequestFlags(header), header.m_nField7, nOptions, nGroup, false))
        return true;
    pWriter->GetLastError(error);
    return false;
}

std::string CBackupActivity::SetPath(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                     int64_t nGeneration) const
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Client.nAccountId, m_Client.nClientId, m_Start.nSetNumber, nApplicationId,
                              nDirectoryId, nFileId, nGeneration);
    return sPath;
}

CClientDataFile* CBackupActivity::GetDataFile(int64_t nFileId, int32_t nStatus)
{
    const auto key = std::make_pair(nFileId, nStatus);
    auto found = m_dataFiles.find(key);
    if (found != m_dataFiles.end())
        return found->second.get();
    std::unique_ptr<CClientDataFile> pFile;
    if (!m_freeDataFiles.empty()) {
        pFile = std::move(m_freeDataFiles.front());
        m_freeDataFiles.erase(m_freeDataFiles.begin());
    } else {
        pFile = std::make_unique<CClientDataFile>(this, static_cast<uint32_t>(m_Start.nSetType));
    }
    CClientDataFile* pRaw = pFile.get();
    m_dataFiles.emplace(key, std::move(pFile));
    return pRaw;
}

void CBackupActivity::RecycleDataFile(CClientDataFile* pFile, int64_t nFileId, int32_t nStatus)
{
    auto found = m_dataFiles.find(std::make_pair(nFileId, nStatus));
    if (found == m_dataFiles.end() || found->second.get() != pFile)
        return;   // not one of the table's writers: not the session's to keep
    std::unique_ptr<CClientDataFile> pKept = std::move(found->second);
    m_dataFiles.erase(found);
    pKept->Reset();
    m_freeDataFiles.push_back(std::move(pKept));
}

void CBackupActivity::FreeDataFiles()
{
    m_dataFiles.clear();
    m_freeDataFiles.clear();
}
