#include "qvsystem/app/schedulemanagers.h"

#include "qvsystem/reports/diskreportsmanager.h"
#include "qvsystem/reports/sendreportsmanager.h"
#include "system/schedulemanager.h"
#include "vuv/rvdrmanager.h"

void RegisterScheduledManagers(CScheduleManager& scheduler)
{
    // Schedule types and their managers.  To be added as each manager
    // implements ISchedule (system/scheduled/):
    //   1  g_HealingManager       (system/scheduled/healingmanager.h)
    //   2  g_SysAdminManager      (system/scheduled/sysadminmanager.h)
    //   3  g_CleanLibraryManager
    //   7  g_ValidationManager
    //   8  g_EmptyTrashManager
    //   10 g_FileOptimizeManager
    scheduler.SetManager(6, &g_SendReportsManager);
    scheduler.SetManager(9, &g_DiskReportsManager);
    scheduler.SetManager(11, &g_RVDRManager);
}
