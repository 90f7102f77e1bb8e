// The disaster-recovery request manager: after a disaster the server
// rebuilds its records from storage, one recovery activity ("DRECOVERY")
// per request of table qvset_recovery, a few at a time, until no request is
// left.  While requests remain the server is in recovery.  A serving node
// (stand-alone or the director) keeps the requests; a leaf node asks the
// director.
//
// Today this server keeps no recovery requests (the table and the recovery
// activity come with the disaster-recovery work), so Init finds nothing to
// recover and the server is never in recovery.  The later work adds the
// request table and its loading ("DR Init" events for rows of unknown
// clients), the rebuild from storage, the hand-out under the limit of
// qv_config id 5 and the start of the recovery activities.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CQvRecoveryManager {
public:
    // Loads the recovery requests (none today) and records whether this
    // node keeps them (bServing: stand-alone or director); clears the
    // running count.  True when the requests were loaded; the caller
    // decides whether a failure is reported.  Called at the start of every
    // run, before ResumeRecoveries.
    bool Init(bool bServing);
    // Starts the recovery activities of pending requests, within the limit
    // of running ones; nothing while the server is not in recovery.
    void ResumeRecoveries();
    // Whether the server is in recovery (requests remain); false from
    // construction and after an Init that found none.  Under the mutex.
    bool IsEnabled();
    // Whether this node keeps the requests, as the last Init was told (true
    // from construction).
    bool OwnsRequests();

    // What the director forwards (setRecoveryStatus, getRecoveryStatus,
    // NextRecovery).  With no request kept, a set's state is always 0 and
    // none is pending; UpdateRequest only keeps the running count when
    // bCounted: state 4 adds one, 2 and 5 take one (never below 0).
    int32_t GetRequestState(int64_t nBoxId, int64_t nSetId);
    void UpdateRequest(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted);
    bool NextRequest(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName, int32_t nKind);
    // The running recoveries counted by UpdateRequest since the last Init.
    int64_t RunningCount();

private:
    std::mutex m_Mutex;   // the members below
    bool m_bInRecovery = false;
    bool m_bOwnsTable = true;
    int64_t m_nRunning = 0;
};

// The process-wide recovery request manager.
extern CQvRecoveryManager g_RecoveryManager;
