/*
 * Drives one administration run from its start report to its end report, over either a single
 * backup set or every set of a client. Run branches on the set number: a set run goes straight to
 * ProcessBackupSet, a client run goes through ProcessClient, which locks the sets it walks one by
 * one, then to the stale-size purge and the quota checks. SetPath and the row update work on
 * m_nCurrentSet, so it has to be set before either is used. A stop ends the whole run, while a
 * revocation is a separate request that has to be acknowledged to release whoever waits in Abort.
 * Absence of data counts only after a mount probe, and figures are written only from complete
 * listings and walks.
 */
#include "activity/maintenance/sysadminactivity.h"

#include <cerrno>
#include <set>
#include <utility>

#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/stores/filestorecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kAdminErrorType = 0x301;

// Collects the errors of a listing; any of them means the listing is
// incomplete and nothing may be concluded from what it did not give.
class CAdminListingHolder : public CApiErrorHolder {
public:
    // The owner is kept by reference, so a holder must not outlive the activity it forwards to;
    // both users create it on the stack.
    explicit CAdminListingHolder(CApiErrorHolder& owner) : m_Owner(owner) {}
    // Passes the error on to the activity's own list as well, so callers only test Failed() and
    // need not report a listing error a second time.
    void AddError(const CApiError& error) override
    {
        m_bFailed = true;
        m_Owner.AddError(error);
    }
    bool Failed() const { return m_bFailed; }

private:
    CApiErrorHolder& m_Owner;
    bool m_bFailed = false;
};

}  // namespace

// The checker receives this object as its host while it is still being constructed. For a set run
// the constructor also queries the database, because the description contains the set's name.
CQvSysAdmin::CQvSysAdmin(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nFlags,
                         std::shared_ptr<CBackupSetLock> pLock, const std::string& sClientNumber,
                         ISysAdminReport* pReport)
    : CGenericSystemActivity(kActivityType), m_nAccountID(nAccountId), m_nBoxId(nBoxId), m_nSetId(nSetId),
      m_nFlags(nFlags), m_pLock(std::move(pLock)), m_pReport(pReport),
      m_pChecker(std::make_unique<CGroupFileChecker>(static_cast<IGroupCheckerHost*>(this)))
{
    SetActivityType(kActivityType);
    SetDescription(SysAdminDescription(nBoxId, nSetId, nFlags, sClientNumber).c_str());
    if ((nFlags & SYSADMIN_OPT_SCHEDULED) != 0)
        SetSubType(kScheduledSubType);
    SetOwner(kSystemOwnerId, sClientNumber.c_str());
}

// Builds the text from the flags in a fixed order. With 0xA0000 (scheduled, skip contents) the
// scheduled text is added and no scan text; with 0x50000 (full, stored size) the full-scan text is
// followed by the stored-size text.
std::string CQvSysAdmin::SysAdminDescription(int64_t nBoxId, int64_t nSetId, int64_t nFlags,
                                             const std::string& sClientNumber)
{
    std::string s = g_ResourceReader.getActivityName(kActivityKey) + " - " + sClientNumber;
    if (nSetId > 0) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT set_name FROM backup_sets WHERE box_id=:BoxID AND req_id=:ReqID";
        query.SetLong(":BoxID", nBoxId);
        query.SetLong(":ReqID", nSetId);
        // A failed query or an absent row only leaves the set's name out of the text; the error is
        // dropped on purpose of a description that must always be produced.
        CApiError ignored;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, ignored);
        if (rows && rows->Next() == 0)
            s += " - " + sysdb::ColumnText(*rows, 0);
    }
    if ((nFlags & SYSADMIN_OPT_SCHEDULED) != 0)
        s += CTranslatedLocalizedString("MON_MSG_ACTIVITY_SCHEDULED").m_sText;
    if ((nFlags & SYSADMIN_OPT_SKIP_CONTENTS) == 0)
        s += CTranslatedLocalizedString((nFlags & SYSADMIN_OPT_FULL) != 0 ? "RODOZIRIZ_SYSTEM_ADMIN_FULL_SCAN"
                                                                         : "RODOZIRIZ_SYSTEM_ADMIN_REGULAR_SCAN")
                 .m_sText;
    if ((nFlags & SYSADMIN_OPT_STORED_SIZE) != 0)
        s += CTranslatedLocalizedString("RODOZIRIZ_SYSTEM_ADMIN_UPDATE_STORED_SIZE").m_sText;
    return s;
}

// Taking the run mutex makes destruction wait for a Run still in progress, so the checker is not
// closed under a walk that uses it. The last acknowledgement releases callers still waiting in
// Abort.
CQvSysAdmin::~CQvSysAdmin()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    m_pChecker->Close();
    m_StopRequest.AcknowledgeAll();
}

// Ignoring null keeps m_pChecker set at all times, which Run relies on when it calls SendComplete
// without a test.
void CQvSysAdmin::SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker)
{
    if (pChecker)
        m_pChecker = std::move(pChecker);
}

// The reason is recorded before the request is raised, so a run that notices the request finds the
// reason already there. Waiting relies on the run reaching one of its AcknowledgeAll calls, which
// happens between sets or at its end.
void CQvSysAdmin::Abort(const char* pszText, bool bWait)
{
    SetStopReasonText(kStopReasonConflict, pszText);
    m_StopRequest.Request();
    if (bWait)
        m_StopRequest.WaitAcknowledged();
}

// Raises no request itself: it blocks until a Run in progress has released the mutex and returns
// at once when none is running.
void CQvSysAdmin::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

bool CQvSysAdmin::HasStopRequest()
{
    return m_StopRequest.IsRequested();
}

// The common test for loops that must leave the set in hand for either cause. Code that has to
// tell the two apart tests them separately.
bool CQvSysAdmin::StoppedOrRevoked()
{
    return IsStopRequested() || HasStopRequest();
}

std::string CQvSysAdmin::SetPath() const
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet);
    return sPath;
}

void CQvSysAdmin::AddDatabaseError(const CApiError& error)
{
    AddError(error);
}

void CQvSysAdmin::Run()
{
    // Held to the end of the body, the reports included, so Interrupt and the destructor return
    // only after the last call on m_pReport.
    std::lock_guard<std::mutex> run(m_RunMutex);
    m_tStart = Now();
    // Moved into a local so the lock can be given up before the end is reported; the member is
    // empty from here on.
    std::shared_ptr<CBackupSetLock> pLock = std::move(m_pLock);
    if (pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), pLock);
    const std::string sName = g_ResourceReader.getActivityName(kActivityKey);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sName)));
    // The start asks nothing of the pending work (options 0); a whole
    // client's entry is request id 0.
    const int64_t nReportedSet = m_nSetId > 0 ? m_nSetId : 0;
    if (m_pReport != nullptr)
        m_pReport->UpdateClientAdminState(kModeStarted, 0, m_nBoxId, nReportedSet, true);

    bool bRevoked = false;
    if (m_nSetId > 0) {
        m_nCurrentSet = m_nSetId;
        // A failed key lookup is recorded but does not prevent the walk, which works from the
        // account, client and set numbers.
        int64_t nSetKey = 0;
        CApiError setError;
        if (::GetBackupSetId(m_nAccountID, m_nBoxId, m_nSetId, nSetKey, setError))
            SetBackupSet(nSetKey);
        else
            AddError(setError);
        if (!IsStopRequested())
            ProcessBackupSet();
        if (HasStopRequest()) {
            // A set run given up for another activity ends as a stop.
            bRevoked = true;
            m_StopRequest.AcknowledgeAll();
            StopWithReason(kStopReasonConflict, nullptr);
        }
    } else {
        if (!IsStopRequested())
            ProcessClient();
        // The purge needs an undisturbed client run with the full-scan bit; a set run never
        // reaches it, since it says nothing about the client's other sets.
        if (!IsStopRequested() && !HasStopRequest() && (m_nFlags & SYSADMIN_OPT_FULL) != 0)
            PurgeStaleSetSizes();
        // Taken after the purge, so a revocation during the purge also skips the quota checks and
        // ends the run as one with work owed.
        bRevoked = HasStopRequest();
        if (!IsStopRequested() && !bRevoked) {
            // The quotas on the sizes this run leaves: the customer's, then
            // the client's.  Their notices are the checks' own business.
            CApiError quotaError;
            GetQvDirector().CheckCustomerQuota(m_nAccountID, quotaError);
            CApiError clientQuotaError;
            GetQvDirector().CheckClientQuota(m_nAccountID, m_nBoxId, clientQuotaError);
        }
    }

    // The partner learns once, at the end, which deliveries are finished.
    m_pChecker->SendComplete();
    m_bRecovery = false;
    Publish();
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(""));
    // The run's hold on the file stores is dropped before its hold on the set lock, so it keeps no
    // store of a set it no longer has locked.
    m_pStores.reset();
    pLock.reset();
    const bool bStopped = IsStopRequested() || bRevoked;
    const bool bStoppedByUser = IsStopRequested() && GetStopReasonCode() == kStopReasonUser;
    ReportStopReason(sName.c_str());
    SetResultCode(0);
    // Releases an Abort that came in too late to influence the run; without this its caller could
    // wait on a run that is already over.
    m_StopRequest.AcknowledgeAll();
    if (m_pReport == nullptr)
        return;
    // The work still owed, without the bits the manager derives afresh at
    // every start (kept, they would make every later run skip contents).
    const int64_t nOwed = m_nFlags & ~(SYSADMIN_OPT_SCHEDULED | SYSADMIN_OPT_SKIP_CONTENTS);
    // The user's stop is tested first because it also sets bStopped. With flags 0xE0000 both
    // stopped cases report 0x40000 as owed: the scheduled and skip-contents bits are masked out
    // and the full-scan bit stays. A finished run reports 0.
    if (bStoppedByUser)
        m_pReport->UpdateClientAdminState(kModeStoppedByUser, nOwed, m_nBoxId, nReportedSet, true);
    else if (bStopped)
        m_pReport->UpdateClientAdminState(kModeEndedWithWork, nOwed, m_nBoxId, nReportedSet, true);
    else
        m_pReport->UpdateClientAdminState(kModeDone, 0, m_nBoxId, nReportedSet, true);
}

// Collects the set numbers, walks or skips each set, then writes the client's storage row. False
// means a stop, a pending revocation or a directory that could not be checked; Run ignores the
// result and tests the stop state itself.
bool CQvSysAdmin::ProcessClient()
{
    std::string sClientPath;
    g_sPathManager.GetSetPath(sClientPath, m_nAccountID, m_nBoxId, 0);
    // A client without stored data has nothing to administer; one whose
    // data cannot be looked at is not taken for empty.
    switch (StoredDirectoryPresence(sClientPath)) {
    case Presence::kGone:
        return !StoppedOrRevoked();
    case Presence::kUnknown:
        return false;
    case Presence::kPresent:
        break;
    }
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_MULTIPLE_SETS"));
    std::vector<int64_t> sets;
    bool bListed = true;
    {
        // The listing is read to its end and closed before the first set is locked, so no iterator
        // is open while sets are being changed.
        CAdminListingHolder holder(*this);
        CApiError listError;
        std::unique_ptr<extendfs::CIDIterator> pSets =
            g_sPathManager.NewListingIterator(&holder, &listError, m_nAccountID, m_nBoxId);
        if (!pSets)
            AddError(listError);
        int64_t nId = 0;
        while (pSets && !IsStopRequested() && pSets->Next(&nId, nullptr)) {
            if (nId > 0)
                sets.push_back(nId);
        }
        // A stop also cuts the listing short without clearing this flag; the stop test after the
        // set loop covers that case.
        bListed = pSets != nullptr && !holder.Failed();
    }
    int64_t nFiles = 0;
    // Sets not walked in this run. Their file counts are read from their descriptions afterwards,
    // so the client's total still includes them.
    std::vector<int64_t> remembered;
    for (int64_t nSet : sets) {
        if (StoppedOrRevoked())
            break;
        m_nCurrentSet = nSet;
        const std::string sSetPath = SetPath();
        // Skips a set without locking it when its description is unflagged, its syncTime lies
        // before headerValue2, and headerValue2 is less than 30 days back. With headerValue2 at
        // 1000000 a start at 3591999 gives 2591999 and skips; one second later the set is walked.
        // A description that does not load leads to the walk, and a stored-size or full run skips
        // nothing here.
        if ((m_nFlags & (SYSADMIN_OPT_STORED_SIZE | SYSADMIN_OPT_FULL)) == 0) {
            CDirDesc desc(g_sPathManager.GetExtendFS());
            CApiError ignored;
            if (desc.Load(sSetPath, ignored) && (desc.flags & kFlagChanged) == 0 && desc.syncTime < desc.headerValue2 &&
                m_tStart - desc.headerValue2 <= kRecheckSeconds) {
                remembered.push_back(nSet);
                continue;
            }
        }
        std::shared_ptr<CBackupSetLock> pSetLock;
        CApiError lockError;
        // A set that cannot be locked is reported and passed over; the run continues, and the
        // set's last known counts still enter the client's total.
        if (!GetQvDirector().LockBackupSet(m_nAccountID, m_nBoxId, nSet, kLockModeReadWrite, kLockType,
                                           g_ResourceReader.getActivityName(kActivityKey), pSetLock, lockError,
                                           GetActivityId(), false)) {
            lockError.AddErrorText(sSetPath.c_str());
            AddError(lockError);
            remembered.push_back(nSet);
            continue;
        }
        if (Settings().GetBool(configid::kLogUnreadableLinks)) {
            CApiError processing;
            SetKeyError(processing, 0x101, "MON_MSG_PROCESSING_BACKUP_SET");
            processing.AddErrorText(sSetPath.c_str());
            AddError(processing);
        }
        // The result is not needed here: what the walk achieved is read back from the set's
        // description, and incompleteness is kept in m_bClientIncomplete.
        ProcessBackupSet();
        // The set's counts as its description holds them: those of this
        // walk, or, when the walk was cut short, those it had before.
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError loadError;
        if (desc.Load(sSetPath, loadError)) {
            for (int i = 0; i < 4; ++i)
                nFiles += desc.stats.counts[i];
        }
        // Recorded for each set given up, with its path, before the acknowledgement below clears
        // the request and the loop moves on.
        if (HasStopRequest()) {
            CApiError revoked;
            SetKeyError(revoked, kAdminErrorType, "RODOZIRIZ_ACCESS_REVOKED_ERR");
            revoked.AddErrorText(sSetPath.c_str());
            AddError(revoked);
        }
        // The lock is given up before the acknowledgement, so a caller waiting in Abort does not
        // resume while this function still holds the set.
        pSetLock.reset();
        // Repeated because a new request may arrive right after an acknowledgement; one left
        // pending would make the next pass give up the whole loop.
        while (HasStopRequest()) {
            m_StopRequest.AcknowledgeAll();
        }
    }
    if (IsStopRequested() || HasStopRequest())
        return false;
    // The client's figures need every set: an incomplete listing, or a set
    // whose walk could not read everything, writes no storage row.
    if ((m_nFlags & SYSADMIN_OPT_SKIP_CONTENTS) != 0 || !bListed || m_bClientIncomplete)
        return true;
    // Read only now, when it is certain that the storage row will be written. m_nCurrentSet is
    // changed because SetPath builds the path from it.
    for (int64_t nSet : remembered) {
        m_nCurrentSet = nSet;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        if (!desc.Load(SetPath(), error)) {
            AddError(error);
            continue;
        }
        for (int i = 0; i < 4; ++i)
            nFiles += desc.stats.counts[i];
    }
    int64_t nStored = 0;
    int64_t nProtected = 0;
    int64_t nNative = 0;
    // Called after the walks. The stored and protected sizes come from the director, while the
    // file count is the sum of the set descriptions.
    GetQvDirector().GetBoxSize(m_nBoxId, nStored, nProtected, nNative);
    AddStorageRecord(nFiles, nStored, nProtected);
    return true;
}

// Finds the client's number, the date of its last storage row and the sums of the sessions begun
// since, then inserts one new row. Any failing statement is recorded and ends the method before
// the insert, so no partly filled row appears.
void CQvSysAdmin::AddStorageRecord(int64_t nFiles, int64_t nStored, int64_t nProtected)
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement client;
    client.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID";
    client.SetLong(":BoxID", m_nBoxId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(client, error);
    if (!rows) {
        AddError(error);
        return;
    }
    // A client without a qvbox row gets no storage row, and no error is recorded for it.
    if (rows->Next() != 0)
        return;
    const std::string sNumber = sysdb::ColumnText(*rows, 0);
    rows.reset();

    ApiPreparedStatement last;
    last.m_sSQL = "SELECT COALESCE(MAX(st_date), 0) FROM storage WHERE qvbox_snum = :BoxNum";
    last.SetString(":BoxNum", sNumber);
    rows = sysdb::Query(last, error);
    if (!rows) {
        AddError(error);
        return;
    }
    // Without an earlier row this is 0, so the first storage row sums up all finished sessions of
    // type 1.
    const int64_t nPrevious = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    rows.reset();

    // The comparison with the previous date is strict: with a last row at 1000, a session begun at
    // 1000 is left out and one begun at 1001 is counted.
    ApiPreparedStatement sums;
    sums.m_sSQL = "SELECT COALESCE(SUM(new_amount), 0)::bigint, COALESCE(SUM(new_files), 0)::bigint, "
                  "COALESCE(SUM(transmit_amount), 0)::bigint, COALESCE(SUM(online_amount), 0)::bigint, "
                  "COALESCE(SUM(files), 0)::bigint, "
                  "COALESCE(SUM(end_session_time - start_session_time), 0)::bigint FROM connection_log "
                  "WHERE qvbox_snum = :BoxNum AND start_session_time > :prevDate AND session_type = 1 "
                  "AND end_session_time IS NOT NULL";
    sums.SetString(":BoxNum", sNumber);
    sums.SetLong(":prevDate", nPrevious);
    rows = sysdb::Query(sums, error);
    if (!rows) {
        AddError(error);
        return;
    }
    // Filled in the order of the SELECT list: new amount, new files, transmitted, online amount,
    // files, session seconds. A change to that list has to be matched in the bindings below.
    int64_t values[6] = {};
    if (rows->Next() == 0) {
        for (int i = 0; i < 6; ++i)
            values[i] = sysdb::ColumnLong(*rows, i);
    }
    rows.reset();

    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO storage (st_date, qvbox_snum, online_amount, online_files, new_amount, new_files, "
                    "transmit_amount, online_bck, backup_files, qv_size, actual_time) VALUES (:Date, :BoxNum, "
                    ":OnlineAmount, :OnlineFiles, :NewAmount, :NewFiles, :TransmitAmount, :OnlineBck, :BckFiles, "
                    ":QvSize, :ActualTime)";
    // This date is the lower bound that the client's next storage row starts from.
    insert.SetLong(":Date", static_cast<int64_t>(Now()));
    insert.SetString(":BoxNum", sNumber);
    // The protected size goes to online_amount and the stored size to qv_size, while the sessions'
    // online_amount sum goes to online_bck. Sizes are bound as doubles, which hold whole numbers
    // exactly up to 2^53.
    insert.SetDouble(":OnlineAmount", static_cast<double>(nProtected));
    insert.SetLong(":OnlineFiles", nFiles);
    insert.SetDouble(":NewAmount", static_cast<double>(values[0]));
    insert.SetLong(":NewFiles", values[1]);
    insert.SetDouble(":TransmitAmount", static_cast<double>(values[2]));
    insert.SetDouble(":OnlineBck", static_cast<double>(values[3]));
    insert.SetLong(":BckFiles", values[4]);
    insert.SetDouble(":QvSize", static_cast<double>(nStored));
    insert.SetLong(":ActualTime", values[5]);
    if (!sysdb::Execute(*pDatabase, insert, error))
        AddError(error);
}

// Only updates: a set without a backup_sets row is not given one. The row is chosen by
// m_nCurrentSet, which must still name the set the statistics belong to.
void CQvSysAdmin::UpdateBackupSetRow(const SizeStatistics& set)
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE backup_sets SET files = :files, prot_size = :prot_size, qv_size = :qv_size "
                    "WHERE box_id = :BoxID AND req_id = :ReqID";
    update.SetLong(":files", set.CountSum());
    update.SetDouble(":prot_size", static_cast<double>(set.ProtectedSum()));
    update.SetDouble(":qv_size", static_cast<double>(set.StoredSum()));
    update.SetLong(":BoxID", m_nBoxId);
    update.SetLong(":ReqID", m_nCurrentSet);
    if (!sysdb::Execute(*pDatabase, update, error))
        AddError(error);
}

CQvSysAdmin::Presence CQvSysAdmin::StoredDirectoryPresence(const std::string& sPath)
{
    CApiError error;
    if (g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), error))
        return Presence::kPresent;
    // Only the low byte of the type is compared, so 0x107 and 0x307 are treated alike. Both that
    // byte and ENOENT must match before absence is considered; a permission error, for instance,
    // is recorded and gives kUnknown.
    if ((error.m_nType & 0xFF) != 7 || error.m_nNumber != ENOENT) {
        AddError(error);
        return Presence::kUnknown;
    }
    // A location that is not mounted makes its directories look absent too, so ENOENT alone does
    // not prove that the data is gone.
    return ProbeMounts() ? Presence::kGone : Presence::kUnknown;
}

// The probe writes marker files to the storage, so it is more than a query, and its failure is
// recorded in the activity.
bool CQvSysAdmin::ProbeMounts()
{
    CApiError error;
    if (g_FileSysMonitor.WriteMountMarkers(*g_sPathManager.GetExtendFS(), error))
        return true;
    AddError(error);
    return false;
}

void CQvSysAdmin::PurgeStaleSetSizes()
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT req_id FROM qvset_size WHERE box_id = :BoxID";
    query.SetLong(":BoxID", m_nBoxId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        AddError(error);
        return;
    }
    // Starts as every set that has a size row; each set found in the listing is then removed. Rows
    // for 3, 5 and 9 with a listing of 3 and 9 leave only 5.
    std::set<int64_t> stale;
    while (rows->Next() == 0)
        stale.insert(sysdb::ColumnLong(*rows, 0));
    rows.reset();
    // Only a complete listing may show a set gone, and only with every
    // location mounted (the probe runs again before anything goes).
    std::string sClientPath;
    g_sPathManager.GetSetPath(sClientPath, m_nAccountID, m_nBoxId, 0);
    const Presence presence = StoredDirectoryPresence(sClientPath);
    // Returning here leaves all sizes as they are, since nothing is known about which sets still
    // exist.
    if (presence == Presence::kUnknown || IsStopRequested())
        return;
    bool bFound = false;
    if (presence == Presence::kPresent) {
        CAdminListingHolder holder(*this);
        CApiError listError;
        std::unique_ptr<extendfs::CIDIterator> pSets =
            g_sPathManager.NewListingIterator(&holder, &listError, m_nAccountID, m_nBoxId);
        if (!pSets) {
            AddError(listError);
            return;
        }
        int64_t nId = 0;
        // Runs without a stop test of its own; the check after the loop discards the result when a
        // stop or a listing error occurred. Any listed number counts as found, including one
        // without a size row.
        while (pSets->Next(&nId, nullptr)) {
            bFound = true;
            stale.erase(nId);
        }
        if (holder.Failed() || IsStopRequested())
            return;
    }
    bool bClientGone = false;
    // Reached both when the client's directory is gone and when it is there but lists nothing. The
    // mounts are probed again because deleting the client's sizes cannot be undone by this run.
    if (!bFound) {
        if (!ProbeMounts() || IsStopRequested())
            return;
        GetQvDirector().DelBackupSize(m_nBoxId);
        GetQvDirector().InvalidateExtRootCache(m_nAccountID, m_nBoxId, 0);
        bClientGone = true;
    }
    // Probed once more directly before the per-set changes, as a location may have dropped out
    // since the listing.
    if (stale.empty() || !ProbeMounts() || IsStopRequested())
        return;
    // For a client that is gone as a whole the loop still runs, to take its sets out of the
    // healing queue and the root cache.
    for (int64_t nSet : stale) {
        // The client's records went as a whole: none is made anew at 0.
        if (!bClientGone)
            GetQvDirector().SetBackupSize(m_nBoxId, nSet, 0, 0, __FILE__, __LINE__);
        if (m_pReport != nullptr)
            m_pReport->RemoveHealingRequest(m_nBoxId, nSet);
        GetQvDirector().InvalidateExtRootCache(m_nAccountID, m_nBoxId, nSet);
    }
}

// Copies the running totals into the status monitor. Masters and deltas are shown as one figure:
// protected sizes of 100 and 20 give 120 in m_dCounter3.
void CQvSysAdmin::Publish()
{
    {
        // Covers only the copying of the figures and is released before SetStatus is called.
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_StatusMonitor.m_dCounter1 = static_cast<double>(m_Totals.protectedSize[kSizeLibrary]);
        m_StatusMonitor.m_dCounter2 = static_cast<double>(m_Totals.protectedSize[kSizeRegular]);
        m_StatusMonitor.m_dCounter3 =
            static_cast<double>(m_Totals.protectedSize[kSizeMaster] + m_Totals.protectedSize[kSizeDelta]);
        m_StatusMonitor.m_dCounter4 = static_cast<double>(m_Totals.StoredSum());
        m_StatusMonitor.m_nValue1 = m_Totals.count[kSizeLibrary];
        m_StatusMonitor.m_nValue2 = m_Totals.count[kSizeRegular];
        m_StatusMonitor.m_nValue3 = m_Totals.count[kSizeMaster] + m_Totals.count[kSizeDelta];
    }
    SetStatus(kMonitorKindProgress);
}
