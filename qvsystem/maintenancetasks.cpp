#include "qvsystem/maintenancetasks.h"

CMaintenanceTasks g_MaintenanceTasks;

void CMaintenanceTasks::Run()
{
    m_nRuns.fetch_add(1);
}
