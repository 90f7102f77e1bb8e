#include "group/replicationdecision.h"

#include "ombrixapi/records/grpreplicationrecords.h"

int DecideReplicationAction(const GrpBackupSetList& local, const GrpBackupSetList& peer)
{
    using namespace replicationflag;
    using namespace replicationtype;
    const int64_t nLocalFlags = local.m_nSetFlags;
    const int64_t nPeerFlags = peer.m_nSetFlags;
    if (((nLocalFlags | nPeerFlags) & kUnreadable) != 0)
        return kCorrupted;
    if ((nPeerFlags & kDeleted) != 0)
        return kDelete;
    if ((nPeerFlags & kDeletedRowOnly) != 0) {
        if ((nLocalFlags & kDeletedRowOnly) != 0)
            return kNothing;
        return local.m_nSetTime > peer.m_nSetTime ? kPush : kNothing;
    }
    if (local.m_nSetTime == peer.m_nSetTime) {
        if ((nPeerFlags & kIncomplete) != 0)
            return kPush;
        return (nLocalFlags & kIncomplete) != 0 ? kPull : kNothing;
    }
    if (local.m_nSetTime < peer.m_nSetTime)
        return kPull;
    return (nLocalFlags & kDeletedRowOnly) != 0 ? kDelete : kPush;
}
