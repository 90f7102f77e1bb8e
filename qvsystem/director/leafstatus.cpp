// The director's store of the leaves' status words.
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"

void CQvDirector::updateLeafStatus(int64_t nNodeId, const LeafStatusReport& report)
{
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->UpdateLeafStatus(nNodeId, report);
}
