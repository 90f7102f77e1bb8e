// What the local director forwards to the server above it: the recovery,
// daily-administration and healing managers, the configuration reload, the
// program's own version, the extended file system's link cache, the cluster
// broadcast and the critical-status count.  The director sits below all of
// them, so the program installs one object that reaches them
// (SetDirectorServices, at start-up through InstallServerHooks, before the
// threads that call the director start).  Without one each forwarding
// operation answers as a server with nothing to do would: no request, no
// recovery, nothing reloaded, nothing broadcast.
//
// Every member may be called on any thread with no lock of the director
// held, except UpdateClientAdminState (for a set), AddHealingSet,
// DelHealingSet and ReportError, which the size store also calls under its
// mutex; none may call the director but NextSysAdminClient and
// UpdateSysAdminState (which start the next administration through it), and
// a member must not hold a lock of its own while it calls the director.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/director/directorrecords.h"

class CApiError;

class IDirectorServices {
public:
    virtual ~IDirectorServices() = default;

    // ---- the recovery manager ----
    // Updates a set's recovery request (state as the manager's
    // UpdateRequest takes it; bCounted adjusts the running count).
    virtual void UpdateRecoveryRequest(int64_t nBoxId, int64_t nSetId, int32_t nState, bool bCounted) = 0;
    // The state of the set's recovery request; 0 when there is none.
    virtual int32_t GetRecoveryRequestState(int64_t nBoxId, int64_t nSetId) = 0;
    // The next pending recovery request; false when none is pending.
    virtual bool NextRecoveryRequest(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                                     int32_t nKind) = 0;
    // Whether the server is in recovery.
    virtual bool IsRecoveryEnabled() = 0;

    // ---- the daily-administration manager ----
    // The next client or set due (the manager's SelectNextClient; nKind 1:
    // within the limit of running administrations); false when none is.
    virtual bool NextSysAdminClient(SysAdminRequest& out, int32_t nKind) = 0;
    // Records an administration's state change (the manager's
    // UpdateClientAdminState).
    virtual bool UpdateSysAdminState(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId,
                                     bool bCounted) = 0;
    // Adds the id of an activity a leaf started to the manager's run.
    virtual void RegisterSysAdminActivity(int64_t nActivityId) = 0;
    // Makes the manager read its client list again.
    virtual void InvalidateSysAdmin() = 0;
    // Adds flags to a client's (nSetId below 1) or a set's pending
    // administration request (the manager's UpdateClientAdminState; the size
    // store asks mode 6, flag 0x40000 for a recount of sizes).  True when
    // the flags were newly set; false when they were set already or the
    // request could not be stored (that failure is logged).  Without the
    // services no request is made.
    virtual bool UpdateClientAdminState(int32_t /*nMode*/, int64_t /*nFlags*/, int64_t /*nBoxId*/,
                                        int64_t /*nSetId*/, bool /*bCounted*/)
    {
        return false;
    }

    // ---- the operator login ----
    // Makes the operator login settings read again.
    virtual void InvalidateLoginSettings() = 0;

    // ---- the healing manager (results passed back unchanged) ----
    // The queue's operations on this node's table (the manager's local
    // NextHealing, UpdateHealing and NeedHealing): the director runs them
    // for itself and for the leaf nodes.
    virtual bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivityId) = 0;
    virtual bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t nActivityId) = 0;
    virtual bool NeedHealing(uint64_t nFlags) = 0;
    // Puts a set on the healing queue (when it is not there) and takes it
    // off; a failure is logged.  The size store calls them under its mutex.
    virtual void AddHealingSet(int64_t /*nBoxId*/, int64_t /*nSetId*/) {}
    virtual void DelHealingSet(int64_t /*nBoxId*/, int64_t /*nSetId*/) {}

    // ---- the operator helpers ----
    // Shares the client's library size out among its backup sets
    // (qvset_size.lib_size); false with the database's error.  The size
    // store's library calculation calls it without its locks.
    virtual bool UpdateSetLibSizes(int64_t /*nBoxId*/, CApiError& /*error*/) { return true; }

    // ---- storage retirement ----
    // The pieces of the retired location nLocationId (RetireStorageRequest
    // kinds), found by walking its folders with the storage's relocation
    // walk, which moves each folder's presence off the location; in the
    // order of the walk.  Failures are logged, not returned.  Called by
    // RetireStorageAdd with no lock held; nothing by default.
    virtual void ScanRetiredLocation(int64_t /*nLocationId*/, std::vector<RetireStorageRequest>& /*pieces*/) {}

    // ---- the program ----
    // Reads the configuration of the system database again; false with the
    // error when it could not.
    virtual bool ReloadConfiguration(CApiError& error) = 0;
    // This program's version text ("a.b.c.d").
    virtual std::string OwnVersion() = 0;
    // Sends a cluster event to every connected node of the cluster.
    virtual void BroadcastClusterEvent(int32_t nEvent, const std::string& sText) = 0;
    // The extended file system's link cache: dropped for one backup set
    // (with its stored rows), switched on or off.
    virtual void InvalidateLinkCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId) = 0;
    virtual void SetLinkCacheEnabled(bool bEnabled) = 0;
    // Counts monitored errors into the critical-status watch.
    virtual void AddMonitoredErrors(int64_t nCount) = 0;
    // Writes a failure of a director operation to the event log, with the
    // operation's name as the extra text.
    virtual void ReportError(const CApiError& error, const std::string& sOperation) = 0;
    // The director's store of a leaf's status words (the join negotiator's
    // link entry of that node); nothing by default.
    virtual void UpdateLeafStatus(int64_t /*nNodeId*/, const LeafStatusReport& /*report*/) {}
};

// Installs the services (null: none, the default).  The object must outlive
// every later call of the director.
void SetDirectorServices(IDirectorServices* pServices);
IDirectorServices* GetDirectorServices();
