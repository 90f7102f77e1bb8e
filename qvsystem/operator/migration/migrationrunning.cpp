#include "qvsystem/operator/migration/migrationrunning.h"

bool IsMigrationRunning()
{
    return false;
}
