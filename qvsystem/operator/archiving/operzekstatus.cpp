#include "qvsystem/operator/archiving/operzekstatus.h"

#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekregistrationmessages.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/archiving/zeksettings.h"
#include "qvsystem/operator/operframe.h"
#include "util/configids.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operzekstatus {
namespace {

constexpr int kChangeActive = 0;
constexpr int kListRows = 1;

const char kAllRowsSQL[] =
    "SELECT zek_ip, zek_port, sys_id, bandwidth, bw_sched_id, zekactive FROM  zek_server ORDER BY zek_ip";
const char kActiveRowsSQL[] = "SELECT zek_ip, zek_port, sys_id, bandwidth, bw_sched_id, zekactive FROM  zek_server "
                              "WHERE zekactive=1 ORDER BY zek_ip";

void ListRows(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, CApiError& error)
{
    auto* pHeader = MessageHeader<ZekRegistrationStatusReq>(pRequest);
    auto* pItems = MessageItems<ZekRegistrationStatusList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(pHeader->m_nAllRows != 0 ? kAllRowsSQL
                                                                                         : kActiveRowsSQL));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    const long nPlainLink = g_Configure.GetLong(configid::kArchiverLinkFlag);
    const long nThreads = g_Configure.GetLong(configid::kArchiverLinkSetting);
    while (rows->Next() == 0) {
        ZekRegistrationStatusList item;
        long nValue = 0;
        rows->getString(0, item.m_sAddress);
        int nPort = 0;
        rows->getInt(1, nPort);
        item.m_nPort = nPort;
        rows->getLong(2, nValue);
        item.m_nSystemId = nValue;
        item.m_nPlainLink = nPlainLink;
        item.m_nArchiveThreads = nThreads;
        rows->getLong(3, nValue);
        item.m_nBandwidth = nValue;
        rows->getLong(4, nValue);
        item.m_nBandwidthScheduleId = nValue;
        rows->getLong(5, nValue);
        item.m_nActive = nValue;
        pItems->push_back(item);
    }
}

void ChangeActive(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, CApiError& error)
{
    auto* pItems = MessageItems<ZekRegistrationStatusList>(pRequest);
    if (pItems == nullptr || pItems->size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    const ZekRegistrationStatusList& item = pItems->front();
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    ApiPreparedStatement statement;
    statement.m_sSQL = "zekactive=1";
    statement.SetString(":ip", item.m_sAddress);
    statement.SetLong(":port", item.m_nPort);
    statement.SetLong(":bandwidth", item.m_nBandwidth);
    zeksettings::BindSchedule(statement, item.m_nBandwidthScheduleId);
    if (!g_sAuditManager.AuditedUpdate(error, sUser, statement, zeksettings::kAuditZekServer,
                                       {{"zek_ip", ":ip"},
                                        {"zek_port", ":port"},
                                        {"bandwidth", ":bandwidth"},
                                        {"bw_sched_id", ":bw_sched_id"}},
                                       {"srvid", "zek_ip", "zek_port", "bandwidth", "bw_sched_id"}))
        return;
    if (!zeksettings::WriteArchiverSettings(*pDatabase, sUser, item.m_nPlainLink, item.m_nArchiveThreads, error))
        return;
    zeksettings::ReloadArchiverSettings(sUser, error);
}

} // namespace
} // namespace operzekstatus

int OperOnZekRegistrationStatus(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                                Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    switch (nOperation) {
    case operzekstatus::kChangeActive: operzekstatus::ChangeActive(pDispatcher, pRequest, error); break;
    case operzekstatus::kListRows: operzekstatus::ListRows(pRequest, pResponse, error); break;
    default: operframe::SetInvalidOperation(error); break;
    }
    return 0;
}
