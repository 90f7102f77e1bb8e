/*
 * Writes one restore_reason row over a restore's life through two statements, an insert and an
 * update shared by the running and the closing write. ReasonThread inserts the row and then
 * alternates between waiting and updating; FinishRestoreReason has to follow its end, or a late
 * running write could set the status back to 1. The object holds only the ids, the name and the
 * clock, so insert and update meet through req_id and act_id alone.
 */
#include "activity/vdractivity/vdrrestorereason.h"

#include <utility>

#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrsetlookups.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CVDRRestoreReason::CVDRRestoreReason(int64_t nClientId, int64_t nRequestId, int64_t nActivityId, std::string sSetName,
                                     IVDRClock& clock)
    : m_nClientId(nClientId), m_nRequestId(nRequestId), m_nActivityId(nActivityId), m_sSetName(std::move(sSetName)),
      m_Clock(clock)
{
}

bool CVDRRestoreReason::InsertRestoreReason(CApiErrorHolder& reporter)
{
    CApiError error;
    uint64_t nFiles = 0;
    // Both look-ups come before the statement is built, so a row never starts with only part of
    // its totals.
    if (!GetBackupSetFileCount(m_nClientId, m_nRequestId, nFiles, error)) {
        reporter.AddError(error);
        return false;
    }
    double dProtected = 0;
    double dNative = 0;
    if (!GetBackupSetSizes(m_nClientId, m_nRequestId, dProtected, dNative, error)) {
        reporter.AddError(error);
        return false;
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO restore_reason (box_id, req_id, act_id, type, req_name, share, restore_type, reason, "
                    "pnum_tot, psize_tot, nsize_tot, tstart, status) VALUES (:BoxID, :ReqID, :ActID, :Type, :Name, "
                    ":Share, 0, :Reason, :Files, :PSize, :NSize, :TStart, 0)";
    insert.SetLong(":BoxID", m_nClientId);
    insert.SetLong(":ReqID", m_nRequestId);
    // Write looks for the same negated id. A change of sign in one place alone would leave the
    // updates without a matching row.
    insert.SetLong(":ActID", -m_nActivityId);
    insert.SetLong(":Type", kRestoreReasonType);
    insert.SetText(":Name", m_sSetName);
    insert.SetText(":Share", "");
    insert.SetLong(":Reason", kRestoreReasonCode);
    insert.SetLong(":Files", static_cast<int64_t>(nFiles));
    insert.SetDouble(":PSize", dProtected);
    insert.SetDouble(":NSize", dNative);
    // This is the time of the insert, after the look-ups, not the start time held in the restore's
    // identity.
    insert.SetLong(":TStart", m_Clock.Now());
    // From here on errors are dropped; the caller learns of a missing connection or a failed
    // insert only by the false result.
    CApiError ignored;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDb = sysdb::Connection(user.Get(), ignored);
    return pDb != nullptr && sysdb::Execute(*pDb, insert, ignored);
}

void CVDRRestoreReason::Write(const VDRRestoreProgress& progress, int64_t nStatus, bool bFinish)
{
    ApiPreparedStatement update;
    // The tfinish placeholder is in the text only for the closing write, so its value below must
    // be bound under the same flag. The running write leaves the column untouched.
    update.m_sSQL = std::string("UPDATE restore_reason SET pnum_res = :Files, psize_res = 0, ssize_res = :SSize, "
                                "errors = :Errors, warnings = :Warnings, nsize_res = :NSize, status = :Status") +
                    (bFinish ? ", tfinish = :TFinish" : "") + " WHERE req_id = :ReqID AND act_id = :ActID";
    update.SetLong(":Files", progress.nFiles);
    update.SetDouble(":SSize", progress.dRegularSize);
    update.SetLong(":Errors", progress.nErrors);
    update.SetLong(":Warnings", progress.nWarnings);
    update.SetDouble(":NSize", progress.dNativeBytes);
    update.SetLong(":Status", nStatus);
    if (bFinish)
        update.SetLong(":TFinish", m_Clock.Now());
    update.SetLong(":ReqID", m_nRequestId);
    update.SetLong(":ActID", -m_nActivityId);
    CApiError ignored;
    DBManager::ProcessManagerUser user;
    if (ApiDatabase* pDb = sysdb::Connection(user.Get(), ignored))
        sysdb::Execute(*pDb, update, ignored);
}

void CVDRRestoreReason::UpdateRestoreReason(const VDRRestoreProgress& progress)
{
    Write(progress, 1, false);
}

void CVDRRestoreReason::FinishRestoreReason(const VDRRestoreProgress& progress)
{
    Write(progress, 2, true);
}

void CVDRRestoreReason::ReasonThread(const std::function<bool()>& bEnded,
                                     const std::function<VDRRestoreProgress()>& progress, CApiErrorHolder& reporter)
{
    // The result is not used: after a failed insert the loop still runs until bEnded(), and its
    // updates find no row to change.
    InsertRestoreReason(reporter);
    for (;;) {
        // The wait is cut into one-second sleeps so that an end is noticed after about a second
        // instead of up to 300.
        for (int64_t n = 0; n < kUpdateSeconds; ++n) {
            if (bEnded())
                return;
            m_Clock.SleepSeconds(1);
        }
        // The inner loop asks before each sleep, not after the last one. This test catches an end
        // during that last second and saves a needless write.
        if (bEnded())
            return;
        // progress() is called only now, so the row gets the counts at the time of writing, not
        // those from before the wait.
        UpdateRestoreReason(progress());
    }
}
