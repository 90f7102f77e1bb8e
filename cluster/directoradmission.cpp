// Whether this node runs a director request that another node sent it.
#include "cluster/clustermanager.h"
#include "cluster/joinnegotiator.h"
#include "qvlocale/keyerror.h"

bool CClusterManager::AdmitDirectorRequest(CApiError& error) const
{
    // A joining node answers from its own director, as its own callers do.
    if (IsJoining())
        return true;
    const std::shared_ptr<CClusterJoinNegotiator> pNegotiator = GetNegotiator();
    const bool bTakingOver = pNegotiator && pNegotiator->IsTakingOver();
    if (!IsJoined() && !bTakingOver) {
        SetKeyError(error, 0x301, "QVERR_N1_INVALID_REQUEST_NOT_JOIN");
        return false;
    }
    if (IsDirector() || bTakingOver)
        return true;
    SetKeyError(error, 0x301, "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR");
    return false;
}
