// The calls this server makes over its links to the other members of its
// replication group, bounded in time and ended by the program's stop.
//
// - CallGroupMember waits at most the group call limit (configuration
//   value kGroupCallTimeout, seconds; tests set milliseconds of their own)
//   for room in the queues and the answer together.  Every call this
//   server makes to another member goes through it: the link's opening,
//   the operator's registration push, the replication requests and
//   questions.  A member that does not answer in time leaves
//   "QVERR_GROUP_CALL_TIMEOUT" (its address, the limit in seconds) in the
//   response, and the link is closed (its other users and the pool see it
//   closed; a late answer goes nowhere).
// - Every outgoing group link is tracked from its creation (weakly: the
//   tracking keeps none alive); EndGroupLinkCalls ends the calls waiting on
//   each of them at once and the later ones once the member has been quiet
//   for quietLimit (Api_Manager::EndCallsInFlight).
// - CallGroupSession bounds the calls of a running replication or healing
//   session (GrpResumeList, GrpResumeInfo, GrpCheckDir, GrpCheckFile,
//   GrpCheckLib, GrpHealingFileCheck, GrpComplete) by the session call
//   limit instead (kGroupSessionCallTimeout, seconds): the member answers
//   them only after the file work it has queued, so they may take far
//   longer than a single exchange.  A time-out ends them as above.
//
// Thread safety: any thread; the tracking's mutex is a leaf (no link is
// called under it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class Abstract_Api_Structure;
class Api_Manager;

// The limit of one call in milliseconds: the test's own when one is set,
// else the configuration value read by its range.
int64_t GroupCallTimeoutMs();
// Tests: milliseconds of their own (0: the configuration's again).
void SetGroupCallTimeoutMs(int64_t nMilliseconds);

// The limit of one session call in milliseconds, as above.
int64_t GroupSessionCallTimeoutMs();
void SetGroupSessionCallTimeoutMs(int64_t nMilliseconds);

// Api_Manager::CallOperationWithin with the group call limit; a time-out
// sets the error above in pResponse and closes the link.
void CallGroupMember(Api_Manager& link, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                     int nOperation);
// The same for a request the member answers only once it holds a backup-set
// lock (GrpReplication's starts): the limit is the group call limit plus
// the director's longest wait for displaced lock holders
// (CBackupSetLockTable::kReleaseWaitSeconds), so that a member waiting for
// its lock is not cut short.
void CallGroupMemberAfterLock(Api_Manager& link, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation);
// The same with the session call limit, for the calls of a running
// replication or healing session (see above).
void CallGroupSession(Api_Manager& link, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                      int nOperation);

// Tracks the link until it is freed.
void TrackGroupLink(const std::shared_ptr<Api_Manager>& link);
// Ends the calls of every tracked link (see above).  The program's stop
// calls it.
void EndGroupLinkCalls(std::chrono::milliseconds quietLimit);
