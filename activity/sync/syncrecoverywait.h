// What the synchronisation's disaster-recovery wait needs of the program's
// recovery requests and activity manager, which sit above the activities
// (the recovery manager in system/scheduled/).  The program installs one at
// start-up (qvsystem/app/serverhooks.cpp); without one no recovery is under
// way and the session never waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class CApiError;
class CGenericActivity;
class IRecoveryReport;

class ISyncRecoveryRequests {
public:
    // Whether the server is in recovery at all.
    virtual bool IsRecovery() = 0;
    // The set's request state: 0 or 5 none (the session goes on), 2 pending
    // (the session starts the rescan), anything else waits.
    virtual int32_t GetRequestState(int64_t nClientId, int64_t nSetId) = 0;
    // An event of the set's request (1: the start failed, the request goes
    // back to pending).
    virtual void UpdateRequest(int64_t nClientId, int64_t nSetId, int32_t nEvent, bool bCounted) = 0;
    // Where the rescan the session starts reports; may be null.
    virtual IRecoveryReport* Reporter() = 0;
    // Starts the rescan activity in the program's activity manager.
    virtual bool StartActivity(const std::shared_ptr<CGenericActivity>& pActivity, CApiError& error) = 0;
    // The step of the wait between two questions (30 steps); one second.
    virtual std::chrono::milliseconds WaitStep() { return std::chrono::seconds(1); }

protected:
    ~ISyncRecoveryRequests() = default;
};

// Installs the requests (null: none); returns the former ones.  Not while a
// session runs.  The program installs an adapter over g_RecoveryManager and
// its activities at start-up (InstallServerHooks); without one a session
// does not wait for a recovery.
ISyncRecoveryRequests* SetSyncRecoveryRequests(ISyncRecoveryRequests* pRequests);
ISyncRecoveryRequests* GetSyncRecoveryRequests();
