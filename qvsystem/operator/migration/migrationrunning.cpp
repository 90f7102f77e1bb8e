#include "qvsystem/operator/migration/migrationrunning.h"

#include "activity/migration/migrationactive.h"

bool IsMigrationRunning()
{
    return CMigrationActive::Any();
}
