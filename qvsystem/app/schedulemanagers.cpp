/*
 * Ties each schedule type number to the global manager that handles it. The scheduler receives
 * plain addresses of objects that last as long as the program, so nothing has to be released.
 * Types 4 and 5 get no manager here, and a changed number would hand its schedules to a different
 * manager.
 */
#include "qvsystem/app/schedulemanagers.h"

#include "qvsystem/reports/reportsmanagers.h"
#include "system/schedule/schedulemanager.h"
#include "system/scheduled/cleanlibrarymanager.h"
#include "system/scheduled/emptytrashmanager.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/scheduled/validationmanager.h"
#include "vuv/rvdrmanager.h"

void RegisterScheduledManagers(CScheduleManager& scheduler)
{
    // Schedule types and their managers.
    scheduler.SetManager(1, &g_HealingManager);
    scheduler.SetManager(2, &g_SysAdminManager);
    scheduler.SetManager(3, &g_CleanLibraryManager);
    scheduler.SetManager(6, &g_SendReportsManager);
    scheduler.SetManager(7, &g_ValidationManager);
    scheduler.SetManager(8, &g_EmptyTrashManager);
    scheduler.SetManager(9, &g_DiskReportsManager);
    scheduler.SetManager(10, &g_FileOptimizeManager);
    scheduler.SetManager(11, &g_RVDRManager);
}
