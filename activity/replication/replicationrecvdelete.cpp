// The receive session's default deleter: what the sender no longer lists
// leaves the replica through the replicated deletion (replicadeletion.h) —
// one generation or archive stub directly, an application or a directory
// through a deletion item worked off on the calling worker.
#include "activity/replication/replicadeletion.h"
#include "activity/replication/replicationrecvactivity.h"

namespace {

// The session as the deletion item sees it: the set of the activity, whose
// directory entries follow what is deleted.
class CRecvReplicaSession : public replica::IReplicaSession {
public:
    explicit CRecvReplicaSession(ReplicationRecvActivity& activity) : m_Activity(activity)
    {
        m_Set.nAccountId = activity.AccountId();
        m_Set.nClientId = activity.ClientId();
        m_Set.nSetId = activity.SetId();
        m_Set.nDeleteLock = activity.DeleteLockValue();
        m_Set.pActivity = &activity;
        m_Set.pFileStores = activity.FileStores();
        m_Set.pDirEntries = activity.DirEntries();
        m_Set.pDirStore = activity.DirStore();
    }
    const replica::SReplicaSet& ReplicaSet() override { return m_Set; }
    void RemoveDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b) override
    {
        m_Activity.RemoveDirEntry(nAppId, nDirId, a, b);
    }

private:
    ReplicationRecvActivity& m_Activity;
    replica::SReplicaSet m_Set;
};

}  // namespace

void DeleteReplicatedEntry(ReplicationRecvActivity& activity, const ReplicationRecvDeletion& entry)
{
    CRecvReplicaSession session(activity);
    replica::ReplicationRecvDelFile item;
    item.Queue({entry.nAppId, entry.nDirId, entry.nFileId, entry.nGenId});
    item.Process(session);
}
