// What a standby-VM restore records outside its own event log: its
// restore_reason row (inserted when the machines start, rewritten while
// they run, closed at the end) and the notification mail of its result.
// The activity calls them through this interface: the server's recorder
// (ServerVDRRestoreRecorder) writes the row (vdrrestorereason.h) and sends
// the mail (vdrnotification.h); tests give their own.
//
// Threads: RunReason is the body of the restore's reason thread; Finish
// and Notify are called on the activity's own thread after that thread and
// every machine thread have ended.  An implementation is shared by every
// restore of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CApiErrorHolder;
class IVDRClock;

// The restore a call concerns.
struct VDRRestoreIdentity {
    int64_t nActivityId = 0;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nRequestId = 0;
    std::string sSetName;
    int64_t tStart = 0;  // seconds since 1970
};

// What a restore has done so far.
struct VDRRestoreCounts {
    int64_t nFiles = 0;        // files counted
    double dRegularSize = 0;   // sizes of the stored files counted as regular
    double dNativeBytes = 0;   // bytes of all counted stored files
    int64_t nErrors = 0;
    int64_t nWarnings = 0;
};

class IVDRRestoreRecorder {
public:
    virtual ~IVDRRestoreRecorder() = default;
    // The reason thread: inserts the row, then until bEnded() rewrites it
    // with counts() at its interval, every wait through the clock.
    // Failures of the insert go to reporter (the activity's AddError).
    virtual void RunReason(const VDRRestoreIdentity& restore, const std::function<bool()>& bEnded,
                           const std::function<VDRRestoreCounts()>& counts, IVDRClock& clock,
                           CApiErrorHolder& reporter) = 0;
    // Closes the row with the final counts.
    virtual void FinishReason(const VDRRestoreIdentity& restore, const VDRRestoreCounts& counts, IVDRClock& clock) = 0;
    // Mails the result: the counts and the machines' result lines in the
    // order their threads ended.  Failures are not reported.
    virtual void Notify(const VDRRestoreIdentity& restore, const VDRRestoreCounts& counts,
                        const std::vector<std::string>& machineLines, IVDRClock& clock) = 0;
};

// The server's recorder: the restore_reason row of CVDRRestoreReason and
// the mail of SendVDRNotification through g_SmtpSender, its attachment in
// the settings' temporary directory.
IVDRRestoreRecorder& ServerVDRRestoreRecorder();
