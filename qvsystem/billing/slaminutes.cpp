#include "qvsystem/billing/slaminutes.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

bool RecalcSLAHistoryMinutes(CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL =
        "UPDATE slahistory SET minutes = (SELECT COALESCE(SUM(m.minutes), 0) FROM sla_monitor_history m "
        "WHERE m.from_date = slahistory.from_date) "
        "WHERE minutes = 0 AND client <> 'System' AND ssp_errors > 0";
    return sysdb::Execute(*pDatabase, statement, error);
}
