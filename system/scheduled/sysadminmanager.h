// The daily client administration manager: picks the client (or backup set
// with a pending request) that gets the daily administration activity
// "SYSADMIN" next and starts these activities one after another.  On a
// serving node (stand-alone or the director) it keeps the client list
// itself; a leaf node's manager forwards to the director.
//
// Today it holds the serving flag and the count of running administrations;
// no administration runs yet.  The administration's own work adds the
// client list, the schedule it runs under, the start of the next due
// activity and the state changes the activities report.
//
// Locks: m_Mutex is a leaf.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "qvsystem/director/directorrecords.h"

class ApiDatabase;
class CApiError;

class CQvSysAdminManager {
public:
    // Resets the manager's counters (running administrations := 0, the
    // client list to be read again) and records whether this node serves
    // (keeps the list itself).  Called at the start of every run.  Under
    // the manager's mutex; any thread.
    void SetServing(bool bServing);
    // The serving flag (true from construction, as on a stand-alone server).
    bool IsServing();
    // Starts the next due administration activity ("SYSADMIN") while
    // system activities are enabled (the caller asked the director).  Today
    // no client list is kept, so nothing is due: the call is only counted
    // (StartNextCalls).  Any thread.
    void StartNext();
    int64_t StartNextCalls();
    // Adds administration flags to pending requests, so that the next
    // administration run of the client handles them (database id 0 of the
    // process's manager).  State 6 only:
    //   - nBoxId 0 (and nSetId 0): ORs nFlags into scan_flag of every qvbox
    //     row (the start-up after an unclean stop);
    //   - a client (nBoxId > 0, nSetId below 1): into the client's scan_flag;
    //   - a set (nSetId >= 1): into the flags of the set's qvset_sysadmin_req
    //     row (by the set_id of its backup_sets row), inserted with the
    //     request time now when absent; a set without a backup_sets row is
    //     asked of its whole client instead.
    // *pbNew (when given): whether a flag was newly set (always true for
    // every client).  False with the database's error (-2 without a number,
    // type 0x304) or "QVERR_SYSTEM_DATABASE_UNAVAILABLE"; another state or a
    // negative client changes nothing and answers false with
    // "QVERR_INVALID_ARG".  bCounted does not matter to state 6.  Any thread.
    static constexpr int kStateAddScanFlags = 6;
    bool UpdateClientAdminState(int nState, int64_t nFlags, int64_t nBoxId, int64_t nSetId, bool bCounted,
                                CApiError& error, bool* pbNew = nullptr);

    // What the director forwards (registerSysAdmin, NextSysAdm,
    // updateSysAdmin).  Registered requests wait in order of registration
    // (a client or set registered again keeps its place and takes the new
    // options); NextClient hands out the oldest waiting one and marks it
    // running (false when none waits).  UpdateAdminState: with bCounted,
    // mode 3 adds one running administration and 4, 5 and 8 take one
    // (never below 0); mode 2 puts the request back to waiting, 3 marks it
    // running, 5 removes it and 4 and 8 make it wait again.  True when a
    // registered request was changed.
    void RegisterRequest(const SysAdminRequest& request);
    bool NextClient(SysAdminRequest& out, int32_t nKind);
    bool UpdateAdminState(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted);
    // Makes the next use read the client list again.
    void Invalidate();
    int64_t RunningCount();

private:
    // The client and set forms of UpdateClientAdminState's state 6.
    static bool AddClientFlags(ApiDatabase& database, int64_t nFlags, int64_t nBoxId, CApiError& error, bool& bNew);
    static bool AddSetFlags(ApiDatabase& database, int64_t nFlags, int64_t nBoxId, int64_t nSetId, CApiError& error,
                            bool& bNew);

    struct Entry {
        SysAdminRequest request;
        bool bRunning = false;
    };
    // The registered entry of the client and set, or null.  Under m_Mutex.
    Entry* Find(int64_t nBoxId, int64_t nSetId);

    std::mutex m_Mutex;   // the members below
    std::deque<Entry> m_Requests;
    bool m_bServing = true;
    bool m_bLoaded = false;
    int64_t m_nRunning = 0;
    int64_t m_nStartNextCalls = 0;
};

// The process-wide daily administration manager.
extern CQvSysAdminManager g_SysAdminManager;
