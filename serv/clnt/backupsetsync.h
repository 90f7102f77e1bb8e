// A client's backup_sets rows brought in line with what its folder in
// storage holds.  The client's AdminFile request and the operator's set
// list share both steps: the walk and the reconciliation.
//
// Invariant: rows change only after a walk that listed the client's folder
// whole (a missing folder counts as empty only on storage that answers the
// mount probe).  A transient storage error never deactivates a set.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"

// What one walk of the client's folder found.
struct SStoredBackupSets {
    std::vector<int64_t> order;      // every stored element's id, in the walk's order
    std::set<int64_t> present;       // the ids of real sets (1 and above)
    std::vector<CApiError> events;   // listing and probe errors, for the event log
    bool bWalkFailed = false;        // the folder could not be listed whole
    CApiError walkError;             // the first of those errors
};

// Lists the sets stored below (account, client).  A client folder that does
// not exist holds no sets when the mount probe (WriteMountMarkers) passes;
// any other listing error, a failing probe, or an iterator that cannot be
// made without a reason marks the walk failed.  No locks of its own.
SStoredBackupSets WalkStoredBackupSets(int64_t nAccountId, int64_t nClientId);

// backup_sets.active of each of the client's rows becomes whether its req_id
// is in present; the client's qvset_size rows of inactive sets are deleted
// and the director's size figures refreshed.  False with the database's
// error (rows changed before the failure stay changed).  Callers pass only
// the present set of a walk that did not fail.
bool SyncBackupSetsWithStorage(int64_t nClientId, const std::set<int64_t>& present, CApiError& error);
