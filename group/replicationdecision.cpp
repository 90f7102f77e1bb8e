#include "group/replicationdecision.h"

#include "ombrixapi/records/grpreplicationrecords.h"

int DecideReplicationAction(const GrpBackupSetList& local, const GrpBackupSetList& peer)
{
    if (((local.m_nSetFlags | peer.m_nSetFlags) & kReplicationSetUnread) != 0)
        return 5;
    if ((peer.m_nSetFlags & kReplicationSetDeleted) != 0)
        return 1;
    if ((peer.m_nSetFlags & kReplicationSetDeletedRow) != 0) {
        if ((local.m_nSetFlags & kReplicationSetDeletedRow) != 0)
            return 0;
        return local.m_nSetTime > peer.m_nSetTime ? 3 : 0;
    }
    if (local.m_nSetTime == peer.m_nSetTime) {
        if ((peer.m_nSetFlags & kReplicationSetIncomplete) != 0)
            return 3;
        return (local.m_nSetFlags & kReplicationSetIncomplete) != 0 ? 2 : 0;
    }
    if (local.m_nSetTime < peer.m_nSetTime)
        return 2;
    return (local.m_nSetFlags & kReplicationSetDeletedRow) != 0 ? 1 : 3;
}
