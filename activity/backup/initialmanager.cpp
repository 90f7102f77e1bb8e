/*
 * Brings a client's seeded backup sets into storage by launching one import activity per requested
 * set and holding the number that run at once to a limit. Run drives this on a single thread:
 * StartImports pulls requests through PopRequest, which blocks until a slot is free, and
 * StartImport checks, marks and launches the set. Ids of launched imports go into m_Running, and
 * CountRunningImports prunes that list by asking the activity manager, so the slot check and the
 * final wait in Run both rest on it. StartImport does its file and database work without holding
 * m_Mutex.
 */
#include "activity/backup/initialmanager.h"

#include <string.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "activity/backup/cinitialimport.h"
#include "api/encryptedvalue.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "sysrecords/backupsets.h"
#include "system/chain/activitymanager.h"

namespace {
constexpr int32_t kManagerErrorType = 0x301;
constexpr int32_t kManagerInfoType = 0x101;
constexpr int32_t kManagerExceptionType = 0x305;
constexpr int32_t kManagerDatabaseType = 0x304;
constexpr int kManagerStopReasonFault = 8;
constexpr int32_t kManagerImportLockType = 1;
constexpr int32_t kManagerRefreshClient = 9;
constexpr uint64_t kManagerFlagAwaitingImport = 8;
constexpr uint64_t kManagerFlagsKept = 0x30;
constexpr uint32_t kManagerCookieBytes = 16;
constexpr const char kManagerActivityName[] = "IMPORT_INITBACKUP";
constexpr const char kManagerCookieSQL[] = "SELECT enc_cookie FROM qvbox WHERE box_id = :BoxID";

// An empty path becomes "/", "/seed" becomes "/seed/", and "/seed/" stays as it is, so set folders
// can be appended directly.
std::string ManagerRootWithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

// The set type of a description without the bits the row leaves out.
uint64_t ManagerSetTypeOf(const CDirDesc& desc)
{
    return static_cast<uint64_t>(desc.headerValue3);
}
}  // namespace

// m_Pending is filled from m_Sets, not from the parameter, which has been moved from by then. This
// relies on m_Sets being declared before m_Pending in the class. m_Sets keeps the full request,
// while m_Pending shrinks as imports start.
CInitialManager::CInitialManager(const std::string& sPath, int64_t nAccountId, int64_t nClientId,
                                 int64_t nLocationId, int64_t nMaxImports, int64_t nThreads,
                                 std::vector<StartInitImportList> sets)
    : CGenericSystemActivity(kActivityType),
      m_sPath(sPath),
      m_sRoot(ManagerRootWithSlash(sPath)),
      m_nAccountID(nAccountId),
      m_nClientID(nClientId),
      m_nLocationId(nLocationId),
      m_nMaxImports(nMaxImports < 1 ? 1 : nMaxImports),
      m_nThreads(nThreads < 0 ? 0 : nThreads),
      m_Sets(std::move(sets)),
      m_Pending(m_Sets.begin(), m_Sets.end())
{
    SetActivityType(kActivityType);
    m_nClientKey = nClientId;
    SetDescription(sPath.c_str());
    m_nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(nClientId));
}

int64_t CInitialManager::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int64_t>(m_Pending.size());
}

void CInitialManager::OnStop()
{
    WakeIO();
}

void CInitialManager::WakeIO()
{
    // Holding m_Mutex while notifying means the signal cannot fall between a waiter's check of its
    // condition and the start of its wait.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Cond.notify_all();
}

void CInitialManager::Interrupt()
{
    // Nothing is done under the lock: acquiring it is the wait, since Run holds m_BodyMutex for
    // its whole body. If Run is not active this returns at once.
    std::lock_guard<std::mutex> body(m_BodyMutex);
}

void CInitialManager::Run()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
    const std::string sName = g_ResourceReader.getActivityName(kManagerActivityName);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));
    StartImports();
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Imports that end do not have to signal this object; the one-second timeout makes the
        // loop look again, and each look drops the ended ones from m_Running.
        while (!IsStopRequested() && CountRunningImports() > 0)
            m_Cond.wait_for(lock, std::chrono::seconds(1));
    }
    SetResultCode(0);
    ReportStopReason(sName.c_str());
}

// Rebuilds m_Running with just the ids the activity manager still finds and that have not been
// asked to stop. A stopping import therefore frees its slot before it has fully ended. Without an
// activity manager the list becomes empty and the count is 0.
int64_t CInitialManager::CountRunningImports()
{
    std::vector<int64_t> kept;
    for (int64_t nId : m_Running) {
        std::shared_ptr<CGenericActivity> p = m_pActivities ? m_pActivities->FindActivity(nId) : nullptr;
        if (p && !p->IsStopRequested())
            kept.push_back(nId);
    }
    m_Running.swap(kept);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_INITIAL_IMPORT_WAITING",
                                                                 static_cast<int64_t>(m_Running.size())));
    m_Cond.notify_all();
    return static_cast<int64_t>(m_Running.size());
}

// Returns false both when a stop is requested and when no request is left, so the caller's loop
// ends either way.
bool CInitialManager::PopRequest(StartInitImportList& out)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // With a maximum of 2 and two imports running, 2 >= 2 keeps waiting; once one is gone, 1 >= 2
    // is false and the next request is taken.
    while (!IsStopRequested() && CountRunningImports() >= m_nMaxImports)
        m_Cond.wait_for(lock, std::chrono::seconds(1));
    if (IsStopRequested())
        return false;
    if (m_Pending.empty()) {
        m_Cond.notify_all();
        return false;
    }
    out = m_Pending.front();
    m_Pending.pop_front();
    return true;
}

void CInitialManager::StartImports()
{
    StartInitImportList request;
    while (PopRequest(request)) {
        try {
            StartImport(request);
        } catch (const std::exception& e) {
            // An exception ends the whole run of requests, unlike the failures StartImport reports
            // itself, after which the next set is still tried.
            CApiError error;
            error.m_nNumber = -1;
            error.m_nType = kManagerExceptionType;
            error.m_sText = e.what();
            AddError(error);
            StopWithReason(kManagerStopReasonFault, e.what());
            return;
        }
    }
}

void CInitialManager::StartImport(const StartInitImportList& request)
{
    const int64_t nSet = request.m_nSetNumber;
    std::string sFolder = m_sRoot;
    // The folder is worked out before the set number is checked so that the error for an invalid
    // number can name it. The import root is already in sFolder and the account and client are
    // passed as 0; the destination path below starts empty and uses the real ids.
    g_sPathManager.GetSetPath(sFolder, 0, 0, nSet);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sFolder.c_str()));
    CApiError error;
    if (nSet < 1) {
        SetKeyError(error, kManagerErrorType, "QVERR_INVALID_DIR_LOCATION");
        error.AddErrorText(sFolder.c_str());
        AddError(error);
        return;
    }

    std::shared_ptr<CBackupSetLock> pLock;
    // The lock is taken before either description is read, so the checks and the marking below
    // happen under it. The import receives the same shared pointer; on an early return this
    // method's reference is simply dropped.
    if (!GetQvDirector().LockBackupSet(m_nAccountID, m_nClientID, nSet, kLockModeReadWrite, kManagerImportLockType,
                                       kManagerActivityName, pLock, error, -1, false)) {
        error.AddErrorText(sFolder.c_str());
        AddError(error);
        return;
    }
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    CDirDesc seed(pFS);
    if (!seed.LoadFromEncStream(sFolder, error, nullptr, 0)) {
        AddError(error);
        return;
    }
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, m_nAccountID, m_nClientID, nSet);
    CSimpleErrorHolder ignored;
    // The outcome is not looked at here; the load and save of the description below decide whether
    // to go on.
    pFS->CreateDirectory(sSet.c_str(), &ignored, m_nGroup, 0, false);

    CDirDesc existing(pFS);
    CApiError loadError;
    if (existing.Load(sSet, loadError)) {
        if ((existing.flags & kManagerFlagAwaitingImport) == 0) {
            SetKeyError(error, kManagerErrorType, "ERR_INITIAL_BACKUP_SKIPPED");
            error.AddErrorText(sFolder.c_str());
            AddError(error);
            return;
        }
        // An awaiting set is resumed only if sync time, set type and text1 all equal the seed's.
        // They do after an earlier attempt, because the marked description is a copy of the seed
        // that differs only in its flags.
        if (existing.syncTime != seed.syncTime || ManagerSetTypeOf(existing) != ManagerSetTypeOf(seed) ||
            existing.text1 != seed.text1) {
            SetKeyError(error, kManagerErrorType, "ERR_INITIAL_BACKUP_MISMATCH_ERROR");
            error.AddErrorText(sFolder.c_str());
            AddError(error);
            return;
        }
    } else if (pFS->DirDescExists(sSet)) {
        // Only a missing description makes the set new: one that does not
        // read is not overwritten.
        AddError(loadError);
        return;
    }

    CDirDesc marked(seed);
    // Seed flags of 0x35 give 0x35 & 0x30 = 0x30, and with 8 added 0x38. Flag 8 must be on disk
    // before the import starts, since it is what lets a repeated request through the check above.
    marked.flags = (seed.flags & kManagerFlagsKept) | kManagerFlagAwaitingImport;
    if (!marked.Save(sSet, error)) {
        AddError(error);
        return;
    }
    // If the row cannot be written, the saved description stays marked, so the same request can be
    // made again. The same holds for the failures further down.
    if (!UpsertBackupSet(m_nClientID, nSet, marked, error)) {
        AddError(error);
        return;
    }

    unsigned char key[kMaxKey] = {};
    uint32_t nKeyLength = 0;
    // The destructor clears the key buffer on each way out of the method, including an exception.
    struct Wipe {
        unsigned char* p;
        ~Wipe() { explicit_bzero(p, kMaxKey); }
    } wipe{key};
    if (!GetSetKey(request.m_nKeyKind, request.m_sKey, key, nKeyLength, error)) {
        error.AddErrorText(sFolder.c_str());
        AddError(error);
        return;
    }

    auto pImport = std::make_shared<CInitialImport>(seed.text1, m_nAccountID, m_nClientID, nSet, m_nLocationId,
                                                    static_cast<int32_t>(m_nThreads), sFolder, key, nKeyLength,
                                                    pLock);
    pImport->SetOwner(m_nClientID, GetClientNumber().c_str());
    if (!m_pActivities) {
        SetKeyError(error, kManagerErrorType, "QVERR_ACTIVITY_THREAD_NOT_STARTED");
        AddError(error);
        return;
    }
    if (!m_pActivities->StartActivity(pImport, error)) {
        AddError(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The id is recorded once the start has succeeded. PopRequest runs on this same thread, so
        // its next slot check already counts this import.
        m_Running.push_back(pImport->GetActivityId());
        m_Cond.notify_all();
    }
    GetQvDirector().ForceOperatorRefresh(kManagerRefreshClient, static_cast<int32_t>(m_nAccountID),
                                         static_cast<int32_t>(m_nClientID), "", "");
    CApiError started;
    // Success is announced through AddError too, told apart from failures by its information type.
    SetKeyError(started, kManagerInfoType, "QVERR_IMPORTING_INITIAL_BACKUPSET", seed.text1.c_str());
    started.AddErrorText(sSet.c_str());
    AddError(started);
}

bool CInitialManager::GetSetKey(int32_t nKind, const std::string& sKeyText, unsigned char key[kMaxKey],
                                uint32_t& nLength, CApiError& error)
{
    nLength = 0;
    if (nKind == 2) {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        std::string sPlain;
        bool bOk = value.SetValue(sKeyText.c_str(), true, error) && value.GetPlainValue(sPlain, false, error);
        // The length is checked before the copy because key holds kMaxKey bytes: 32 bytes fit, 33
        // are refused, and an empty value is refused as well.
        if (bOk && (sPlain.empty() || sPlain.size() > kMaxKey)) {
            SetKeyError(error, kManagerErrorType, "QVERR_INVALID_DATA_LEN");
            bOk = false;
        }
        if (bOk) {
            std::memcpy(key, sPlain.data(), sPlain.size());
            nLength = static_cast<uint32_t>(sPlain.size());
        }
        // The decoded key is cleared on failure too, as a value may have been decoded before a
        // later check failed.
        explicit_bzero(sPlain.data(), sPlain.size());
        return bOk;
    }
    if (nKind == 1) {
        ApiPreparedStatement query;
        query.m_sSQL = kManagerCookieSQL;
        query.SetLong(":BoxID", m_nClientID);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows) {
            // A failed query that left no error number gets -2, so the failure is not reported
            // with number 0.
            if (error.m_nNumber == 0)
                error.m_nNumber = -2;
            error.m_nType = kManagerDatabaseType;
            return false;
        }
        if (rows->Next() != 0) {
            SetKeyError(error, kManagerErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", m_nClientID);
            return false;
        }
        rows->getBinary(0, reinterpret_cast<char*>(key), static_cast<int>(kManagerCookieBytes));
        nLength = kManagerCookieBytes;
        return true;
    }
    // Other kinds succeed with nLength 0, which is how the caller passes on that there is no key.
    return true;
}
