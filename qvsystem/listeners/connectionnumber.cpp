#include "qvsystem/listeners/connectionnumber.h"

#include "qvsystem/director/director.h"

int64_t NextConnectionNumber()
{
    return GetQvDirector().getNextSysID(CQvDirector::kActivityIds);
}
