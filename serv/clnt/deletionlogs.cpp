#include "serv/clnt/deletionlogs.h"

#include <cmath>
#include <limits>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/localdeletelogrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "activity/deletion/filedeletelog.h"

namespace {

constexpr int32_t kRefusalType = 0x301;

}  // namespace

int64_t LoggedFileSize(double dSize)
{
    if (std::isnan(dSize))
        return 0;
    // 2^63 is the first double beyond the range; the last one inside it is
    // below 2^63 - 1, so the comparison with 2^63 holds the range exactly.
    constexpr double kLimit = 9223372036854775808.0;
    if (dSize >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (dSize <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(dSize);
}

int SysOnLocalDeleteLogs(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pItems = MessageItems<LocalDeleteLogsList>(pRequest);
    if (nOperation != 0 || pItems == nullptr || ClientSessionOf(pDispatcher) == nullptr) {
        SetKeyError(error, kRefusalType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const std::string sClientNumber = pDispatcher->GetUserName();
    for (const LocalDeleteLogsList& item : *pItems) {
        FileDeleteLogRecord record;
        record.qvbox_snum = sClientNumber;
        record.bset_name = item.m_sBsetName;
        record.bset_type = static_cast<int32_t>(item.m_nBsetType);
        record.delete_time = static_cast<int32_t>(item.m_nDeleteTime);
        record.delete_type = static_cast<int32_t>(item.m_nDeleteType);
        record.user_name = item.m_sUserName;
        record.dir_name = item.m_sDirName;
        record.file_name = item.m_sFileName;
        record.backup_time = static_cast<int32_t>(item.m_nBackupTime);
        record.modify_time = static_cast<int32_t>(item.m_nModifyTime);
        record.file_size = LoggedFileSize(item.m_dFileSize);
        if (!g_GDPRManager.LogFileDelete(record, error))
            break;
    }
    return 0;
}

int SysOnRestoreResumeFiles(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                            Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse,
                            int /*nOperation*/)
{
    SetKeyError(pResponse->m_Error, kRefusalType, "QVERR_INVALID_OPERATION");
    return 0;
}
