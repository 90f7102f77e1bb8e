#include "qvsystem/operator/archiving/zeksettings.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/configsetting.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "util/configids.h"

namespace zeksettings {

namespace {

// The name of a new row of the setting (the audit rows show it).
const char* ArchiverSettingName(int nId)
{
    return nId == configid::kArchiverLinkFlag ? "Archiving link without encryption"
                                              : "Archiving file-processing threads";
}

bool WriteIfChanged(ApiDatabase& database, const std::string& sUser, int nId, int64_t nValue, CApiError& error)
{
    if (g_Configure.GetLong(nId) == nValue)
        return true;
    return operconfig::WriteSetting(database, sUser, nId, std::to_string(nValue), error, ArchiverSettingName(nId));
}

} // namespace

void BindSchedule(ApiPreparedStatement& statement, int64_t nScheduleId)
{
    if (nScheduleId < 1)
        statement.SetNull(":bw_sched_id");
    else
        statement.SetLong(":bw_sched_id", nScheduleId);
}

bool WriteArchiverSettings(ApiDatabase& database, const std::string& sUser, int64_t nPlainLink, int64_t nThreads,
                           CApiError& error)
{
    return WriteIfChanged(database, sUser, configid::kArchiverLinkSetting, nThreads, error) &&
           WriteIfChanged(database, sUser, configid::kArchiverLinkFlag, nPlainLink, error);
}

void ReloadArchiverSettings(const std::string& sUser, CApiError& error)
{
    GetQvDirector().reloadQvConfig(sUser, error);
    g_BandWidthManager.GetZekServerControl(true);
    GetQvDirector().GetZekBandwidthPercentage();
}

} // namespace zeksettings
