#include "qvsystem/operator/monitoring/opernocdetails.h"

#include <cstring>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/nocdetailmessages.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "qvsystem/operator/operframe.h"

namespace opernocdetails {
namespace {

constexpr int64_t kDefaultInterval = 1440;

// The server's default storage-history interval; false with the database
// error set.
bool DefaultInterval(ApiDatabase& database, int64_t& nInterval, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT interval  FROM storage_his_settings WHERE cust_id=0 AND   box_id=0";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    nInterval = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : kDefaultInterval;
    if (nInterval <= 5)
        nInterval = kDefaultInterval;
    return true;
}

void ListCustomers(ApiDatabase& database, const NOCCustomerDetails_Request_Msg& request,
                   NOCCustomerDetails_Response_Msg& response)
{
    int64_t nDefault = 0;
    if (!DefaultInterval(database, nDefault, response.m_Error))
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, c.account_num, c.company_name, c.contact, c.status, l.email_addr, c.flag, "
                   "c.ext_group_id, h.interval  FROM customer c       LEFT JOIN location l on c.location_id = l.id  "
                   "     LEFT JOIN storage_his_settings h on (c.account_id = h.cust_id AND h.box_id=0)  WHERE 1 = 1 ";
    if (request.m_Header.m_lAccountID > 0) {
        query.m_sSQL += "AND c.account_id = :AccountID ";
        query.SetLong(":AccountID", request.m_Header.m_lAccountID);
    }
    if (request.m_Header.m_szAccountNum[0] != '\0') {
        query.m_sSQL += "AND c.account_num=:AccountNum ";
        query.SetText(":AccountNum", request.m_Header.m_szAccountNum);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    while (rows->Next() == 0) {
        NOCCustomerDetailsList item;
        item.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        const std::string sNumber = sysdb::ColumnText(*rows, 1);
        std::strncpy(item.m_szAccountNum, sNumber.c_str(), sizeof(item.m_szAccountNum) - 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_sContact = sysdb::ColumnText(*rows, 3);
        item.m_lStatus = sysdb::ColumnLong(*rows, 4);
        item.m_sEmailAddr = sysdb::ColumnText(*rows, 5);
        item.m_lFlag = sysdb::ColumnLong(*rows, 6);
        item.m_lExtGroupID = sysdb::ColumnLong(*rows, 7);
        const int64_t nOwn = sysdb::ColumnLong(*rows, 8);
        item.m_lInterval = nOwn >= 1 ? nOwn : nDefault;
        response.m_Items.push_back(std::move(item));
    }
}

// Field 26: the stored tools word's mask with the quota bits derived; 0
// without a tools value.
int64_t ToolMask(ApiResultSet& rows, int nColumn, const NOCClientDetailsList& item)
{
    uint32_t nMask = 0;
    if (!rows.isNULL(nColumn)) {
        char tools[quotatools::kToolsSize] = {};
        rows.getBinary(nColumn, tools, quotatools::kToolsSize);
        nMask = quotatools::Unscramble(tools).nMask;
    }
    return DeriveQuotaToolBits(nMask, item.m_lVuvLocalCnt, item.m_lVuvRemoteCnt, item.m_dLocalCapacity);
}

void ListClients(ApiDatabase& database, const NOCClientDetails_Request_Msg& request,
                 NOCClientDetails_Response_Msg& response)
{
    int64_t nDefault = 0;
    if (!DefaultInterval(database, nDefault, response.m_Error))
        return;
    const NOCClientDetailsReq& filter = request.m_Header;
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT c.account_id, c.account_num, c.company_name, b.box_id, b.qvbox_snum, b.description, b.contact, "
        "b.location_id, b.flags, b.service_start_date, b.service_end_date, b.status, b.creation_date, "
        "b.ext_group_id,l.email_addr, hb.interval, ha.interval, w.limit_tosystem, w.limit_toclient,w.schedid_tosystem, "
        "w.schedid_toclient, s.prot_size, s.lib_size + s.qv_size, s.native_size, s.zek_prot_size, s.zek_qv_size, "
        "t.tools, t.local_capacity, t.vuv_local_cnt, t.vuv_remote_cnt  FROM qvbox b       JOIN customer c on "
        "b.account_num = c.account_num       LEFT JOIN location l on b.location_id = l.id       LEFT JOIN "
        "storage_his_settings hb on hb.box_id=b.box_id       LEFT JOIN storage_his_settings ha on (c.account_id = "
        "ha.cust_id AND ha.box_id=0)       LEFT JOIN bandwidth w  on w.box_id = b.box_id       LEFT JOIN qvbox_size "
        "s on s.box_id = b.box_id       LEFT JOIN clients_tools t on t.box_id = b.box_id  WHERE 1 = 1 ";
    if (filter.m_lAccountID > 0) {
        query.m_sSQL += " AND c.account_id = :AccountID ";
        query.SetLong(":AccountID", filter.m_lAccountID);
    }
    if (filter.m_szAccountNum[0] != '\0') {
        query.m_sSQL += " AND c.account_num=:AccountNum ";
        query.SetText(":AccountNum", filter.m_szAccountNum);
    }
    if (filter.m_lBoxID > 0) {
        query.m_sSQL += " AND b.box_id = :BoxID ";
        query.SetLong(":BoxID", filter.m_lBoxID);
    }
    if (filter.m_szQvBoxNumber[0] != '\0') {
        query.m_sSQL += " AND b.qvbox_snum = :QvBoxNumber ";
        query.SetText(":QvBoxNumber", filter.m_szQvBoxNumber);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, database);
        return;
    }
    while (rows->Next() == 0) {
        NOCClientDetailsList item;
        item.m_lAccountID = sysdb::ColumnLong(*rows, 0);
        item.m_sAccountNum = sysdb::ColumnText(*rows, 1);
        item.m_sCompanyName = sysdb::ColumnText(*rows, 2);
        item.m_lBoxID = sysdb::ColumnLong(*rows, 3);
        item.m_sQvBoxNumber = sysdb::ColumnText(*rows, 4);
        item.m_sDescription = sysdb::ColumnText(*rows, 5);
        item.m_sContact = sysdb::ColumnText(*rows, 6);
        item.m_lLocationID = sysdb::ColumnLong(*rows, 7);
        item.m_lFlags = sysdb::ColumnLong(*rows, 8);
        item.m_lServiceStartDate = sysdb::ColumnLong(*rows, 9);
        item.m_lServiceEndDate = sysdb::ColumnLong(*rows, 10);
        item.m_lStatus = sysdb::ColumnLong(*rows, 11);
        item.m_lCreationDate = sysdb::ColumnLong(*rows, 12);
        item.m_lExtGroupID = sysdb::ColumnLong(*rows, 13);
        item.m_sEmailAddr = sysdb::ColumnText(*rows, 14);
        const int64_t nOwn = sysdb::ColumnLong(*rows, 15);
        const int64_t nAccount = sysdb::ColumnLong(*rows, 16);
        item.m_lInterval = nOwn >= 1 ? nOwn : nAccount >= 1 ? nAccount : nDefault;
        item.m_lLimitToSystem = sysdb::ColumnLong(*rows, 17);
        item.m_lLimitToClient = sysdb::ColumnLong(*rows, 18);
        item.m_lSchedIDToSystem = sysdb::ColumnLong(*rows, 19);
        item.m_lSchedIDToClient = sysdb::ColumnLong(*rows, 20);
        item.m_dProtSize = sysdb::ColumnDouble(*rows, 21);
        item.m_dStoredSize = sysdb::ColumnDouble(*rows, 22);
        item.m_dNativeSize = sysdb::ColumnDouble(*rows, 23);
        item.m_dZekProtSize = sysdb::ColumnDouble(*rows, 24);
        item.m_dZekQvSize = sysdb::ColumnDouble(*rows, 25);
        item.m_dLocalCapacity = sysdb::ColumnDouble(*rows, 27);
        item.m_lVuvLocalCnt = sysdb::ColumnLong(*rows, 28);
        item.m_lVuvRemoteCnt = sysdb::ColumnLong(*rows, 29);
        item.m_lTools = ToolMask(*rows, 26, item);
        response.m_Items.push_back(std::move(item));
    }
}

// The frame of both bodies: only operation 0, on a pooled connection.
template <class Request, class Response, class Body>
int RunDetails(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation, Body body)
{
    auto& request = static_cast<Request&>(*pRequest);
    auto& response = static_cast<Response&>(*pResponse);
    if (nOperation != 0) {
        operframe::SetInvalidOperation(response.m_Error);
        return 0;
    }
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(response.m_Error);
    if (pDatabase != nullptr)
        body(*pDatabase, request, response);
    return 0;
}

}  // namespace
}  // namespace opernocdetails

int OperOnNOCCustomerDetails(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opernocdetails;
    return RunDetails<NOCCustomerDetails_Request_Msg, NOCCustomerDetails_Response_Msg>(pRequest, pResponse,
                                                                                      nOperation, opernocdetails::ListCustomers);
}

int OperOnNOCClientDetails(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opernocdetails;
    return RunDetails<NOCClientDetails_Request_Msg, NOCClientDetails_Response_Msg>(pRequest, pResponse, nOperation,
                                                                                  opernocdetails::ListClients);
}
