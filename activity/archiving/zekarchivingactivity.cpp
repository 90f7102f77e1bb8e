#include "activity/archiving/zekarchivingactivity.h"

#include <string>
#include <utility>

#include "activity/archiving/archiveitemqueue.h"
#include "activity/archiving/archiverequests.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/browse/dirview.h"
#include "system/links/zekarchiverconnection.h"
#include "system/lockers/dummylocker.h"
#include "system/lockers/persistentlocker.h"
#include "system/lockers/pitclocker.h"
#include "system/lockers/snapshotlocker.h"

namespace zekarchiving {
namespace {
constexpr int32_t kArchivingErrorType = 0x301;
// The director's sequence of archive ids.
constexpr int32_t kArchiveIdSequence = 21;
constexpr int64_t kStageBits = 0xFFFF;
constexpr int64_t kFlagBits = 0xFFFF0000;
}  // namespace
}  // namespace zekarchiving

CZekArchivingActivity::CZekArchivingActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                             const std::string& sLabel, int64_t nOptions,
                                             const std::string& sOwnerName)
    : CGenericSystemActivity(kActivityType),
      m_tLastWork(std::time(nullptr)),
      m_nOptions(nOptions),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_nSetId(nSetId),
      m_sLabel(sLabel),
      m_sUser(sOwnerName)
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, sOwnerName.c_str());
    SetBackupSet(nSetId);
}

CZekArchivingActivity::CZekArchivingActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                             const std::string& sLabel, int64_t nArchiveId, int64_t nZekArchiveId,
                                             std::shared_ptr<CZekArchiverConnection> pConnection, int64_t nOptions,
                                             bool bSessionDriven)
    : CGenericSystemActivity(kActivityType),
      m_pConnection(std::move(pConnection)),
      m_tLastWork(std::time(nullptr)),
      m_nOptions(nOptions),
      m_bSessionDriven(bSessionDriven),
      m_nZekArchiveId(nZekArchiveId),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_nSetId(nSetId),
      m_sLabel(sLabel),
      m_nArchiveId(nArchiveId)
{
    SetActivityType(kActivityType);
    SetDescription(g_ResourceReader.getActivityName("ZEKARCHIVING").c_str());
    SetBackupSet(nSetId);
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :id";
    query.SetLong(":id", nClientId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        m_PendingErrors.push_back(error);
    } else if (rows->Next() != 0) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nClientId);
        m_PendingErrors.push_back(error);
    } else {
        SetOwner(nClientId, sysdb::ColumnText(*rows, 0).c_str());
    }
}

CZekArchivingActivity::~CZekArchivingActivity() = default;

void CZekArchivingActivity::Begin(int64_t nActivityId)
{
    CGenericSystemActivity::Begin(nActivityId);
    std::vector<CApiError> pending;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pending.swap(m_PendingErrors);
    }
    for (const CApiError& error : pending)
        AddError(error);
}

int64_t CZekArchivingActivity::GetZekArchiveId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nZekArchiveId;
}

int64_t CZekArchivingActivity::GetMaxChainLength()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nMaxChainLength;
}

void CZekArchivingActivity::Run()
{
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return IsStopRequested(); });
        m_bFinished = true;
        m_Changed.notify_all();
    }
    SetResultCode(0);
    ParentCallback parent;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        parent = m_Parent;
    }
    if (parent)
        parent(*this, GetStopReasonCode());
}

void CZekArchivingActivity::OnStop()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Changed.notify_all();
}

void CZekArchivingActivity::AttachParent(ParentCallback parent)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Parent = std::move(parent);
}

bool CZekArchivingActivity::AddItem(const std::shared_ptr<CFileStore>& /*pStore*/, const ZekArchiveItem& /*item*/,
                                    CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_tLastWork = std::time(nullptr);
    }
    // The job's exchanges with the archiving server are not built yet: no
    // link is opened for an item that could not be sent.
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
    return false;
}

bool CZekArchivingActivity::ArchiveFile(const std::shared_ptr<CFileStore>& pStore, const ZekArchiveItem& item,
                                        CApiError& error)
{
    // Without a link nothing is queued, so there is nothing to wait for: the
    // item's refusal is the file's failure.
    CApiError cause;
    if (AddItem(pStore, item, cause))
        return true;
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_ARCHIVING_OF_FILE_FAILED",
                std::to_string(item.nDirectoryId), std::to_string(item.nFileId));
    if (!cause.m_sText.empty())
        error.AddErrorText(cause.m_sText.c_str());
    return false;
}

int64_t CZekArchivingActivity::GetJobId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nJobId;
}

void CZekArchivingActivity::CheckIdle()
{
    bool bIdle = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        bIdle = std::time(nullptr) - m_tLastWork >= kIdleSeconds;
    }
    if (bIdle)
        StopWithReason(0, nullptr);
}

bool CZekArchivingActivity::WaitForCompletion(CApiError& /*error*/)
{
    return true;   // nothing is ever queued without a link
}

bool CZekArchivingActivity::IsFinished()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bFinished;
}

bool CZekArchivingActivity::IsArchiverConnected()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pConnection && m_pConnection->IsConnected();
}

void CZekArchivingActivity::UpdateStatus(int64_t nValue)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    if (m_nArchiveId == 0)
        return;
    if ((nValue & zekarchiving::kStageBits) != 0)
        m_nStatus = (m_nStatus & ~zekarchiving::kStageBits) | nValue;
    else if ((nValue & zekarchiving::kFlagBits) != 0)
        m_nStatus = (m_nStatus & zekarchiving::kStageBits) | nValue;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase != nullptr) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE archive_request SET status = :s WHERE archive_id = :id";
        update.SetLong(":s", m_nStatus);
        update.SetLong(":id", m_nArchiveId);
        if (sysdb::Execute(*pDatabase, update, error))
            return;
    }
    AddError(error);
}

bool CZekArchivingActivity::CreateRequestAndLocker(int64_t nOptions, CApiError& error)
{
    std::unique_ptr<IAccessLocker>& pLocker = m_pLocker;
    auto replaceQueue = [this](int64_t nQueueId) {
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_pItemQueue = std::make_unique<CArchiveItemQueue>(nQueueId);
        }
        m_QueueChanged.notify_all();
    };
    if ((nOptions & kOptionOwnRequest) == 0) {
        {
            std::lock_guard<std::mutex> lock(m_StatusMutex);
            m_nArchiveId = 0;
        }
        pLocker = std::make_unique<CDummyLocker>();
        replaceQueue(-1);
        return true;
    }

    CQvDirector& director = GetQvDirector();
    const std::string sName = g_ResourceReader.getActivityName("ZEKARCHIVING");
    if (!director.PersistentLock(m_nAccountId, m_nClientId, m_nSetId, kPersistentLockArchiveRequest,
                                 kArchiveRequestLockType, sName, error, (nOptions & kOptionLatestOnly) != 0))
        return false;
    auto giveBack = [&] {
        director.PersistentUnlock(m_nAccountId, m_nClientId, m_nSetId, kPersistentLockArchiveRequest);
    };

    const int64_t nArchiveId = director.getNextSysID(zekarchiving::kArchiveIdSequence);
    ApiPreparedStatement values;
    values.SetLong(":archive_id", nArchiveId);
    values.SetTime(":request_time", static_cast<long>(std::time(nullptr)));
    values.SetLong(":box_id", m_nClientId);
    values.SetLong(":set_id", m_nSetId);
    values.SetText(":session_label", m_sLabel);
    values.SetLong(":archive_options", nOptions);
    values.SetLong(":zek_archive_id", 0);
    values.SetLong(":status", kStageNew);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"archive_id", ":archive_id"},       {"request_time", ":request_time"},
        {"box_id", ":box_id"},               {"set_id", ":set_id"},
        {"session_label", ":session_label"}, {"archive_options", ":archive_options"},
        {"zek_archive_id", ":zek_archive_id"}, {"status", ":status"}};
    if (!AuditedInsertArchiveRequest(error, m_sUser, values, pairs,
                                     {"archive_id", "box_id", "set_id", "session_label"})) {
        giveBack();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_nArchiveId = nArchiveId;
        m_nStatus = kStageNew;
    }

    if (!director.LockBackupSet(-2, -2, -nArchiveId, kLockModeGeneric, kArchiveRequestLockType, sName,
                                m_pRequestLock, error, GetActivityId())) {
        // The row goes again: a failed set-up leaves neither row nor lock.
        CApiError undoError;
        if (!AuditedDeleteArchiveRequest(undoError, "system", nArchiveId))
            LogApiError(undoError, "", 0, "");
        {
            std::lock_guard<std::mutex> lock(m_StatusMutex);
            m_nArchiveId = 0;
            m_nStatus = 0;
        }
        giveBack();
        return false;
    }

    auto pCopy = std::make_unique<CPITCLocker>(this);
    if (pCopy->Prepare(GetTypeIndex(), nArchiveId)) {
        giveBack();
        pLocker = std::move(pCopy);
    } else if ((nOptions & kOptionSnapshot) != 0) {
        pLocker = std::make_unique<CSnapshotLocker>(nArchiveId, m_nAccountId, m_nClientId, m_nSetId, false, this);
    } else {
        pLocker = std::make_unique<CPersistentLocker>(m_nAccountId, m_nClientId, m_nSetId);
    }
    replaceQueue(nArchiveId);
    return true;
}

void CZekArchivingActivity::CompleteRequest()
{
    CApiError error;
    if (m_pLocker && !m_pLocker->Unlock(error)) {
        AddError(error);
        return;
    }
    const int64_t nArchiveId = GetArchiveId();
    // A job without a row has neither row nor spool file to remove.
    if (nArchiveId == 0)
        return;
    if (!AuditedDeleteArchiveRequest(error, "system", nArchiveId)) {
        AddError(error);
        return;
    }
    CApiError spoolError;
    if (!DeleteArchiveSpoolFile(nArchiveId, spoolError))
        LogApiError(spoolError, "", 0, "");
}

int64_t CZekArchivingActivity::GetArchiveId()
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    return m_nArchiveId;
}

int64_t CZekArchivingActivity::GetStatus()
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    return m_nStatus;
}

IAccessLocker* CZekArchivingActivity::GetLocker()
{
    return m_pLocker.get();
}

CArchiveItemQueue* CZekArchivingActivity::GetItemQueue()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_pItemQueue.get();
}

void CZekArchivingActivity::SetRequestActivity(const std::shared_ptr<CZekRequestActivity>& pRequest)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pRequestActivity = pRequest;
}

std::shared_ptr<CZekRequestActivity> CZekArchivingActivity::GetRequestActivity()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pRequestActivity.lock();
}

void CZekArchivingActivity::StopFromRequest()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStoppedByRequest = true;
    }
    StopWithReason(kStopReasonClientUser, nullptr);
}

bool CZekArchivingActivity::IsStoppedByRequest()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bStoppedByRequest;
}

bool CZekArchivingActivity::IsProcessStopped()
{
    return IsStopRequested() || !IsArchiverConnected();
}

bool IsRequestNotStarted(int64_t nStatus)
{
    return (nStatus & zekarchiving::kStageBits) < CZekArchivingActivity::kStageArchiving;
}

std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivity(int64_t /*nAccountId*/, int64_t /*nClientId*/,
                                                                  int64_t /*nSetId*/, const std::string& /*sLabel*/,
                                                                  int64_t /*nOptions*/,
                                                                  const std::string& /*sOwnerName*/, int /*nFlag*/,
                                                                  CApiError& error)
{
    // Archiving needs the link to the archiving server, which this server
    // does not have: no client may archive.
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_CLN_ZEK_NOT_ALLOWED");
    return nullptr;
}

bool StartZekArchivingActivity(const std::shared_ptr<CZekArchivingActivity>& /*pActivity*/, CApiError& error)
{
    SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_CLN_ZEK_NOT_ALLOWED");
    return false;
}

bool QueueZekArchiveSelection(CZekArchivingActivity& activity, const CBSDirView& view,
                              const std::vector<ZekArchiveSelection>& selection, CApiError& error)
{
    for (const ZekArchiveSelection& entry : selection) {
        const CBSDirView* pNode = CBSDirView::FindPath(&view, entry.sPath);
        if (pNode == nullptr) {
            CApiError missing;
            SetKeyError(missing, zekarchiving::kArchivingErrorType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
            missing.AddErrorText(entry.sPath.c_str());
            activity.AddError(missing);
            continue;
        }
        ZekArchiveItem item;
        item.nApplicationId = pNode->m_nApplicationId;
        item.nDirectoryId = pNode->m_nEntryId;
        item.nFileId = entry.nSelector;
        if (!activity.AddItem(nullptr, item, error))
            return false;
    }
    return activity.WaitForCompletion(error);
}
