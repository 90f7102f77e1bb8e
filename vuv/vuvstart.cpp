#include "vuv/vuvstart.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

bool StartVUVActivity(int64_t nClientId, int64_t nSetNumber, int64_t /*nRestorePoint*/, bool /*bSkipInvalid*/,
                      CApiError& error, std::shared_ptr<CGenericActivity>* ppActivity)
{
    if (ppActivity != nullptr)
        ppActivity->reset();
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT set_type FROM backup_sets WHERE box_id = :BoxID AND req_id = :ReqID";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nSetNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    // A set of any type, or none, starts nothing until the standby restore
    // activities exist.
    return rows != nullptr;
}
