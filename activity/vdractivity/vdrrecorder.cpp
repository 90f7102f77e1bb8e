/*
 * Turns the activity's three recording calls into work on the restore_reason row and the result
 * mail. It holds no state: each call that touches the row builds a fresh CVDRRestoreReason from
 * the identity, and the ids in it are what lead back to the same row. One shared recorder can
 * therefore serve several restores.
 */
#include "activity/vdractivity/vdrrecorder.h"

#include "activity/vdractivity/vdrnotification.h"
#include "activity/vdractivity/vdrrestorereason.h"
#include "system/notify/smtpsender.h"
#include "util/settings.h"

namespace {

class CServerVDRRecorder : public IVDRRestoreRecorder {
public:
    void RunReason(const VDRRestoreIdentity& restore, const std::function<bool()>& bEnded,
                   const std::function<VDRRestoreCounts()>& counts, IVDRClock& clock,
                   CApiErrorHolder& reporter) override
    {
        // The temporary object lives until ReasonThread returns, so this call blocks for as long
        // as the thread runs.
        Reason(restore, clock).ReasonThread(bEnded, counts, reporter);
    }
    void FinishReason(const VDRRestoreIdentity& restore, const VDRRestoreCounts& counts, IVDRClock& clock) override
    {
        Reason(restore, clock).FinishRestoreReason(counts);
    }
    void Notify(const VDRRestoreIdentity& restore, const VDRRestoreCounts& counts,
                const std::vector<std::string>& machineLines, IVDRClock& clock) override
    {
        VDRNotification notification;
        notification.nActivityId = restore.nActivityId;
        notification.nAccountId = restore.nAccountId;
        notification.nClientId = restore.nClientId;
        notification.sSetName = restore.sSetName;
        notification.tStart = restore.tStart;
        notification.nErrors = counts.nErrors;
        notification.nWarnings = counts.nWarnings;
        notification.machineLines = machineLines;
        // The returned outcome is dropped, so the activity sees no difference between a mail sent
        // and one given up.
        SendVDRNotification(notification, Settings().GetTempDir(), clock, g_SmtpSender);
    }

private:
    static CVDRRestoreReason Reason(const VDRRestoreIdentity& restore, IVDRClock& clock)
    {
        // The object keeps a reference to the clock, which must outlive the call that uses it.
        return CVDRRestoreReason(restore.nClientId, restore.nRequestId, restore.nActivityId, restore.sSetName, clock);
    }
};

}  // namespace

IVDRRestoreRecorder& ServerVDRRestoreRecorder()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race for it.
    static CServerVDRRecorder s_Recorder;
    return s_Recorder;
}
