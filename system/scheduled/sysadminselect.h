// The choice of the next client list entry to administer and the option
// bits of a scheduled selection.  Pure functions over the list; the manager
// calls them under its mutex.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "system/scheduled/sysadminentry.h"

namespace sysadmin {

// Tells whether a set request's set is busy with another activity
// (HasActivityForOwner of the client and set); asked only of candidates that
// are set requests.
using SetBusyProbe = std::function<bool(int64_t nBoxId, int64_t nReqId)>;

// The index of the entry to administer next, or -1.  Walks the list in
// order; a candidate is idle (state 0), chosen fewer than kMaxAttempts
// times, and chosen no more often than the best found so far.  Among equal
// attempts the entry whose last_sysadm is earliest wins, provided it is
// earlier than tWindowStart (the local midnight of the run's first day); an
// entry with fewer attempts than the best before it always wins.  A busy set
// request is passed over.
int PickNextEntry(const std::vector<SysAdminEntry>& entries, time_t tWindowStart, const SetBusyProbe& busy);

// The option bits a scheduled selection adds to an entry's flags, from the
// run's option bits: kOptionScheduled always; kOptionFullScan when the low
// four bits are 1; kOptionNoScan without kRunOptionScan; kOptionUncleanStop
// with kRunOptionUnclean.
int64_t ScheduledOptionBits(int32_t nRunOptions);

// The first entry of the client with that req_id (req_id below 1: the
// client's own entry), or -1.
int FindEntry(const std::vector<SysAdminEntry>& entries, int64_t nBoxId, int64_t nReqId);

// Local midnight (00:00:00 local time) of the day of t.
time_t GetDayStart(time_t t);

} // namespace sysadmin
