/*
 * Separate steps that a standby-VM restore is put together from: lock the set, move to a snapshot,
 * find and name the owner, count files and progress, and sum up the result. They share no state of
 * their own; what links them is passed in by the caller. LoadVDRRestoreOwner fills the record that
 * NameVDRRestoreActivity reads, and ReleaseVDRSnapshot ends the snapshot that TakeVDRSnapshot
 * stored.
 */
#include "activity/vdractivity/vdrrestoresteps.h"

#include "activity/vdractivity/vdrclock.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/slaevent.h"
#include "system/chain/systemactivity.h"
#include "system/snapshots/snapshotmanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace vdrrestoresteps {
namespace {

constexpr int32_t kStepsInfo = 0x101;
constexpr int32_t kStepsWarning = 0x201;
constexpr int kStepsSlaClean = 121;
constexpr int kStepsSlaWithFindings = 124;
// Covers the three bits 0x20000, 0x40000 and 0x80000; one of them is enough to make a file count
// as library.
constexpr int64_t kStepsLibraryFlags = 0xE0000;
constexpr int64_t kStepsDeltaFlag = 0x4000;

}  // namespace
}  // namespace vdrrestoresteps

using namespace vdrrestoresteps;

// Sleeps a second after each failed attempt, the last one included, so giving up costs at least
// kVDRLockAttempts seconds of the clock.
bool LockVDRBackupSet(const std::function<bool(CApiError& error)>& attempt, IVDRClock& clock, CApiError& error)
{
    for (int nAttempt = 0; nAttempt < kVDRLockAttempts; ++nAttempt) {
        // Cleared before each attempt, so that after giving up the error tells of the last attempt
        // and carries nothing over from earlier ones.
        error = CApiError();
        if (attempt(error))
            return true;
        clock.SleepSeconds(1);
    }
    return false;
}

void TakeVDRSnapshot(const std::string& sActivityName, std::shared_ptr<CSnapshotManager>& pSnapshot,
                     std::shared_ptr<CBackupSetLock>& pLock, const std::function<void(CApiError)>& report)
{
    // With the setting off nothing is reported and both pointers stay as they are, so the caller
    // keeps its lock.
    if (!Settings().GetBool(configid::kSnapshotCopies))
        return;
    auto pNew = std::make_shared<CSnapshotManager>();
    CApiError snapshotError;
    if (pNew->Renew(snapshotError)) {
        pSnapshot = pNew;
        // The lock is let go only after the snapshot is in the caller's hands. Dropped before
        // Renew, it would be gone on the failure path too, where the restore works on the main
        // storage.
        pLock.reset();
        CApiError info;
        SetKeyError(info, kStepsInfo, "QVERR_PERFORM_ON_SNAPSHOT_INFO", sActivityName, pNew->GetSnapshotName());
        report(info);
    } else {
        // Two reports in this order: the cause, then the warning that the main storage is used.
        // pSnapshot and pLock are unchanged.
        report(snapshotError);
        CApiError warning;
        SetKeyError(warning, kStepsWarning, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING", sActivityName);
        report(warning);
    }
}

void ReportVDRRestoreSummary(CGenericSystemActivity& activity, int64_t nAccountId, int64_t nClientId)
{
    // Read before the summary is added through AddError, so the summary text and the SLA event
    // rest on the same two numbers.
    const int64_t nErrors = activity.GetErrorCount();
    const int64_t nWarnings = activity.GetWarningCount();
    if (!activity.IsStopRequested()) {
        CApiError summary;
        // The case with both counts comes first, as either single test below would also match it:
        // 2 errors and 3 warnings must name both. The type is information in all four cases, even
        // when errors are told.
        if (nErrors > 0 && nWarnings > 0)
            SetKeyError(summary, kStepsInfo, "ERR_VUV_RESTORE_DONE_ERRORS_WARNINGS", nErrors, nWarnings);
        else if (nWarnings > 0)
            SetKeyError(summary, kStepsInfo, "INFO_VUV_RESTORE_DONE_WARNINGS", nWarnings);
        else if (nErrors > 0)
            SetKeyError(summary, kStepsInfo, "ERR_VUV_RESTORE_DONE_ERRORS", nErrors);
        else
            SetKeyError(summary, kStepsInfo, "INFO_VUV_RESTORE_DONE");
        activity.SetStatusText(kMonitorKindStatus, CFixedLocalizedString(summary.m_nNumber, summary.m_sText));
        activity.AddError(summary);
    }
    // Outside the stop test: a stopped restore gets no summary but still its SLA event. One
    // warning is enough for the event with findings.
    AddSLAEvent(nErrors > 0 || nWarnings > 0 ? kStepsSlaWithFindings : kStepsSlaClean, 0, static_cast<uint64_t>(nAccountId),
                nClientId);
}

// Returns the class it chose: 0 regular, 1 delta, 2 library. The byte total grows for each file,
// whatever its class.
int VDRFileCounters::Count(int64_t nFlags, int64_t nSize, int64_t nBytes)
{
    nByteTotal += nBytes;
    // Library goes before delta, so flags 0x24000, which carry both, count as library only and no
    // file lands in two classes.
    if ((nFlags & kStepsLibraryFlags) != 0) {
        ++nLibraryFiles;
        nLibrarySize += nSize;
        return 2;
    }
    if ((nFlags & kStepsDeltaFlag) != 0) {
        ++nDeltaFiles;
        nDeltaSize += nSize;
        return 1;
    }
    ++nRegularFiles;
    nRegularSize += nSize;
    return 0;
}

void VDRFileCounters::CopyTo(SysMonitorLogList& monitor, int64_t nProgress) const
{
    // Counters 1 to 3 are file numbers and 4 to 6 the sizes, both in the order regular, delta,
    // library. As doubles they are exact up to 2^53.
    monitor.m_dCounter1 = static_cast<double>(nRegularFiles);
    monitor.m_dCounter2 = static_cast<double>(nDeltaFiles);
    monitor.m_dCounter3 = static_cast<double>(nLibraryFiles);
    monitor.m_dCounter4 = static_cast<double>(nRegularSize);
    monitor.m_dCounter5 = static_cast<double>(nDeltaSize);
    monitor.m_dCounter6 = static_cast<double>(nLibrarySize);
    monitor.m_nValue1 = nByteTotal;
    monitor.m_nValue2 = nProgress;
}

int64_t VDRProgressPercent(int64_t nRestored, int64_t nTotal)
{
    // Nothing to restore counts as nothing done yet.
    if (nTotal <= 0)
        return 0;
    // Dividing as doubles avoids the overflow that nRestored * 100 could meet in 64 bits. The cast
    // cuts off the fraction, so 2 of 3 gives 66; nothing caps the result, so 3 of 2 gives 150.
    return static_cast<int64_t>(static_cast<double>(nRestored) / static_cast<double>(nTotal) * 100.0);
}

// False only when the first query fails. A missing row, or a failed second query, leaves the
// owner's fields as the caller passed them and still returns true, so they need sensible values
// beforehand.
bool LoadVDRRestoreOwner(int64_t nClientId, int64_t nRequestId, VDRRestoreOwner& owner)
{
    CApiError ignored;
    {
        // The inner block ends the first statement and its rows before the second query starts.
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT b.qvbox_snum, c.account_id FROM customer c JOIN qvbox b "
                        "ON c.account_num = b.account_num WHERE b.box_id = :BoxID";
        select.SetLong(":BoxID", nClientId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, ignored);
        if (rows == nullptr)
            return false;
        // Next() gives 0 when there is a row, so this is the found case.
        if (rows->Next() == 0) {
            rows->getString(0, owner.sClientSerial);
            owner.nAccountId = sysdb::ColumnLong(*rows, 1);
        }
    }
    ApiPreparedStatement select;
    // Several rows can share a client and request id; the first one read has the latest
    // lastbkup_time. NULLS LAST keeps a set without a time from winning over one that has one.
    select.m_sSQL = "SELECT set_name, set_id FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID "
                    "ORDER BY lastbkup_time DESC NULLS LAST";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nRequestId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, ignored);
    if (rows != nullptr && rows->Next() == 0) {
        rows->getString(0, owner.sSetName);
        owner.nSetId = sysdb::ColumnLong(*rows, 1);
    }
    return true;
}

void NameVDRRestoreActivity(CGenericSystemActivity& activity, int64_t nClientId, const VDRRestoreOwner& owner)
{
    activity.SetDescription(owner.sSetName.c_str());
    activity.SetTitle(owner.sSetName);
    activity.SetOwner(nClientId, owner.sClientSerial.c_str());
    activity.SetBackupSet(owner.nSetId);
}

// Does nothing when no snapshot was taken. The pointer is cleared even if Release reports errors,
// so a second call has no effect.
void ReleaseVDRSnapshot(std::shared_ptr<CSnapshotManager>& pSnapshot)
{
    if (!pSnapshot)
        return;
    CSimpleErrorHolder ignored;
    pSnapshot->Release(ignored);
    pSnapshot.reset();
}

bool CountVDRMachineRows(int64_t nClientId, int64_t nRequestId, const std::string& sMachineName, int64_t& nCount,
                         CApiError& error)
{
    // Zeroed first, so a failed query does not leave an old count behind. False means the query
    // failed; true with 0 means that no machine of that name belongs to the client's set.
    nCount = 0;
    ApiPreparedStatement count;
    count.m_sSQL = "SELECT count(*) FROM vuv_machines m JOIN vuv_vbs v ON v.vbs_id = m.vbs_id "
                   "JOIN backup_sets b ON b.set_id = v.set_id "
                   "WHERE b.req_id = :ReqID AND b.box_id = :BoxID AND m.name = :Name";
    count.SetLong(":ReqID", nRequestId);
    count.SetLong(":BoxID", nClientId);
    count.SetString(":Name", sMachineName);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(count, error);
    if (rows == nullptr)
        return false;
    nCount = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}
