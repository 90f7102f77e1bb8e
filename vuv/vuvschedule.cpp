#include "vuv/vuvschedule.h"

bool IsVUVSetType(int64_t nSetType)
{
    return nSetType == 24 || nSetType == 29 || nSetType == 32;
}

bool StartScheduledVUV(int64_t /*nAccountId*/, int64_t /*nClientId*/, int64_t /*nSetNumber*/,
                       int64_t /*nMachineId*/, CApiError& /*error*/)
{
    return true;
}
