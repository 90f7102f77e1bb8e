#include "group/groupreplication.h"

int PlanGroupReplication()
{
    return 0;
}

int StartGroupReplication()
{
    return 0;
}
