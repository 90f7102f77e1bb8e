/*
 * Prepares, tracks and closes one archiving job of a backup set on the archiving server.
 * CreateZekArchivingActivity starts a fresh job and CreateZekArchivingActivityForRequest resumes a
 * stored request; with a set given, both go through PrepareJob, which obtains request lock, locker
 * and item queue, then builds the file store cache on the locker's path manager, and opens the
 * server's job last. CompleteRequest removes the request with its locks, and EndJob closes the
 * server's side. The archive id and status word are guarded by m_StatusWordMutex, the queue
 * pointer by m_QueueMutex, and the job id and most other shared state by m_Mutex.
 */
#include "activity/archiving/zekarchivingactivity.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "activity/archiving/archiveitemqueue.h"
#include "activity/archiving/archiverequests.h"
#include "activity/common/escrowedkeys.h"
#include "api/eventlog.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/browse/dirview.h"
#include "system/links/zekarchiverconnection.h"
#include "system/lockers/archiverequestlock.h"
#include "system/lockers/dummylocker.h"
#include "system/lockers/persistentlocker.h"
#include "system/lockers/pitclocker.h"
#include "system/lockers/snapshotlocker.h"
#include "system/stores/filestorecache.h"
#include "system/stores/setheaderflag.h"
#include "util/configids.h"
#include "util/setname.h"
#include "util/settings.h"

namespace zekarchiving {
namespace {
constexpr int32_t kArchivingErrorType = 0x301;
// The director's sequence of archive ids.
constexpr int32_t kArchiveIdSequence = 21;
// The status word carries the stage in its low 16 bits and flags in the 16 above. Stages are
// compared by size, so the flags have to be masked off first.
constexpr int64_t kStageBits = 0xFFFF;
constexpr int64_t kFlagBits = 0xFFFF0000;
constexpr int32_t kInformationType = 0x101;
// The client tool bit of archiving.
constexpr int32_t kArchivingToolBit = 13;
// Bits of the set's type word the archiving server is not sent.
constexpr uint64_t kSetFlagsNotSent = 0xF000;
// The client information attributes the client selection reads.
constexpr int64_t kAttrReceivedAt = 10;
constexpr int64_t kAttrCountry = 14;
constexpr int64_t kAttrEmployees = 15;
constexpr int64_t kAttrIndustry = 16;
// Setting -21's bit that sends the escrowed keys with the client.
constexpr int64_t kEscrowKeysBit = 0x4;

// A text's leading decimal number (sign allowed), 0 when it has none.
int64_t LeadingNumber(const std::string& sText)
{
    // A text such as "250 staff" gives 250. A number too large for 64 bits ends at the nearest
    // limit.
    return static_cast<int64_t>(std::strtoll(sText.c_str(), nullptr, 10));
}

// The 16 bytes of a cookie column (zeros for NULL); cookie is cleared first.
void ReadCookie(ApiResultSet& rows, int nColumn, CZekArchivingActivity::Cookie& cookie)
{
    cookie.fill(0);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, reinterpret_cast<char*>(cookie.data()), static_cast<int>(cookie.size()));
}

// Overwrites a text that held a key before it goes.
struct WipedText {
    std::string s;
    ~WipedText()
    {
        // Written through a volatile pointer so that the compiler cannot drop the stores to a
        // string that is about to be destroyed.
        volatile char* p = s.empty() ? nullptr : &s[0];
        for (size_t i = 0; i < s.size(); ++i)
            p[i] = 0;
    }
};
}  // namespace
}  // namespace zekarchiving

// This form takes no link: m_pConnection stays null, and OpenClientJob refuses such an activity.
// The owner is the system under the given name.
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
    // The activity is owned under the client's number, which only the database knows. A
    // constructor cannot return an error, so a failed lookup is kept in m_PendingErrors and
    // reported by Begin; the activity is still made, without that owner.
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

CZekArchivingActivity::~CZekArchivingActivity()
{
    // The body has ended (or never began).
    {
        // Taking the mutex and letting it go at once waits for a body that still holds it.
        std::lock_guard<std::mutex> run(m_RunMutex);
    }
    // Ends the server's job while the link is still a member. After a factory's failure path has
    // already called it, the job id is 0 and nothing is sent.
    EndJob();
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_pItemQueue.reset();
    }
    m_pAnnouncer.reset();
    // The cache's stores are read through the locker's path manager and
    // report to this activity: they go first, while both are whole.
    std::shared_ptr<FileStoreCache> pCache;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Swapped out under the mutex but destroyed after it is released, because the stores
        // report to this activity while they go and may need m_Mutex themselves.
        pCache.swap(m_pFileStoreCache);
    }
    pCache.reset();
}

void CZekArchivingActivity::Begin(int64_t nActivityId)
{
    CGenericSystemActivity::Begin(nActivityId);
    std::vector<CApiError> pending;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Errors gathered before the activity had its id are taken out under the mutex and
        // reported without it, each one once.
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

void CZekArchivingActivity::AttachParent(ParentCallback parent)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Parent = std::move(parent);
}

int64_t CZekArchivingActivity::GetJobId()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nJobId;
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

// Merges a stage or flags into the status word and stores the result. A value with stage bits
// replaces the stage and adds its flags: 0x10002 with 3 becomes 0x10003. A value with flag bits
// alone replaces the flags: 0x10003 with 0x20000 becomes 0x20003. The mutex is held through the
// database write, so the row takes the changes in the order the word did. A failed write is
// reported, but the word in memory keeps its new value.
void CZekArchivingActivity::UpdateStatus(int64_t nValue)
{
    std::lock_guard<std::mutex> lock(m_StatusWordMutex);
    // An activity without a request row has nowhere to store a status, and its word stays
    // unchanged.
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

// Builds a new request in steps that each rest on the one before: the set's persistent lock, the
// row, the lock on the request itself, then the locker and the queue. A failure up to the request
// lock undoes what was taken, so the caller finds archive id 0 and no locker.
bool CZekArchivingActivity::CreateRequestAndLocker(int64_t nOptions, CApiError& error)
{
    std::unique_ptr<IAccessLocker>& pLocker = m_pLocker;
    // The waiters are woken after the mutex is free, so they can take it at once and look at the
    // new queue.
    auto replaceQueue = [this](int64_t nQueueId) {
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_pItemQueue = std::make_unique<CArchiveItemQueue>(nQueueId);
        }
        m_QueueChanged.notify_all();
    };
    // Without kOptionOwnRequest no row is stored and the set is not locked here. Archive id 0
    // marks this case for the other methods: UpdateStatus does nothing, and CompleteRequest stops
    // once the locker is unlocked.
    if ((nOptions & kOptionOwnRequest) == 0) {
        {
            std::lock_guard<std::mutex> lock(m_StatusWordMutex);
            m_nArchiveId = 0;
        }
        pLocker = std::make_unique<CDummyLocker>();
        replaceQueue(-1);
        return true;
    }

    CQvDirector& director = GetQvDirector();
    const std::string sName = g_ResourceReader.getActivityName("ZEKARCHIVING");
    // The set is locked before the row is written, so a row is not stored for a set whose lock was
    // refused. From here to the request lock, each failure has to call giveBack.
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
    // Stays 0 until OpenJob writes the archiving server's id into the row.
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
        // The id is published only once its row exists, because a nonzero id lets UpdateStatus
        // write to that row.
        std::lock_guard<std::mutex> lock(m_StatusWordMutex);
        m_nArchiveId = nArchiveId;
        m_nStatus = kStageNew;
    }

    // The request is locked like a set, under the negated archive id: request 57 becomes set -57
    // of account and client -2. PrepareJob builds the same key when it resumes a request, so both
    // ways in meet on one lock.
    if (!director.LockBackupSet(-2, -2, -nArchiveId, kLockModeGeneric, kArchiveRequestLockType, sName,
                                m_pRequestLock, error, GetActivityId())) {
        // The row goes again: a failed set-up leaves neither row nor lock.
        CApiError undoError;
        if (!AuditedDeleteArchiveRequest(undoError, "system", nArchiveId))
            LogApiError(undoError, "", 0, "");
        {
            std::lock_guard<std::mutex> lock(m_StatusWordMutex);
            // Back to 0, so that the CompleteRequest a factory calls after a failure does not
            // delete the row or give back the set's lock a second time.
            m_nArchiveId = 0;
            m_nStatus = 0;
        }
        giveBack();
        return false;
    }

    // Three ways to read the set, tried in this order: a copy, whatever the options say; a
    // snapshot, when kOptionSnapshot asks for it; otherwise the set itself under its persistent
    // lock. A copy that cannot be prepared is no error, it only leads to the next way.
    auto pCopy = std::make_unique<CPITCLocker>(this);
    if (pCopy->Prepare(GetTypeIndex(), nArchiveId)) {
        // Read from the copy now: the set's lock goes back unless another
        // request of the set remains.
        ReleaseArchiveRequestLock(nArchiveId, m_nAccountId, m_nClientId, m_nSetId);
        pLocker = std::move(pCopy);
    } else if ((nOptions & kOptionSnapshot) != 0) {
        pLocker = std::make_unique<CSnapshotLocker>(nArchiveId, m_nAccountId, m_nClientId, m_nSetId, false, this);
    } else {
        pLocker = std::make_unique<CPersistentLocker>(nArchiveId, m_nAccountId, m_nClientId, m_nSetId);
    }
    // The queue is named after the stored request, so a later resume with the same archive id
    // opens the same one.
    replaceQueue(nArchiveId);
    return true;
}

// Ends the request for good. Each step is reached only when the one before it worked: a locker
// that cannot unlock leaves the row in place, and a row that cannot be deleted keeps the release
// below from running. The spool file goes last, and a failure there is only logged, since the
// request no longer exists by then.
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
    // A locker that no longer held the set's lock (a copy, a snapshot) left
    // it to the set's other requests; the last of them gives it back.
    ReleaseArchiveRequestLock(nArchiveId, m_nAccountId, m_nClientId, m_nSetId);
    CApiError spoolError;
    if (!DeleteArchiveSpoolFile(nArchiveId, spoolError))
        LogApiError(spoolError, "", 0, "");
}

int64_t CZekArchivingActivity::GetArchiveId()
{
    std::lock_guard<std::mutex> lock(m_StatusWordMutex);
    return m_nArchiveId;
}

int64_t CZekArchivingActivity::GetStatus()
{
    std::lock_guard<std::mutex> lock(m_StatusWordMutex);
    return m_nStatus;
}

IAccessLocker* CZekArchivingActivity::GetLocker()
{
    // The activity keeps ownership; the pointer is good only until PrepareJob resets the locker or
    // the activity goes.
    return m_pLocker.get();
}

CArchiveItemQueue* CZekArchivingActivity::GetItemQueue()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // The mutex covers reading the pointer, not its use. The queue belongs to the activity and is
    // replaced when a request is prepared, so callers fetch it again and do not keep it.
    return m_pItemQueue.get();
}

void CZekArchivingActivity::SetRequestActivity(const std::shared_ptr<CZekRequestActivity>& pRequest)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Held weakly, so the job does not keep its request activity alive; GetRequestActivity gives
    // null once that one has gone.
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
        // Set before the stop is signalled, so that a thread woken by the stop already sees who
        // asked for it. The mutex is free again before StopWithReason runs.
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
    // A lost link counts as a stop: without the archiving server the job has nothing left to work
    // with.
    return IsStopRequested() || !IsArchiverConnected();
}

void CZekArchivingActivity::RecordSetupError(const CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The flag tells GetSetupError that there is something to hand out; without it the caller's
    // error is left untouched. Type, number and text are what is kept, and a later failure
    // replaces an earlier one.
    m_bSetupFailed = true;
    m_SetupError.m_nType = error.m_nType;
    m_SetupError.m_nNumber = error.m_nNumber;
    m_SetupError.m_sText = error.m_sText;
}

bool CZekArchivingActivity::GetSetupError(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_bSetupFailed)
        return false;
    error.m_nType = m_SetupError.m_nType;
    error.m_nNumber = m_SetupError.m_nNumber;
    error.m_sText = m_SetupError.m_sText;
    return true;
}

std::string CZekArchivingActivity::GetSetName()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_sSetName;
}

bool CZekArchivingActivity::GetSetDataMarker()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bSetDataMarker;
}

std::shared_ptr<FileStoreCache> CZekArchivingActivity::GetFileStoreCache()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pFileStoreCache;
}

int64_t CZekArchivingActivity::StartFlags(int64_t nOptions, bool bSessionDriven)
{
    // Option bit 1 moves to bit 0, a session-driven job sets bit 1, and option bits 5 and 6 pass
    // through in place. Options 0x62 of a session-driven job give 1 | 2 | 0x60 = 0x63; options
    // 0x04 of any other job give 0.
    return ((nOptions >> 1) & 1) | (bSessionDriven ? 2 : 0) | (nOptions & 0x60);
}

void CZekArchivingActivity::SetLoadedStatus(int64_t nStatus)
{
    std::lock_guard<std::mutex> lock(m_StatusWordMutex);
    // Sets the word alone; the row it was read from is not written again.
    m_nStatus = nStatus;
}

CBasicPathManager* CZekArchivingActivity::SetupPathManager(CApiError& error)
{
    // Up to this stage the set is described through the global path manager, and no locker is
    // needed. Past it the locker's own path manager is used, so a missing locker is an error. The
    // result is borrowed in both cases and must not be deleted.
    if ((GetStatus() & zekarchiving::kStageBits) <= kStageFailedBeforeArchiving)
        return &g_sPathManager;
    CBasicPathManager* pPathManager = nullptr;
    if (!m_pLocker) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
        return nullptr;
    }
    if (!m_pLocker->GetPathManager(pPathManager, error))
        return nullptr;
    return pPathManager;
}

bool CZekArchivingActivity::ReadSetDescription(CBasicPathManager& pathManager, CDirDesc& desc, CApiError& error)
{
    std::string sSetPath;
    pathManager.GetSetPath(sSetPath, m_nAccountId, m_nClientId, m_nSetId, 0, 0, 0, 0);
    return desc.Load(sSetPath, error, extendfs::g_DefaultScanModeInfo, this);
}

// Looks the account up and selects it for the current job, so InitialiseJob must have stored the
// job id before. The cookie is handed back as well, because OpenJob passes it on to
// StartArchiving.
bool CZekArchivingActivity::SelectAccount(Cookie& cookie, CApiError& error)
{
    cookie.fill(0);
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT company_name, account_num, enc_cookie FROM customer WHERE account_id = :id";
    query.SetLong(":id", m_nAccountId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next gives 0 for a row, so anything else means that there is no such account or that the
    // read failed.
    if (rows->Next() != 0) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_FAILED_TO_GET_ACC_INFO", m_nAccountId);
        return false;
    }
    const std::string sCompany = sysdb::ColumnText(*rows, 0);
    const std::string sAccount = sysdb::ColumnText(*rows, 1);
    zekarchiving::ReadCookie(*rows, 2, cookie);
    // Closed before the call, so that no result set stays open while the archiving server answers.
    rows.reset();
    return m_pConnection->SelectAccount(GetJobId(), sCompany, sAccount, cookie.data(), error);
}

bool CZekArchivingActivity::SelectClient(Cookie& cookie, CApiError& error)
{
    cookie.fill(0);
    const bool bKeys = (Settings().GetLong(configid::kKeyEscrowSettings) & zekarchiving::kEscrowKeysBit) != 0;
    // Each attribute of the client's latest report (the one received last).
    auto attribute = [](const char* pszParameter, const char* pszName) {
        // The subselect takes the attribute from the report that i2 stands for, matching both
        // client and cluster id, so values of different reports are not mixed.
        return std::string(",coalesce((select i1.attrvalue from qvclientinfo i1 where i1.box_id = i2.box_id and "
                           "i1.box_cluster_id = i2.box_cluster_id and i1.attr_id = ") +
               pszParameter + "),'') as " + pszName;
    };
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.qvbox_snum, c.type, c.description, c.enc_cookie " +
                   attribute(":AttrIDCountry", "country") + attribute(":AttrIDEmployees", "employees") +
                   attribute(":AttrIDIndustry", "industry");
    if (bKeys)
        query.m_sSQL += ",box_enc_type, box_key, acc_enc_type, acc_key";
    // i2 is the report with the highest received-at value. The left join keeps a client that has
    // never sent a report; its country, employees and industry then come out as 0.
    query.m_sSQL += " from qvbox c LEFT JOIN qvclientinfo i2 ON c.box_id = i2.box_id and i2.attr_id = "
                    ":AttrIDReceivedAt   and i2.attrvalue = (select max(i3.attrvalue) from QvClientInfo i3 where "
                    "i3.box_id = i2.box_id and i3.attr_id = i2.attr_id) ";
    if (bKeys)
        query.m_sSQL += "LEFT JOIN qvbox_enckey e ON c.box_id = e.box_id ";
    query.m_sSQL += "where c.box_id = :id";
    query.SetLong(":id", m_nClientId);
    query.SetLong(":AttrIDReceivedAt", zekarchiving::kAttrReceivedAt);
    query.SetLong(":AttrIDCountry", zekarchiving::kAttrCountry);
    query.SetLong(":AttrIDEmployees", zekarchiving::kAttrEmployees);
    query.SetLong(":AttrIDIndustry", zekarchiving::kAttrIndustry);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", m_nClientId);
        return false;
    }
    const std::string sSerial = sysdb::ColumnText(*rows, 0);
    const int64_t nType = sysdb::ColumnLong(*rows, 1);
    const std::string sDescription = sysdb::ColumnText(*rows, 2);
    zekarchiving::ReadCookie(*rows, 3, cookie);
    const int64_t nCountry = zekarchiving::LeadingNumber(sysdb::ColumnText(*rows, 4));
    const int64_t nEmployees = zekarchiving::LeadingNumber(sysdb::ColumnText(*rows, 5));
    const int64_t nIndustry = zekarchiving::LeadingNumber(sysdb::ColumnText(*rows, 6));
    int32_t nClientKeyType = 0;
    int32_t nAccountKeyType = 0;
    // Declared outside the block because the call at the end sends them. Their destructors wipe
    // the plain keys on every way out, the failed decode included.
    zekarchiving::WipedText clientKey;
    zekarchiving::WipedText accountKey;
    // Columns 7 to 10 exist only when the query was built with the keys: client type, client key,
    // account type, account key. A column added to the select list before them shifts all four.
    if (bKeys) {
        zekarchiving::WipedText storedClient{sysdb::ColumnText(*rows, 8)};
        zekarchiving::WipedText storedAccount{sysdb::ColumnText(*rows, 10)};
        const int32_t nStoredClientType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        const int32_t nStoredAccountType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 9));
        rows.reset();
        if (!DecodeEscrowedKeyText(storedClient.s, nStoredClientType, clientKey.s, error) ||
            !DecodeEscrowedKeyText(storedAccount.s, nStoredAccountType, accountKey.s, error))
            return false;
        // A type without a key is sent as none.
        nClientKeyType = clientKey.s.empty() ? 0 : nStoredClientType;
        nAccountKeyType = accountKey.s.empty() ? 0 : nStoredAccountType;
    }
    rows.reset();
    return m_pConnection->SelectClient(GetJobId(), sSerial, nType, nCountry, nEmployees, nIndustry, sDescription,
                                       cookie.data(), nClientKeyType, clientKey.s, nAccountKeyType, accountKey.s,
                                       error);
}

// Opens a job on the server and selects account and client for it. For a job without a set this is
// the whole preparation; OpenJob goes on from here to the set.
bool CZekArchivingActivity::OpenClientJob(Cookie& accountCookie, Cookie& clientCookie, CApiError& error)
{
    if (!m_pConnection) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
        return false;
    }
    int64_t nJobId = 0;
    if (!m_pConnection->InitialiseJob(nJobId, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Stored as soon as the server has given it, so that EndJob can close the job when one of
        // the following steps fails.
        m_nJobId = nJobId;
    }
    int64_t nChain = 0;
    if (!m_pConnection->MaxChainLength(nChain, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nMaxChainLength = nChain;
    }
    return SelectAccount(accountCookie, error) && SelectClient(clientCookie, error);
}

bool CZekArchivingActivity::OpenJob(CApiError& error)
{
    Cookie accountCookie{};
    Cookie clientCookie{};
    // The cookies go with the job's requests only.
    struct Wipe {
        // The references let one destructor clear both cookies on each return of OpenJob, early or
        // late. They have to last until StartArchiving, which is given both.
        Cookie& a;
        Cookie& b;
        ~Wipe()
        {
            a.fill(0);
            b.fill(0);
        }
    } wipe{accountCookie, clientCookie};
    if (!OpenClientJob(accountCookie, clientCookie, error))
        return false;

    CBasicPathManager* pPathManager = SetupPathManager(error);
    if (pPathManager == nullptr)
        return false;
    CDirDesc desc(pPathManager->GetExtendFS());
    if (!ReadSetDescription(*pPathManager, desc, error))
        return false;
    std::string sFirst, sMiddle, sLast;
    if (!SplitSetName(desc.text1, sFirst, sMiddle, sLast)) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_FAILED_TO_PARSE_SET_NAME", desc.text1);
        return false;
    }
    SetStatusText(kMonitorKindTitle, CFixedLocalizedString(desc.text1));
    const bool bMarker = ReadSetHeaderFlag(m_nAccountId, m_nClientId, m_nSetId);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Both values are published together under the mutex, for GetSetName and GetSetDataMarker
        // on other threads.
        m_sSetName = desc.text1;
        m_bSetDataMarker = bMarker;
    }

    const int64_t nJobId = GetJobId();
    // The set's type word (the set folder's third header value).
    const int64_t nSetFlags =
        static_cast<int64_t>(static_cast<uint64_t>(desc.headerValue3) & 0xFFFFFFFFu & ~zekarchiving::kSetFlagsNotSent);
    // The type word goes out cut to 32 bits and without bits 12 to 15: 0x1F003 is sent as 0x10003.
    if (!m_pConnection->SelectBackupSet(nJobId, m_nSetId, nSetFlags, sFirst, sMiddle, sLast, error))
        return false;
    // The stored archive is continued only when the option asks for it. Otherwise 0 is passed, and
    // the id the server returns replaces the stored one, in memory and in the row.
    const int64_t nContinued = (m_nOptions & kOptionContinueArchive) != 0 ? GetZekArchiveId() : 0;
    int64_t nZekArchiveId = 0;
    // The trailer values are not passed in index order (1, 2, 4, 3, 0), text3 goes before text2,
    // and the client's cookie before the account's. Several neighbours share a type, so the
    // compiler would not notice a swap.
    if (!m_pConnection->StartArchiving(nJobId, nContinued, StartFlags(m_nOptions, m_bSessionDriven),
                                       desc.trailerValues[1], desc.trailerValues[2], desc.trailerValues[4],
                                       desc.trailerValues[3], desc.trailerValues[0], desc.text3, desc.text2,
                                       clientCookie.data(), accountCookie.data(), m_sLabel, nZekArchiveId, error))
        return false;
    // A continued archive keeps its id, which the activity and the row already hold.
    if (nContinued != 0)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nZekArchiveId = nZekArchiveId;
    }
    const int64_t nArchiveId = GetArchiveId();
    // A job without a row keeps the id in memory only.
    if (nArchiveId == 0)
        return true;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE archive_request SET zek_archive_id = :b WHERE archive_id = :id";
    update.SetLong(":b", nZekArchiveId);
    update.SetLong(":id", nArchiveId);
    return sysdb::Execute(*pDatabase, update, error);
}

std::string CZekArchivingActivity::BuildDescription()
{
    std::vector<CApiError> errors;
    std::string sDescription;
    {
        CApiError error;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT account_num, qvbox_snum FROM qvbox WHERE box_id = :id";
        query.SetLong(":id", m_nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows) {
            errors.push_back(error);
        } else if (rows->Next() != 0) {
            SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", m_nClientId);
            errors.push_back(error);
        } else {
            sDescription = sysdb::ColumnText(*rows, 0) + "\\" + sysdb::ColumnText(*rows, 1);
        }
    }
    if (!sDescription.empty()) {
        CApiError error;
        CBasicPathManager* pPathManager = SetupPathManager(error);
        bool bNamed = false;
        if (pPathManager != nullptr) {
            CDirDesc desc(pPathManager->GetExtendFS());
            if (ReadSetDescription(*pPathManager, desc, error)) {
                sDescription += "\\" + desc.text1;
                bNamed = true;
            }
        }
        if (!bNamed) {
            errors.push_back(error);
            sDescription += "\\???";
        }
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PendingErrors.insert(m_PendingErrors.end(), errors.begin(), errors.end());
    return sDescription;
}

// Gets everything in place for the run, either from a stored request or by making a new one. On
// false the caller has to clean up, and the two factories differ in that: a fresh request is
// removed again, a stored one is kept.
bool CZekArchivingActivity::PrepareJob(CApiError& error)
{
    m_pLocker.reset();
    const int nCacheLimit = static_cast<int>(Settings().GetLong(configid::kDataWriterLimit));
    CBasicPathManager* pPathManager = nullptr;
    // A stored request is resumed also when its row holds no archive id of
    // the archiving server yet (a job cut before ZekJobStartArchiving was
    // answered): a new request would find the set locked by the stored one.
    if (GetArchiveId() != 0 || GetZekArchiveId() != 0) {
        const int64_t nArchiveId = GetArchiveId();
        // The request is locked before its locker and queue are touched, so that two activities do
        // not open the same stored request.
        if (!GetQvDirector().LockBackupSet(-2, -2, -nArchiveId, kLockModeGeneric, kArchiveRequestLockType,
                                           g_ResourceReader.getActivityName("ZEKARCHIVING"), m_pRequestLock, error,
                                           GetActivityId()))
            return false;
        m_pLocker = CreateLockerForArchiveRequest(nArchiveId, true, this, error);
        if (!m_pLocker || !m_pLocker->GetPathManager(pPathManager, error)) {
            RecordSetupError(error);
            return false;
        }
        bool bOpened = false;
        {
            // The queue's own lock nests beneath the queue mutex.
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            m_pItemQueue = std::make_unique<CArchiveItemQueue>(nArchiveId);
            // A resumed queue is opened right away, so that an unreadable one fails the set-up
            // here and not later in the run.
            bOpened = m_pItemQueue->EnsureOpen(error);
        }
        m_QueueChanged.notify_all();
        if (!bOpened) {
            RecordSetupError(error);
            return false;
        }
    } else {
        if (!CreateRequestAndLocker(m_nOptions, error))
            return false;
        if (!m_pLocker->GetPathManager(pPathManager, error))
            return false;
    }
    {
        // The cache reads through the path manager it is given and does not own it. The locker
        // behind that pointer must therefore outlive the cache, which is the order the destructor
        // keeps.
        auto pCache = std::make_shared<FileStoreCache>(this, m_nAccountId, m_nClientId, m_nSetId, nCacheLimit,
                                                       pPathManager);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pFileStoreCache = std::move(pCache);
    }
    if (!OpenJob(error)) {
        RecordSetupError(error);
        return false;
    }
    // Comes after OpenJob, once the request is known to work; its database errors no longer affect
    // the result.
    const std::string sDescription = BuildDescription();
    if (!sDescription.empty())
        SetDescription(sDescription.c_str());
    return true;
}

void CZekArchivingActivity::EndJob()
{
    int64_t nJobId = 0;
    std::shared_ptr<CZekArchiverConnection> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        nJobId = m_nJobId;
        // Taken and cleared in one step under the mutex, so of several calls only one ends the
        // job. The link is copied to be used without the mutex. When the link is down nothing is
        // sent, and the id is given up all the same.
        m_nJobId = 0;
        pConnection = m_pConnection;
    }
    if (nJobId == 0 || !pConnection || !pConnection->IsConnected())
        return;
    CApiError error;
    if (!pConnection->EndJob(nJobId, error))
        AddError(error);
}

bool IsRequestNotStarted(int64_t nStatus)
{
    // The flags are masked off first: a stage with flag 0x10000 set would otherwise count as
    // larger than any plain stage.
    return (nStatus & zekarchiving::kStageBits) < CZekArchivingActivity::kStageArchiving;
}

std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivity(int64_t nAccountId, int64_t nClientId,
                                                                  int64_t nSetId, const std::string& sLabel,
                                                                  int64_t nOptions, const std::string& sOwnerName,
                                                                  int nFlag, CApiError& error)
{
    // Checked before a link is asked for or a row written, so a refused client leaves nothing
    // behind.
    if (!GetQvDirector().IsClientToolEnabled(nClientId, zekarchiving::kArchivingToolBit)) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_CLN_ZEK_NOT_ALLOWED");
        return nullptr;
    }
    std::shared_ptr<CZekArchiverConnection> pConnection;
    if (!GetZekArchiverConnection(pConnection, error, false))
        return nullptr;
    // Both ids are 0, which sends PrepareJob down its branch for a new request.
    auto pActivity = std::make_shared<CZekArchivingActivity>(nAccountId, nClientId, nSetId, sLabel, 0, 0,
                                                             std::move(pConnection), nOptions, nFlag != 0);
    pActivity->SetRequestingUser(sOwnerName);
    bool bOpened = false;
    // Without a set there is nothing to lock or read, so only account and client are selected. No
    // archive is started in this call, and the cookies are wiped right after it.
    if (nSetId == 0) {
        CZekArchivingActivity::Cookie accountCookie{};
        CZekArchivingActivity::Cookie clientCookie{};
        bOpened = pActivity->OpenClientJob(accountCookie, clientCookie, error);
        accountCookie.fill(0);
        clientCookie.fill(0);
    } else {
        bOpened = pActivity->PrepareJob(error);
    }
    if (!bOpened) {
        // Nothing of a failed preparation stays: the request row and the
        // set's lock go, and the archiving server's job is ended.
        pActivity->CompleteRequest();
        // Runs even when no job was opened; the job id is 0 then and nothing is sent.
        pActivity->EndJob();
        return nullptr;
    }
    return pActivity;
}

std::shared_ptr<CZekArchivingActivity> CreateZekArchivingActivityForRequest(int64_t nArchiveId,
                                                                            const std::string& sLabel,
                                                                            int64_t nGivenOptions, CApiError& error)
{
    StoredArchiveRequest request;
    if (!LoadArchiveRequest(nArchiveId, request, error))
        return nullptr;
    CQvDirector& director = GetQvDirector();
    if (!director.IsClientToolEnabled(request.nClientId, zekarchiving::kArchivingToolBit)) {
        SetKeyError(error, zekarchiving::kArchivingErrorType, "QVERR_CLN_ZEK_NOT_ALLOWED");
        return nullptr;
    }
    if (!director.IsPersistentLockValid(request.nAccountId, request.nClientId, request.nSetId,
                                        kPersistentLockArchiveRequest, error))
        return nullptr;
    // The options the request was stored with and those given now are combined before the activity
    // is made, which keeps the result for its whole life.
    const int64_t nOptions = RestartedArchiveOptions(request.nOptions, nGivenOptions);
    std::shared_ptr<CZekArchiverConnection> pConnection;
    if (!GetZekArchiverConnection(pConnection, error, false))
        return nullptr;
    // The nonzero archive id makes PrepareJob resume the stored request. The last argument marks
    // the job as not driven by a client session, so StartFlags leaves out its bit 1.
    auto pActivity = std::make_shared<CZekArchivingActivity>(request.nAccountId, request.nClientId, request.nSetId,
                                                             sLabel, nArchiveId, request.nZekArchiveId,
                                                             std::move(pConnection), nOptions, false);
    pActivity->SetRequestingUser("system");
    // Must come before PrepareJob: SetupPathManager chooses between the global and the locker's
    // path manager by the stage in this word.
    pActivity->SetLoadedStatus(request.nStatus);
    if (!pActivity->PrepareJob(error)) {
        // The stored row stays as it is; the archiving server's job ends.
        pActivity->EndJob();
        return nullptr;
    }
    return pActivity;
}

