#include "qvsystem/operator/migration/migrationrunning.h"

#include "activity/migration/migrationrun.h"

bool IsMigrationRunning()
{
    return CMigrationRunMark::Count() > 0;
}
