// The disaster-recovery request manager: after a disaster the server
// rebuilds its records from storage, one recovery activity ("DRECOVERY",
// activity/recovery/recoveryactivity.h) per request of table qvset_recovery, a few at
// a time, until no request is left.  While requests remain the server is in
// recovery: the director refuses backup-set locks on sets that still have a
// request.
//
// The node that owns the table (stand-alone or the director) keeps the
// requests in memory, keyed by (client id, set id); the libraries request
// (0, 0) is handed out first and alone.  A leaf node of a cluster asks the
// director for every request question and only starts activities itself.
//
// Request status: 2 pending (the only one stored), 3 assigned (handed out,
// activity being started), 4 started.  Events of UpdateRequest: 0 finished
// without counting, 1 start failed, 2 interrupted, 3 nothing, 4 runs, 5
// finished.
//
// Locks: m_Mutex guards every member.  Initialize holds it while it reads
// and rebuilds the table (the event sink is called under it then), and
// UpdateRequest while it deletes a finished row: the database's locks come
// after it.  It is never held across a call to the director, the activity
// manager or the starter.  The lock table may ask GetRequestState under its
// own mutex, so the lock table's mutex comes before this one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "activity/recovery/recoveryactivity.h"

class CActivityManager;
class CApiError;
class CBasicPathManager;

struct RecoveryRequest {
    int64_t nAccountId = 0;   // 0 for the libraries request
    int64_t nBoxId = 0;
    int64_t nSetId = 0;
    std::string sSetName;
    int32_t nStatus = 0;
};

class CQvRecoveryManager {
public:
    static constexpr int32_t kStatusPending = 2;
    static constexpr int32_t kStatusAssigned = 3;
    static constexpr int32_t kStatusStarted = 4;

    static constexpr int32_t kEventFinishedUncounted = 0;
    static constexpr int32_t kEventStartFailed = 1;
    static constexpr int32_t kEventInterrupted = 2;
    static constexpr int32_t kEventNone = 3;
    static constexpr int32_t kEventRuns = 4;
    static constexpr int32_t kEventFinished = 5;

    // Records an error as an event with the extra text ("DR Init",
    // "DR Search", "DR").  Default: the event log.
    using EventSink = std::function<void(const CApiError& error, const char* pszExText)>;
    // Sets qv_config id 4 back to 0 after a rebuild (the program installs
    // the audited update as user "qvsys"); false with the error.  Default:
    // a plain update of the row.
    using ConfigReset = std::function<bool(CApiError& error)>;
    // Locks and starts the recovery activity of a handed-out request; false
    // with the error when the lock or the start fails.  Default: the
    // director's backup-set lock (read/write, lock type 15, the display
    // name of "DRECOVERY", owner -1, as the recovery itself) and CQvRecovery
    // through the installed activity manager.
    using Starter = std::function<bool(const RecoveryRequest& request, CApiError& error)>;

    CQvRecoveryManager();
    ~CQvRecoveryManager();
    CQvRecoveryManager(const CQvRecoveryManager&) = delete;
    CQvRecoveryManager& operator=(const CQvRecoveryManager&) = delete;

    // Called once per run at start-up, bOwnsTable true on the director or a
    // server outside a cluster.  Clears the state; not owning: takes the
    // director's isRecovery and returns true.  Owning: reads the client ->
    // account map, rebuilds the table when qv_config 4 asks (1 rebuild, any
    // other non-zero value a walk that writes nothing; after success id 4 is
    // set back to 0 and every persistent lock marked invalid), then loads
    // the pending rows (rows of unknown clients: "DR Init" events, not
    // loaded).  False (nothing reported) when a query fails or id 4 cannot
    // be reset.  A rebuild of mode 1 that fails leaves the table as it was
    // and id 4 as it is, for the next start; the rest goes on.
    bool Initialize(bool bOwnsTable);

    // Hands out the next pending request (the libraries request alone while
    // it is pending, then by (client id, set id)), marks it assigned and
    // copies it out.  Nothing while not in recovery, or with bLimit when
    // the running count has reached qv_config 5.  A leaf forwards to the
    // director.
    bool NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName, bool bLimit);
    // Records an event of a request (see the top).  bCounted: events 2 and
    // 5 take one from the running count (never below 0), 4 adds one, on
    // every node.  A finished request (0, 5) is removed with its row; a
    // counted 5 of a set (id above 0) then starts the next request.
    void UpdateRequest(int64_t nBoxId, int64_t nSetId, int32_t nEvent, bool bCounted);
    // Starts the recovery activity of the next request within the limit;
    // leaves recovery when none is handed out and the director reports
    // none.  A refused lock or start puts the request back to pending and
    // logs the error with "DR".
    void StartNextRecovery();
    // The request's status; 0 when there is none or not in recovery.  A
    // leaf asks the director.
    int32_t GetRequestState(int64_t nBoxId, int64_t nSetId);
    // Whether requests remain (on a leaf: as the director last said).
    bool IsRecovery();
    // Whether this node keeps the table, as Initialize was told (true from
    // construction).
    bool OwnsRequests();
    // The recovery activities counted as running on this node.
    int64_t RunningCount();

    // Installed before Initialize (tests, and the program in
    // InstallServerHooks: its activities and the configuration reset).
    // Null / empty restores the default.
    void SetActivityManager(CActivityManager* pManager);
    void SetPathManager(CBasicPathManager* pPathManager);
    void SetEventSink(EventSink sink);
    void SetConfigReset(ConfigReset reset);
    void SetStarter(Starter starter);

    // Where the recovery activities report (forwards to UpdateRequest).
    IRecoveryReport& Reporter() { return m_Report; }

private:
    using Key = std::pair<int64_t, int64_t>;   // (client id, set id)

    class CReport : public IRecoveryReport {
    public:
        explicit CReport(CQvRecoveryManager& manager) : m_Manager(manager) {}
        void UpdateRequest(int64_t nClientId, int64_t nSetId, int32_t nEvent, bool bCounted) override
        {
            m_Manager.UpdateRequest(nClientId, nSetId, nEvent, bCounted);
        }

    private:
        CQvRecoveryManager& m_Manager;
    };

    // A cluster leaf that has joined: questions go to the director.
    static bool CanForward();
    // Initialize's owning part, under m_Mutex.
    bool LoadOwned();
    // The default starter.
    bool StartActivity(const RecoveryRequest& request, CApiError& error);
    void LogEvent(const CApiError& error, const char* pszExText);

    std::mutex m_Mutex;   // every member below
    bool m_bInRecovery = false;
    std::map<Key, RecoveryRequest> m_Requests;
    int64_t m_nRunning = 0;
    bool m_bLibrariesDone = true;
    bool m_bOwnsTable = true;
    CActivityManager* m_pActivities = nullptr;
    CBasicPathManager* m_pPathManager = nullptr;
    EventSink m_EventSink;
    ConfigReset m_ConfigReset;
    Starter m_Starter;
    CReport m_Report{*this};
};

// The process-wide recovery request manager.
extern CQvRecoveryManager g_RecoveryManager;
