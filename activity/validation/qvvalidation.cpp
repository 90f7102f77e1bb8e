/*
 * Runs a validation session as a queue between two sides: the connection's thread puts client
 * messages into m_Queue, and Run takes them one at a time into m_Current, serves them and deletes
 * them. A file request is grouped by file id, each generation is opened and checked, and its
 * result goes through PostReport into m_Reports, which is flushed at the end of the request. Keys
 * must be proven before the loop is entered. At the end of Run the reports are flushed before the
 * session handles are released, since the flush needs the file queue those handles hold.
 */
#include "activity/validation/qvvalidation.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "activity/validation/damagemarks.h"
#include "activity/validation/storedvalidation.h"
#include "activity/validation/validationkeys.h"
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
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "vuv/vuvdisks.h"
#include "vuv/vuvschedule.h"

namespace {

constexpr const char* kQvValidationActivityKey = "VALIDATION";
constexpr int32_t kQvValidationErrorType = 0x301;
// The source of this unit's checkpoint texts.
constexpr const char* kQvValidationSource = "activity/qvvalidation";

// Lets a unique_ptr give the reader back through Release instead of delete.
struct ReleaseNamedReader {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using NamedGenerationReader = std::unique_ptr<QvDataReaderRef, ReleaseNamedReader>;

// Ids outside 0 to INT32_MAX are not looked up in the file store: 2147483647 still is, 2147483648
// goes straight to the generation's own file.
bool FitsNamedStoreId(int64_t nId)
{
    return nId >= 0 && nId <= INT32_MAX;
}

// The generation in the directory's file store when it holds it (bInStore),
// else its own stored file; null with the error.
QvDataReaderRef* OpenNamedGeneration(const StoredFileKey& key, const std::string& sPath, CFileStore* pStore,
                                     bool& bInStore, CApiError& error)
{
    QvDataReaderRef* pHolder = nullptr;
    bInStore = false;
    if (pStore != nullptr && FitsNamedStoreId(key.nFileId) && FitsNamedStoreId(key.nGeneration) &&
        pStore->HasEntry(key.nFileId, key.nGeneration)) {
        // Set before the entry is opened and kept when that fails, so that the failure handling
        // knows the generation belongs to the store. There is no second try with the separate
        // file.
        bInStore = true;
        std::unique_ptr<QvBufferReader> pEntry =
            pStore->OpenEntry(key.nFileId, key.nGeneration, error);
        if (pEntry)
            pHolder = QvDataReaderRef::Create(pEntry.release());
    } else {
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
        if (pFile != nullptr)
            pHolder = QvDataReaderRef::Create(pFile);
    }
    // An opener may fail without filling in the error. The fallback is needed because a failure
    // without an error number is neither reported nor counted.
    if (pHolder == nullptr && error.m_nNumber == 0)
        SetKeyError(error, kQvValidationErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
    return pHolder;
}

}  // namespace

CQvValidation::CQvValidation(const ValidationSessionStart& start, std::shared_ptr<Api_Manager> pConnection,
                             std::shared_ptr<IClientFileQueue> pFileQueue)
    : CClientActivity(kActivityType), m_Start(start), m_Session(std::move(pConnection), std::move(pFileQueue)),
      m_pChecker(std::make_unique<CGroupFileChecker>(static_cast<IGroupCheckerHost*>(this))),
      m_pStores(std::make_unique<FileStoreCache>(this, start.nAccountId, start.nClientId, start.nSetId, 1,
                                                 &g_sPathManager))
{
    SetActivityType(kActivityType);
    SetDescription(start.sDescription.c_str());
    SetOwner(kSystemOwnerId, start.sClientNumber.c_str());
}

CQvValidation::~CQvValidation()
{
    // Messages that were queued but not served belong to this object and are freed here.
    DropQueuedMessages();
    // Never destroyed while a run is in progress.
    m_pChecker->Close();
    explicit_bzero(m_Start.accountKeyBlock, sizeof(m_Start.accountKeyBlock));
    explicit_bzero(m_Start.privateKeyBlock, sizeof(m_Start.privateKeyBlock));
}

bool CQvValidation::PrepareKeys(CApiError& error)
{
    // Noted even when the preparation fails: the key blocks are wiped below, so Run must take over
    // the result and not try again.
    m_bKeysPrepared = true;
    m_bKeysReady = PrepareValidationKeys(m_Start.nAccountKeyType, m_Start.accountKeyBlock, m_Start.privateKeyBlock,
                                         m_Start.nAccountId, m_Start.nClientId, m_Keys, error);
    // explicit_bzero is used because a plain memset of data that is not read again may be
    // optimised away.
    explicit_bzero(m_Start.accountKeyBlock, sizeof(m_Start.accountKeyBlock));
    explicit_bzero(m_Start.privateKeyBlock, sizeof(m_Start.privateKeyBlock));
    return m_bKeysReady;
}

void CQvValidation::HoldSetLock(std::shared_ptr<CBackupSetLock> pLock)
{
    m_Session.HoldSetLock(std::move(pLock));
}

void CQvValidation::SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker)
{
    // A null checker is ignored, so m_pChecker always points to one; Run and the destructor use it
    // without a test.
    if (pChecker)
        m_pChecker = std::move(pChecker);
}

int64_t CQvValidation::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // The message being served has already left the queue and is not counted.
    return static_cast<int64_t>(m_Queue.size());
}

void CQvValidation::WakeIO()
{
    {
        // The stop state is not guarded by this mutex. Taking it for a moment makes sure the loop
        // is either already waiting, and gets the notification, or has yet to test its conditions,
        // and sees the change; otherwise the wake-up could fall between test and wait and be lost.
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
    // Run holds this mutex from start to end, so getting it means that Run has returned. For that
    // reason the call must not come from the thread that executes Run.
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int CQvValidation::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                       int nOperation)
{
    if (pRequest == nullptr)
        return -1;
    switch (pRequest->m_nMessageId) {
    case kCompleteId:
        // Set when Complete arrives, not when its turn comes: the request being served stops
        // before its next file id, and file requests queued ahead of Complete serve no file at
        // all.
        m_bComplete.store(true);
        [[fallthrough]];
    case kRestoreReqFilesId: {
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            // From here on the queue owns both messages; they are freed after being served or by
            // DropQueuedMessages.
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
    // Run keeps this mutex while it waits for a message as well as while it serves one, so this
    // call blocks until the loop has left its wait or finished the message. A caller that wants to
    // stop the loop has to wake it first.
    std::lock_guard<std::mutex> process(m_ProcessMutex);
    delete m_Current.pRequest;
    delete m_Current.pResponse;
    m_Current = PendingClientMessage();
    std::deque<PendingClientMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // The swap keeps the queue mutex short: the messages are deleted after it is released.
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
    // Conditions are tested again after every wake-up, since a wait may also end without cause. A
    // lost connection ends the wait just as a stop does, but only once somebody wakes the loop.
    while (!IsStopRequested() && m_Queue.empty() && ChannelUp())
        m_Wake.wait(queueLock);
    // A stop or a lost connection wins over messages still queued; those are left for
    // DropQueuedMessages.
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
    m_nDamagedTotal = 0;
    m_bSetMarked = false;

    // The keys first: without them proven nothing is read.
    CApiError keyError;
    // When PrepareKeys already failed before the start, its error went to that caller and keyError
    // is still empty here, so a general key error takes its place below.
    const bool bKeysReady = m_bKeysPrepared ? m_bKeysReady : PrepareKeys(keyError);
    if (!bKeysReady) {
        if (keyError.m_nNumber == 0)
            SetKeyError(keyError, kQvValidationErrorType, "QVERR_VALIDATION_NO_TRANSPORT_KEY");
        EndWithError(keyError);
    }

    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sActivityName.c_str())));
    if (bKeysReady) {
        // Without partners configured the checker stays unlinked and every
        // recovery request answers false.
        CApiError connectError;
        if (!m_pChecker->Connect(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, connectError) &&
            connectError.m_nNumber != 0)
            AddError(connectError);
    }
    int64_t nSetRowId = 0;
    // A set whose row cannot be found costs only the link to it: the error is recorded and the
    // validation goes on.
    CApiError setError;
    if (::GetBackupSetId(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, nSetRowId, setError))
        SetBackupSet(nSetRowId);
    else
        AddError(setError);

    if (bKeysReady) {
        CStoredFileValidator validator(this, &g_sPathManager, m_Keys, m_Start.nAccountId, m_Start.nClientId);
        validator.SetProgress([this, &validator](const std::string& sText) { ReportProgress(validator, sText); });
        for (;;) {
            // Taken anew for each message, so that DropQueuedMessages can get in between two of
            // them. It is free again once the loop is left, which the DropQueuedMessages call at
            // the end of Run relies on.
            std::lock_guard<std::mutex> process(m_ProcessMutex);
            {
                // The queue mutex is let go before the message is served. Further messages can
                // then be queued during a long check, and a Complete among them can cut the
                // request short.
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
            // The response to a file request is deleted unsent, as its results go out as reports.
            // For a Complete that was answered the pointer is null by now and the delete does
            // nothing.
            delete m_Current.pRequest;
            delete m_Current.pResponse;
            m_Current = PendingClientMessage();
        }
    }

    FlushReports();
    m_Session.Release(IsStopRequested());

    // A validated set of virtual machines has its standby machines brought
    // up to date.
    if (bKeysReady && IsVirtualMachineSetType(m_Start.nClientId, m_Start.nSetId)) {
        CApiError vuvError;
        if (!StartScheduledVUV(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, 0, vuvError))
            AddError(vuvError);
    }

    m_pChecker->SendComplete();
    m_pStores->Clear();
    m_pDirStore.reset();
    {
        // The normal close: a cache that was not trusted when it was loaded
        // (a writer that did not close) or that a failed write made
        // untrusted stays so; forcing it clean would trust stale pairs.
        std::lock_guard<std::mutex> lock(m_IdCacheMutex);
        if (m_pIdCache) {
            m_pIdCache->Reset(false);
            m_pIdCache.reset();
        }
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
    SetStatusText(kMonitorKindTitle, CFixedLocalizedString(GetDescription()));
    std::string sDirectory;
    g_sPathManager.GetSetPath(sDirectory, m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, nApplicationId,
                              nDirectoryId);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirectory));

    // The generations by file id, in the order the client named them.
    std::map<int64_t, std::vector<int64_t>> generations;
    for (const RestoreReqFilesList& item : request.m_Items)
        generations[item.m_nFileId].push_back(item.m_nGeneration);
    // Without this return the look-up of the last file id below would read from an empty map.
    if (generations.empty())
        return;

    const auto openStore = [&] {
        std::shared_ptr<CFileStore> pStore =
            m_pStores->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
        return pStore && pStore->IsOpen() ? pStore : nullptr;
    };
    std::shared_ptr<CFileStore> pStore = openStore();
    m_nDamagedCount = 0;
    // No real directory matches this pair, so the first removal of the request marks its directory
    // afresh.
    m_MarkedDirectory = {-1, -1};
    m_bHoldReports = true;

    bool bFirst = true;
    const int64_t nLastFile = generations.rbegin()->first;
    for (auto& [nFileId, list] : generations) {
        // A Complete or a lost connection is noticed between files, a stop also between the
        // generations of one file.
        if (!ChannelUp() || IsStopRequested() || m_bComplete.load())
            break;
        // Items (7,2), (3,1), (7,1), given as file and generation, are served as 3/1, 7/1, 7/2.
        // The map sorts the file ids, this line the generations.
        std::sort(list.begin(), list.end());
        // One list per file: it gathers the delta records of the generations that passed so far
        // and is there for the failure handling of a later one.
        GroupDeltaRecords records;
        for (size_t i = 0; i < list.size() && !IsStopRequested(); ++i) {
            StoredFileKey key;
            key.nAccountId = m_Start.nAccountId;
            key.nBoxId = m_Start.nClientId;
            key.nSetId = m_Start.nSetId;
            key.nApplicationId = nApplicationId;
            key.nDirectoryId = nDirectoryId;
            key.nFileId = nFileId;
            key.nGeneration = list[i];
            // The position is compared, not the generation number: with generation 5 named twice
            // only the second check is the last. When the loops are left early, no report carries
            // the flag.
            const bool bLast = nFileId == nLastFile && i + 1 == list.size();
            bool bRecovered = false;
            ValidateFile(validator, key, bFirst, bLast, pStore.get(), true, bRecovered, records);
            if (bRecovered) {
                // The partner may have put it into the directory's store.
                pStore = openStore();
                bool bAgain = false;
                // The first check of a recovered generation sent no report, so this one takes over
                // the same first and last marks. Partner recovery is off, which limits it to a
                // single repeat.
                ValidateFile(validator, key, bFirst, bLast, pStore.get(), false, bAgain, records);
            }
            bFirst = false;
        }
    }

    m_bHoldReports = false;
    FlushReports();
    m_nDamagedTotal += m_nDamagedCount;
    UpdateMonitorCounters();
}

void CQvValidation::ValidateFile(CStoredFileValidator& validator, const StoredFileKey& key, bool bFirst, bool bLast,
                                 CFileStore* pStore, bool bPartnerRecovery, bool& bRecovered,
                                 GroupDeltaRecords& records)
{
    bRecovered = false;
    BackupFileW_Request_Msg message;
    BackupFileWReq& header = message.m_Header;
    header.m_nFlags = bFirst ? 1 : 0;
    if (bLast)
        header.m_nFlagWord = kFlagLastOfRequest;
    header.m_nField3 = key.nGeneration;
    header.m_nFileId = key.nFileId;
    header.m_nDirId = key.nDirectoryId;
    header.m_nAppId = key.nSetId;

    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    // The status text is tied to the validator's progress interval, so many small files do not
    // each cause an update.
    if (validator.ProgressDue())
        SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString("MON_MSG_FILE_IN_PROCESS", CFormattableData(sPath)));

    CApiError error;
    bool bInStore = false;
    NamedGenerationReader pHolder(OpenNamedGeneration(key, sPath, pStore, bInStore, error));
    SValidatedGeneration checked;
    // The result is dropped on purpose: it clears bytes counted for an earlier generation, so that
    // the first progress report covers this one alone.
    validator.TakeDecodedBytes();
    // The check calls ReportProgress from inside, and this pointer tells it which generation to
    // report. It must be cleared before the message goes out of scope.
    m_pReporting = &message;
    const bool bPassed = pHolder && validator.CheckStoredFile(key, sPath, pHolder.get(), checked, error);
    m_pReporting = nullptr;
    // The reader is given back before the failure handling, which may remove the very data it was
    // reading.
    pHolder.reset();
    if (!bPassed) {
        AddCheckpointText(error, kQvValidationSource, 1);
        HandleFileFailure(pStore, message, key, error, bInStore, sPath, checked, bPartnerRecovery, bRecovered,
                          records);
        return;
    }
    // Reached with recovery off only for a generation a partner has just delivered, so its sizes
    // are added to the set's. An ordinary pass changes no sizes.
    if (!bPartnerRecovery && (checked.nStoredSize != 0 || checked.nProtectedSize != 0))
        GetQvDirector().AddBackupSize(key.nBoxId, key.nSetId, checked.nStoredSize,
                                      static_cast<int64_t>(checked.nProtectedSize), __FILE__, __LINE__);
    if (checked.bHasDeltaRecord)
        records.push_back(std::make_shared<ValidatedDeltaInfo>(checked.deltaRecord));
    CountValidatedFile(message, checked);
}

void CQvValidation::ReportProgress(CStoredFileValidator& validator, const std::string& sText)
{
    SetStatusText(kMonitorKindStatus, CFixedLocalizedString(sText));
    if (m_pReporting == nullptr)
        return;
    // Taking the count also resets it, so each report carries only the bytes since the one before:
    // after 10 MB and then 25 MB decoded in total, the reports say 10 and 15.
    m_pReporting->m_Header.m_dField11 = static_cast<double>(validator.TakeDecodedBytes());
    PostReport(*m_pReporting, kOperationProgress);
    // The same message later carries the final result, which must not repeat a progress figure.
    m_pReporting->m_Header.m_dField11 = 0;
}

void CQvValidation::PostReport(const BackupFileW_Request_Msg& message, int nOperation)
{
    std::shared_ptr<IClientFileQueue> pQueue = m_Session.FileQueue();
    if (!pQueue) {
        // With the file queue gone nobody can receive the held reports, so they are dropped
        // instead of piling up.
        m_Reports.Clear();
        return;
    }
    m_Reports.Add(pQueue.get(), message, nOperation);
    // A progress report says the session is alive during a long file; out
    // of a request's loop nothing is held.
    if (nOperation == kOperationProgress || !m_bHoldReports)
        m_Reports.Flush(pQueue.get());
}

void CQvValidation::FlushReports()
{
    std::shared_ptr<IClientFileQueue> pQueue = m_Session.FileQueue();
    if (pQueue)
        m_Reports.Flush(pQueue.get());
    else
        m_Reports.Clear();
}

void CQvValidation::AnswerComplete()
{
    // Logged before sending, while the response still belongs to this session.
    LogClientEvent(m_Current.pRequest, m_Current.pResponse, m_Current.nOperation);
    std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
    if (pConnection && m_Current.pResponse != nullptr) {
        Abstract_Api_Structure* pResponse = m_Current.pResponse;
        // Cleared before the send, so that neither Run nor DropQueuedMessages deletes a response
        // that has been handed over.
        m_Current.pResponse = nullptr;   // the connection's from here on
        pConnection->SendResponse(pResponse, pResponse->m_nSequence, m_Current.nOperation);
    }
}
