// Whether this node runs a director request that another node sent it.
#include "cluster/clustermanager.h"
#include "cluster/directorexecutor.h"

bool CClusterManager::AdmitDirectorRequest(CApiError& error) const
{
    return ::AdmitDirectorRequest(DirectorNodeStateOf(*this), error);
}
