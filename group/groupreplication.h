// The two passes of the application's group replication thread over the
// director's replication queue (qvsystem/director/replicationqueue.h),
// reached through GetQvDirector (on a cluster leaf: the director node's
// queue).
//
//   ReplicationAdminPass   the administration pass (on the cluster's
//                          director or outside a cluster: nothing on a leaf,
//                          by the installed node role, activitynode.h, and
//                          its period's clock not started): with replication
//                          on and qv_config 59 at 1 or more, at most once
//                          in 59's hours (the first time at once), queues
//                          the two-factor users and then the LDAP settings
//                          exchanges at the front and hands every shared
//                          client to one administration check (the
//                          starter's StartClientChecks).  Returns the
//                          exchanges queued.
//   ReplicationRequestPass  the request pass: takes the queued requests one
//                          at a time (only the housekeeping types 4, 6 and
//                          7 once the running replication activities, types
//                          147 to 149, reach qv_config 58) and runs them:
//                          type 1 at this server starts the local deletion,
//                          1 and 2 at another member send it GrpReplication
//                          with the type as operation, 3 starts the send to
//                          the member, 4 exchanges the native sizes
//                          (setnativesizes.h); 6 and 7 run the LDAP
//                          settings and two-factor users exchanges with
//                          every other member (replicationexchanges.h); 5
//                          is dropped.  A request of
//                          a client that is not shared any more is dropped
//                          and ends the pass; a request taken twice, or one
//                          whose client cannot be read, goes back to the
//                          queue's tail and ends the pass.  Failures go to
//                          the event log under the client's serial number.
//                          Returns the requests run.
//
// The sends and deletions start through the installed GrpReplication
// starter (groupreplicationstart.h); without one they are logged as
// refused.
//
// Thread safety: one object per thread; the passes of one object run on
// one thread at a time.
#pragma once

#include <cstdint>
#include <functional>

class CGroupReplicationPasses {
public:
    // nowSeconds: the clock of the administration pass's period (seconds
    // since 1970); countActivities: the replication activities running in
    // this process.
    CGroupReplicationPasses(std::function<int64_t()> nowSeconds, std::function<int()> countActivities);

    int ReplicationAdminPass();
    int ReplicationRequestPass();

private:
    std::function<int64_t()> m_NowSeconds;
    std::function<int()> m_CountActivities;
    int64_t m_nLastAdminPass = 0;
};
