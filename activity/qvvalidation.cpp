#include "activity/qvvalidation.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "activity/storedvalidation.h"
#include "activity/validationkeys.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "process/apiservermanager.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "sysrecords/backupsets.h"
#include "system/clientfilequeue.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "vuv/vuvdisks.h"
#include "vuv/vuvschedule.h"

namespace {

constexpr const char* kQvValidationActivityKey = "VALIDATION";
constexpr int32_t kQvValidationErrorType = 0x301;
// The directory's file store is opened for reading only.
constexpr int kQvValidationStoreMode = 2;

struct ReleaseNamedReader {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using NamedGenerationReader = std::unique_ptr<QvDataReaderRef, ReleaseNamedReader>;

bool FitsNamedStoreId(int64_t nId)
{
    return nId >= 0 && nId <= INT32_MAX;
}

// The generation in the directory's file store when it holds it, else its
// own stored file; null with the error.
QvDataReaderRef* OpenNamedGeneration(const StoredFileKey& key, const std::string& sPath, CFileStore* pStore,
                                     CApiError& error)
{
    QvDataReaderRef* pHolder = nullptr;
    if (pStore != nullptr && FitsNamedStoreId(key.nFileId) && FitsNamedStoreId(key.nGeneration) &&
        pStore->HasEntry(static_cast<int32_t>(key.nFileId), static_cast<int32_t>(key.nGeneration))) {
        std::unique_ptr<QvBufferReader> pEntry =
            pStore->OpenEntry(static_cast<int32_t>(key.nFileId), static_cast<int32_t>(key.nGeneration), error);
        if (pEntry)
            pHolder = QvDataReaderRef::Create(pEntry.release());
    } else {
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
        if (pFile != nullptr)
            pHolder = QvDataReaderRef::Create(pFile);
    }
    if (pHolder == nullptr && error.m_nNumber == 0)
        SetKeyError(error, kQvValidationErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
    return pHolder;
}

}  // namespace

CQvValidation::CQvValidation(const ValidationSessionStart& start, std::shared_ptr<Api_Manager> pConnection,
                             std::shared_ptr<IClientFileQueue> pFileQueue)
    : CClientActivity(kActivityType), m_Start(start), m_Session(std::move(pConnection), std::move(pFileQueue))
{
    SetActivityType(kActivityType);
    SetDescription(start.sDescription.c_str());
    SetOwner(kSystemOwnerId, start.sClientNumber.c_str());
}

CQvValidation::~CQvValidation()
{
    DropQueuedMessages();
    explicit_bzero(m_Start.accountKeyBlock, sizeof(m_Start.accountKeyBlock));
    explicit_bzero(m_Start.privateKeyBlock, sizeof(m_Start.privateKeyBlock));
}

bool CQvValidation::PrepareKeys(CApiError& error)
{
    m_bKeysPrepared = true;
    m_bKeysReady = PrepareValidationKeys(m_Start.nAccountKeyType, m_Start.accountKeyBlock, m_Start.privateKeyBlock,
                                         m_Start.nAccountId, m_Start.nClientId, m_Keys, error);
    explicit_bzero(m_Start.accountKeyBlock, sizeof(m_Start.accountKeyBlock));
    explicit_bzero(m_Start.privateKeyBlock, sizeof(m_Start.privateKeyBlock));
    return m_bKeysReady;
}

void CQvValidation::HoldSetLock(std::shared_ptr<CBackupSetLock> pLock)
{
    m_Session.HoldSetLock(std::move(pLock));
}

int64_t CQvValidation::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int64_t>(m_Queue.size());
}

void CQvValidation::WakeIO()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_Wake.notify_one();
}

void CQvValidation::OnStop()
{
    if (GetStopReasonCode() == kStopReasonFailed) {
        std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
        if (pConnection)
            pConnection->CloseAfterAnswers();
        // The loop leaves its wait before the queue can be emptied.
        WakeIO();
        DropQueuedMessages();
    }
    WakeIO();
}

void CQvValidation::Interrupt()
{
    WakeIO();
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int CQvValidation::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                       int nOperation)
{
    if (pRequest == nullptr)
        return -1;
    switch (pRequest->m_nMessageId) {
    case kCompleteId:
        m_bComplete.store(true);
        [[fallthrough]];
    case kRestoreReqFilesId: {
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_Queue.push_back({pRequest, pResponse, nOperation});
        }
        m_Wake.notify_one();
        return Api_Server_Manager::kResultQueued;
    }
    default:
        return -1;
    }
}

void CQvValidation::DropQueuedMessages()
{
    std::lock_guard<std::mutex> process(m_ProcessMutex);
    delete m_Current.pRequest;
    delete m_Current.pResponse;
    m_Current = PendingClientMessage();
    std::deque<PendingClientMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        dropped.swap(m_Queue);
    }
    for (PendingClientMessage& entry : dropped) {
        delete entry.pRequest;
        delete entry.pResponse;
    }
}

bool CQvValidation::ChannelUp()
{
    return m_Session.ConnectionUp();
}

void CQvValidation::EndWithError(const CApiError& error)
{
    AddError(error);
    std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
    if (!pConnection)
        return;
    // The client learns why its session ends before the connection goes.
    SendErrorReport(pConnection, error);
    pConnection->CloseAfterAnswers();
}

bool CQvValidation::TakeNextMessage(std::unique_lock<std::mutex>& queueLock)
{
    while (!IsStopRequested() && m_Queue.empty() && ChannelUp())
        m_Wake.wait(queueLock);
    if (IsStopRequested() || !ChannelUp() || m_Queue.empty())
        return false;
    m_Current = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void CQvValidation::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(kQvValidationActivityKey);

    // The keys first: without them proven nothing is read.
    CApiError keyError;
    const bool bKeysReady = m_bKeysPrepared ? m_bKeysReady : PrepareKeys(keyError);
    if (!bKeysReady) {
        if (keyError.m_nNumber == 0)
            SetKeyError(keyError, kQvValidationErrorType, "QVERR_VALIDATION_NO_TRANSPORT_KEY");
        EndWithError(keyError);
    }

    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sActivityName.c_str())));
    int64_t nSetRowId = 0;
    CApiError setError;
    if (::GetBackupSetId(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, nSetRowId, setError))
        SetBackupSet(nSetRowId);
    else
        AddError(setError);

    if (bKeysReady) {
        CStoredFileValidator validator(this, &g_sPathManager, m_Keys, m_Start.nAccountId, m_Start.nClientId);
        for (;;) {
            std::lock_guard<std::mutex> process(m_ProcessMutex);
            {
                std::unique_lock<std::mutex> queueLock(m_QueueMutex);
                if (!TakeNextMessage(queueLock))
                    break;
            }
            if (m_Current.pRequest->m_nMessageId == kRestoreReqFilesId) {
                if (auto* pFiles = dynamic_cast<RestoreReqFiles_Request_Msg*>(m_Current.pRequest))
                    ServeFileRequest(validator, *pFiles);
            } else if (m_Current.pRequest->m_nMessageId == kCompleteId) {
                AnswerComplete();
            }
            delete m_Current.pRequest;
            delete m_Current.pResponse;
            m_Current = PendingClientMessage();
        }
    }

    m_Session.Release(IsStopRequested());

    // A validated set of virtual machines has its standby machines brought
    // up to date.
    if (bKeysReady && IsVirtualMachineSetType(m_Start.nClientId, m_Start.nSetId)) {
        CApiError vuvError;
        if (!StartScheduledVUV(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, 0, vuvError))
            AddError(vuvError);
    }

    DropQueuedMessages();
    UpdateMonitorCounters();
    ReportStopReason(sActivityName.c_str());
}

void CQvValidation::ServeFileRequest(CStoredFileValidator& validator, const RestoreReqFiles_Request_Msg& request)
{
    const int64_t nApplicationId = request.m_Header.m_nAppId;
    const int64_t nDirectoryId = request.m_Header.m_nDirId;
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_VALIDATING"));

    // The generations by file id, in the order the client named them.
    std::map<int64_t, std::vector<int64_t>> generations;
    for (const RestoreReqFilesList& item : request.m_Items)
        generations[item.m_nFileId].push_back(item.m_nGeneration);
    if (generations.empty())
        return;

    FileStoreCache stores(this, m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, 1, &g_sPathManager);
    std::shared_ptr<CFileStore> pStore = stores.Get(nApplicationId, nDirectoryId, kQvValidationStoreMode);

    BackupFileW_Request_Msg message;
    bool bFirst = true;
    const int64_t nLastFile = generations.rbegin()->first;
    for (auto& [nFileId, list] : generations) {
        if (!ChannelUp() || IsStopRequested() || m_bComplete.load())
            break;
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size() && !IsStopRequested(); ++i) {
            StoredFileKey key;
            key.nAccountId = m_Start.nAccountId;
            key.nBoxId = m_Start.nClientId;
            key.nSetId = m_Start.nSetId;
            key.nApplicationId = nApplicationId;
            key.nDirectoryId = nDirectoryId;
            key.nFileId = nFileId;
            key.nGeneration = list[i];

            BackupFileWReq& header = message.m_Header;
            header = BackupFileWReq();
            header.m_nFlags = bFirst ? 1 : 0;
            if (nFileId == nLastFile && i + 1 == list.size())
                header.m_nFlagWord = kFlagLastOfRequest;
            header.m_nField3 = key.nGeneration;
            header.m_nFileId = nFileId;
            header.m_nDirId = nDirectoryId;
            header.m_nAppId = m_Start.nSetId;
            bFirst = false;

            ValidatedGenerationResult result;
            CApiError error;
            ValidateNamedGeneration(validator, key, pStore.get(), result, error);
            ReportGeneration(message, result, error);
        }
    }
    UpdateMonitorCounters();
}

bool CQvValidation::ValidateNamedGeneration(CStoredFileValidator& validator, const StoredFileKey& key,
                                            CFileStore* pStore, ValidatedGenerationResult& result, CApiError& error)
{
    result = ValidatedGenerationResult();
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    NamedGenerationReader pHolder(OpenNamedGeneration(key, sPath, pStore, error));
    if (!pHolder)
        return false;
    SValidatedGeneration checked;
    const bool bPassed = validator.CheckStoredFile(key, sPath, pHolder.get(), checked, error);
    pHolder.reset();
    result.bPassed = bPassed;
    result.nStreamSize = static_cast<int64_t>(checked.nProtectedSize);
    result.nStoredSize = checked.nStoredSize;
    result.nFlags = checked.nFlags;
    if (!bPassed)
        return false;
    // The client gets the header it validated, as the stored file holds it.
    pHolder.reset(OpenNamedGeneration(key, sPath, pStore, error));
    extendfs::CDataHeader header;
    if (!pHolder || pHolder->Get() == nullptr || !extendfs::ReadFileHeaderFromReader(*pHolder->Get(), header, error)) {
        result.bPassed = false;
        return false;
    }
    result.nHeaderLength = header.Encode(result.encodedHeader, sizeof(result.encodedHeader), true);
    if (result.nHeaderLength <= 0) {
        result.nHeaderLength = 0;
        result.bPassed = false;
        SetKeyError(error, kQvValidationErrorType, "QVERR_INVALID_DATA_LEN");
        return false;
    }
    return true;
}

void CQvValidation::ReportGeneration(BackupFileW_Request_Msg& message, const ValidatedGenerationResult& result,
                                     const CApiError& error)
{
    BackupFileWReq& header = message.m_Header;
    message.m_Items.clear();
    if (result.bPassed) {
        header.m_nFlagWord |= kFlagPassed;
        header.m_dField4 = static_cast<double>(result.nStreamSize);
        BackupFileWList& item = message.m_Items.emplace_back();
        std::memcpy(item.m_Data, result.encodedHeader, static_cast<size_t>(result.nHeaderLength));
        item.m_nDataLength = result.nHeaderLength;
    } else {
        AddError(error);
        header.m_nFlagWord |= static_cast<uint32_t>(error.m_nType);
        header.m_sFileName = error.m_sText;
        header.m_dErrorNumber = static_cast<double>(error.m_nNumber);
    }
    std::shared_ptr<IClientFileQueue> pQueue = m_Session.FileQueue();
    if (pQueue)
        pQueue->QueueFileRequest(message, result.bPassed ? kOperationPassed : kOperationFailed);
}

void CQvValidation::AnswerComplete()
{
    LogClientEvent(m_Current.pRequest, m_Current.pResponse, m_Current.nOperation);
    std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
    if (pConnection && m_Current.pResponse != nullptr) {
        Abstract_Api_Structure* pResponse = m_Current.pResponse;
        m_Current.pResponse = nullptr;   // the connection's from here on
        pConnection->SendResponse(pResponse, pResponse->m_nSequence, m_Current.nOperation);
    }
}
