#include "qvsystem/app/schedulemanagers.h"

#include "qvsystem/reports/diskreportsmanager.h"
#include "qvsystem/reports/sendreportsmanager.h"
#include "system/schedulemanager.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/validationmanager.h"
#include "vuv/rvdrmanager.h"

void RegisterScheduledManagers(CScheduleManager& scheduler)
{
    // Schedule types and their managers.  To be added as each manager
    // implements ISchedule (system/scheduled/):
    //   1  g_HealingManager       (system/scheduled/healingmanager.h)
    //   2  g_SysAdminManager      (system/scheduled/sysadminmanager.h)
    //   3  g_CleanLibraryManager
    //   8  g_EmptyTrashManager
    scheduler.SetManager(6, &g_SendReportsManager);
    scheduler.SetManager(7, &g_ValidationManager);
    scheduler.SetManager(9, &g_DiskReportsManager);
    scheduler.SetManager(10, &g_FileOptimizeManager);
    scheduler.SetManager(11, &g_RVDRManager);
}
