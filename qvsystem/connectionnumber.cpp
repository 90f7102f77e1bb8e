/*
 * Draws each connection number from the director's kActivityIds system ids.
 */
#include "qvsystem/connectionnumber.h"

#include "qvsystem/director.h"

int64_t NextConnectionNumber()
{
    return GetQvDirector().getNextSysID(CQvDirector::kActivityIds);
}
