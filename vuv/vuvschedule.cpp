#include "vuv/vuvschedule.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "vuv/vuvstart.h"

bool IsVUVSetType(int64_t nSetType)
{
    return nSetType == 24 || nSetType == 29 || nSetType == 32;
}

bool StartScheduledVUV(int64_t /*nAccountId*/, int64_t nClientId, int64_t nSetNumber, int64_t nRestorePoint,
                       CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT v.detail_id, d.category FROM scheduled_validation v "
                    "JOIN schedule_details d ON d.detail_id = v.detail_id "
                    "WHERE v.box_id = :BoxID AND v.req_id = :ReqID AND d.schedule_type = :Type";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":ReqID", nSetNumber);
    select.SetLong(":Type", kVUVScheduleType);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (rows == nullptr)
        return false;
    if (rows->Next() != 0 || sysdb::ColumnLong(*rows, 1) != kVUVAfterBackupCategory)
        return true;
    // The caller reports the record it passed, so the start's reason goes
    // into it.
    return StartVUVActivity(nClientId, nSetNumber, nRestorePoint, false, error, nullptr);
}
