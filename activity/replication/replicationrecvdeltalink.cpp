/*
 * Fits a newly committed delta generation into the chain of its base, with the base header's
 * libraryLinkId deciding how. A free or outdated link is pointed at the new generation by patching
 * the base's header; otherwise the optimiser rebuilds the new generation and leaves the base
 * alone. The function returns nothing, so the activity's error list is the only place where a
 * caller sees a failure.
 */
#include "activity/replication/replicationrecvdeltalink.h"

#include <cerrno>

#include "activity/replication/replicationrecvactivity.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/deltachain/deltachainchangelog.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedheaderreaders.h"

namespace {

constexpr int32_t kDeltaLinkKeyType = 0x301;

void ReportWithPaths(ReplicationRecvActivity& activity, CApiError& error, const std::string& sBase,
                     const std::string& sLogical)
{
    error.AddErrorText(sBase.c_str());
    error.AddErrorText(sLogical.c_str());
    activity.AddError(error);
}

}  // namespace

void LinkReceivedDelta(ReplicationRecvActivity& activity, const ReplicationResumeIds& ids,
                       const ReplicationBlockPrefix& prefix, const std::string& sLogical)
{
    // Noted before any check, so the directory is in the log even when the linking below fails.
    if (std::shared_ptr<CDeltaChainChangeLog> pLog = activity.ChainLog())
        pLog->LogChange(ids[3], ids[4]);
    std::string sBase;
    g_sPathManager.GetSetPath(sBase, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], prefix.nBaseGeneration);
    CApiError error;
    extendfs::CDataHeader base;
    if (!LoadFileHeaderByPath(sBase, base, error, 0, nullptr)) {
        ReportWithPaths(activity, error, sBase, sLogical);
        return;
    }
    if ((base.fileFlags & extendfs::kFileFlagsDelta) == 0) {
        SetKeyError(error, kDeltaLinkKeyType, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        ReportWithPaths(activity, error, sBase, sLogical);
        return;
    }
    const int64_t nGeneration = ids[6];
    // With new generation 7, a base link of 0 or 7 joins at once, so handling the same generation
    // again does no harm. A link of 6 joins only if generation 6 is gone.
    bool bJoins = base.libraryLinkId == 0 || base.libraryLinkId == nGeneration;
    if (!bJoins) {
        std::string sNext;
        g_sPathManager.GetSetPath(sNext, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], base.libraryLinkId);
        CApiError missing;
        if (!g_sPathManager.GetExtendFS()->CheckExists(sNext.c_str(), missing)) {
            // Only ENOENT proves the other generation absent; any other failure leaves bJoins
            // false and leads to the rebuild.
            if (missing.m_nNumber == ENOENT) {
                bJoins = true;
            } else {
                // Whether the base still leads to that generation cannot be
                // told: the new one stands on its own rather than cut the
                // chain of the other.
                ReportWithPaths(activity, missing, sNext, sLogical);
            }
        }
    }
    if (bJoins) {
        // A failed patch is reported and ends the work here, without falling back to the
        // optimiser.
        if (!SetHeaderLinkId(sBase, static_cast<int32_t>(nGeneration), prefix.nBaseTime, error))
            ReportWithPaths(activity, error, sBase, sLogical);
        return;
    }
    // The base leads elsewhere: this generation stands on its own instead.
    CDeltaChainOptimizer optimizer(&activity);
    SOptimizeResult result;
    // The size change is read only after success, so a failed rebuild leaves the director's backup
    // size unchanged.
    if (!optimizer.OptimizeFile(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], nGeneration, 0, error, result)) {
        activity.AddError(error);
        return;
    }
    GetQvDirector().AddBackupSize(ids[1], ids[2], result.nSizeChange, 0, __FILE__, __LINE__);
}
