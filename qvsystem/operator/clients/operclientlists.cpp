#include "qvsystem/operator/clients/operclientlists.h"

#include <ctime>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/operator/clientinfomessages.h"
#include "ombrixapi/operator/clientlistmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "qvsystem/operator/operframe.h"
#include "util/datetime.h"

namespace operclientlists {

// The active state of delete_lock and the answer's lock bit.
constexpr int64_t kActiveLocked = 1;
constexpr int64_t kDeleteLockedFlag = 0x80;

// A text column into a fixed field: at most the field's size less one.
template <size_t N>
void ReadFixed(ApiResultSet& rows, int nColumn, char (&field)[N])
{
    rows.getString(nColumn, field, static_cast<int>(N));
}

// Runs the statement on the body's connection; null with the error set.
std::unique_ptr<ApiResultSet> Run(operframe::CBodyDatabase& body, ApiPreparedStatement& statement,
                                  CApiError& error)
{
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return nullptr;
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
    if (!rows)
        sysdb::SetDatabaseError(error, *pDatabase);
    return rows;
}

const char* GlobalListOrder(int nSortCode)
{
    switch (nSortCode) {
    case 0: return "ORDER BY b.qvbox_snum ";
    case 1: return "ORDER BY c.company_name, b.qvbox_snum ";
    case 2: return "ORDER BY s.prot_size desc, b.qvbox_snum ";
    case 3: return "ORDER BY stored_size desc, b.qvbox_snum ";
    case 4: return "ORDER BY b.creation_date , b.qvbox_snum ";
    case 8: return "ORDER BY s.native_size desc, b.qvbox_snum ";
    default: return "";
    }
}

const char* ExportOrder(int nOrderCode, bool bHistory)
{
    switch (nOrderCode) {
    case 0: return " ORDER BY  d.qvbox_snum ";
    case 1: return " ORDER BY  c.company_name ";
    case 2: return bHistory ? " ORDER BY  s.protected_size " : " ORDER BY  s.prot_size ";
    case 3: return bHistory ? " ORDER BY  s.stored_size " : " ORDER BY  stored_size ";
    case 4: return bHistory ? " ORDER BY  d.CREATION_DATE DESC" : " ORDER BY  d.CREATION_DATE DESC ";
    case 8: return " ORDER BY  s.native_size ";
    default: return "";
    }
}

constexpr const char* kExportCurrent =
    "SELECT d.BOX_ID, d.qvbox_snum, c.company_name, s.prot_size,        s.QV_SIZE + s.LIB_SIZE as stored_size, "
    "d.CREATION_DATE,        d.SERVICE_START_DATE, d.SERVICE_END_DATE, d.STATUS,        d.ACCOUNT_NUM, d.contact, "
    "t.tools,        s.QV_SIZE, s.LIB_SIZE, s.prot_avg, s.qv_avg, s.prot_max, s.qv_max,        s.zek_prot_size, "
    "s.zek_qv_size, s.zek_prot_size_avg,        s.zek_qv_size_avg, s.zek_prot_size_max, s.zek_qv_size_max,        "
    "s.native_size, s.native_max, s.native_avg, d.description FROM   customer c        INNER JOIN qvbox d ON "
    "c.ACCOUNT_NUM = d.ACCOUNT_NUM        INNER JOIN qvbox_size s ON d.BOX_ID = s.BOX_ID        LEFT JOIN "
    "clients_tools t on d.BOX_ID = t.BOX_ID ";

constexpr const char* kExportHistory =
    "SELECT d.BOX_ID, d.qvbox_snum, c.company_name, s.protected_size,        s.stored_size, d.CREATION_DATE, "
    "d.SERVICE_START_DATE,        d.SERVICE_END_DATE, d.STATUS, d.ACCOUNT_NUM, d.contact,        t.tools, 0, 0, "
    "s.protected_size_avg,        s.stored_size_avg, s.protected_size_max, s.stored_size_max,        "
    "s.zek_prot_size, s.zek_qv_size, s.zek_prot_size_avg,        s.zek_qv_size_avg, s.zek_prot_size_max, "
    "s.zek_qv_size_max,        s.native_size, s.native_max, s.native_avg, d.description FROM   customer c        "
    "INNER JOIN qvbox d ON c.ACCOUNT_NUM = d.ACCOUNT_NUM        LEFT JOIN (SELECT box_id, max(RECORD_TIME) as "
    "MAX_RECORD_TIME                   FROM   storage_history                   WHERE "
    "RECORD_TIME<=:LastSecondOfLastMonth                   group by box_id) hx ON hx.box_id = d.box_id        LEFT "
    "JOIN  storage_history s ON (hx.BOX_ID = s.BOX_ID and                   hx.MAX_RECORD_TIME = s.RECORD_TIME ) "
    "       LEFT JOIN clients_tools t ON d.BOX_ID = t.BOX_ID ";

constexpr const char* kClientInfoColumns = "SELECT i.box_id, i.box_cluster_id, i.attr_id, i.attrname, i.attrvalue ";

constexpr const char* kExtraInfoRegistered =
    "SELECT  d.BOX_ID, d.QVBOX_SNUM, c.ACCOUNT_ID, c.ACCOUNT_NUM, c.COMPANY_NAME, d.DESCRIPTION, l.NAME, "
    "i.ATTRVALUE, l.EMAIL_ADDR, h.INTERVAL, b.LIMIT_TOSYSTEM, b.LIMIT_TOCLIENT, b.SCHEDID_TOSYSTEM, "
    "b.SCHEDID_TOCLIENT FROM qvbox d INNER JOIN customer c ON d.ACCOUNT_NUM = c.ACCOUNT_NUM INNER JOIN location l "
    "ON d.LOCATION_ID = l.ID INNER JOIN storage_his_settings h ON h.box_id = d.box_id LEFT JOIN bandwidth b ON "
    "b.box_id = d.box_id LEFT JOIN qvclientinfo i ON d.BOX_ID = i.BOX_ID AND i.attr_id = :AttrComputerName";

constexpr const char* kExtraInfoGone =
    "SELECT 0, B_QVBOX_SNUM, C_ACCOUNT_ID, B_ACCOUNT_NUM, C_COMPANY_NAME,' ', L_NAME from   head_inv c  where  not "
    "exists (select * from qvbox where QVBOX_SNUM=c.B_QVBOX_SNUM)  and    B_QVBOX_SNUM is not null  and    "
    "TO_DATE= ";
constexpr const char* kExtraInfoLatest =
    "( SELECT max(TO_DATE) from head_inv h WHERE h.B_QVBOX_SNUM=c.B_QVBOX_SNUM)";
constexpr const char* kExtraInfoLatestInMonth =
    "(           SELECT max(TO_DATE)           FROM   head_inv h           WHERE  h.B_QVBOX_SNUM=c.B_QVBOX_SNUM    "
    "       AND    to_date >= :BeginOfMonth           AND    to_date <= :EndOfMonth )";

}  // namespace operclientlists

using namespace operclientlists;

int OperOnGetQvBox(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    const GetQvBoxReq* pHeader = MessageHeader<GetQvBoxReq>(pRequest);
    auto* pItems = MessageItems<GetQvBoxList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT account_id, customer.account_num, box_id, qvbox_snum FROM   qvbox, customer WHERE  "
                   "qvbox.account_num = customer.account_num ";
    if (pHeader->m_nBoxId != 0) {
        query.m_sSQL += "AND    box_id = :BoxID ";
        query.SetLong(":BoxID", pHeader->m_nBoxId);
    } else if (pHeader->m_szBoxSerial[0] != '\0') {
        query.m_sSQL += "AND    qvbox_snum = :QvBoxNumber ";
        query.SetString(":QvBoxNumber", pHeader->m_szBoxSerial);
    } else if (pHeader->m_nAccountId != 0) {
        query.m_sSQL += "AND    customer.account_id = :AccountID ";
        query.SetLong(":AccountID", pHeader->m_nAccountId);
    } else if (pHeader->m_szAccountNum[0] != '\0') {
        query.m_sSQL += "AND    customer.account_num = :AccountNum ";
        query.SetString(":AccountNum", pHeader->m_szAccountNum);
    }
    operframe::CBodyDatabase body;
    std::unique_ptr<ApiResultSet> rows = Run(body, query, pResponse->m_Error);
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        GetQvBoxList& item = pItems->emplace_back();
        item.m_nAccountId = sysdb::ColumnLong(*rows, 0);
        ReadFixed(*rows, 1, item.m_szAccountNum);
        item.m_nBoxId = sysdb::ColumnLong(*rows, 2);
        ReadFixed(*rows, 3, item.m_szBoxSerial);
    }
    return 0;
}

bool ListGlobalCustomerClients(const GlobalListCustomer_Request_Msg& /*request*/,
                               GlobalListCustomer_Response_Msg& response, int nSortCode, bool bIncludeEmpty)
{
    return LoadGlobalClientList(response, nSortCode, bIncludeEmpty);
}

bool LoadGlobalClientList(GlobalListCustomer_Response_Msg& response, int nSortCode, bool bIncludeEmpty)
{
    GetQvDirector().UpdateBackupSize();
    ApiPreparedStatement query;
    query.m_sSQL =
        "SELECT b.qvbox_snum, c.company_name, c.account_num, s.prot_size, s.qv_size + s.lib_size as stored_size, "
        "s.native_size, b.creation_date, b.status, b.flags, COALESCE(la.state, 0), COALESCE(lb.state, 0) FROM "
        "qvbox_size s, qvbox b LEFT JOIN delete_lock lb ON lb.box_id = b.box_id AND lb.state = :ActiveLocked, "
        "customer c LEFT JOIN delete_lock la ON la.account_id = c.account_id AND la.box_id IS NULL AND la.state = "
        ":ActiveLocked WHERE c.account_num = b.account_num AND b.box_id = s.box_id ";
    if (!bIncludeEmpty)
        query.m_sSQL += "AND (s.prot_size!=0 OR s.qv_size + s.lib_size!=0) ";
    query.m_sSQL += GlobalListOrder(nSortCode);
    query.SetLong(":ActiveLocked", kActiveLocked);
    operframe::CBodyDatabase body;
    std::unique_ptr<ApiResultSet> rows = Run(body, query, response.m_Error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        GlobalListCustomerList& item = response.m_Items.emplace_back();
        ReadFixed(*rows, 0, item.m_szBoxSerial);
        ReadFixed(*rows, 1, item.m_szCompanyName);
        ReadFixed(*rows, 2, item.m_szAccountNum);
        item.m_dProtectedSize = sysdb::ColumnDouble(*rows, 3);
        item.m_dStoredSize = sysdb::ColumnDouble(*rows, 4);
        item.m_dNativeSize = sysdb::ColumnDouble(*rows, 5);
        item.m_nCreationDate = sysdb::ColumnLong(*rows, 6);
        item.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        int64_t nFlags = sysdb::ColumnLong(*rows, 8);
        if (sysdb::ColumnLong(*rows, 9) != 0 || sysdb::ColumnLong(*rows, 10) != 0)
            nFlags |= kDeleteLockedFlag;
        item.m_nFlags = static_cast<int32_t>(nFlags);
    }
    return true;
}

int OperOnGlobalListCustomer(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                             Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pList = dynamic_cast<GlobalListCustomer_Response_Msg*>(pResponse);
    if (pList == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    LoadGlobalClientList(*pList, 0, true);
    return 0;
}

bool LoadExportBoxInfoRows(const ExportBoxInfoReq& request, ExportBoxInfo_Response_Msg& response, int nOrderCode,
                           int64_t tNow)
{
    const bool bHistory = (request.m_nFlags & 0x4) != 0;
    if (!bHistory)
        GetQvDirector().UpdateBackupSize();
    ApiPreparedStatement query;
    query.m_sSQL = bHistory ? kExportHistory : kExportCurrent;
    if (request.m_szAccountNum[0] != '\0') {
        query.m_sSQL += "WHERE c.ACCOUNT_NUM=:AccountNum ";
        query.SetString(":AccountNum", request.m_szAccountNum);
    } else if (request.m_szQvBoxSnum[0] != '\0') {
        query.m_sSQL += "WHERE d.QvBox_SNUM=:QvBoxNumber ";
        query.SetString(":QvBoxNumber", request.m_szQvBoxSnum);
    }
    query.m_sSQL += ExportOrder(nOrderCode, bHistory);
    // Only the history statement names the month's end.
    if (bHistory)
        query.SetLong(":LastSecondOfLastMonth", GetEndOfMonthMonthsAgo(1, true, tNow));
    operframe::CBodyDatabase body;
    std::unique_ptr<ApiResultSet> rows = Run(body, query, response.m_Error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        ExportBoxInfoList& row = response.m_Items.emplace_back();
        const auto Size = [&](int nColumn) { return sysdb::ColumnDouble(*rows, nColumn); };
        row.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        ReadFixed(*rows, 1, row.m_szQvBoxSnum);
        ReadFixed(*rows, 2, row.m_szCompanyName);
        row.m_dProtSize = Size(3);
        row.m_dStoredSize = Size(4);
        row.m_nCreationDate = sysdb::ColumnLong(*rows, 5);
        row.m_nServiceStartDate = sysdb::ColumnLong(*rows, 6);
        row.m_nServiceEndDate = sysdb::ColumnLong(*rows, 7);
        row.m_nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        ReadFixed(*rows, 9, row.m_szAccountNum);
        ReadFixed(*rows, 10, row.m_szContact);
        if (!rows->isNULL(11)) {
            char tools[quotatools::kToolsSize] = {};
            rows->getBinary(11, tools, static_cast<int>(sizeof tools));
            row.m_nTools = quotatools::Unscramble(tools).nMask;
        }
        row.m_dQvSize = Size(12);
        row.m_dLibSize = Size(13);
        row.m_dProtAvg = Size(14);
        row.m_dQvAvg = Size(15);
        row.m_dProtMax = Size(16);
        row.m_dQvMax = Size(17);
        row.m_dZekProtSize = Size(18);
        row.m_dZekQvSize = Size(19);
        row.m_dZekProtSizeAvg = Size(20);
        row.m_dZekQvSizeAvg = Size(21);
        row.m_dZekProtSizeMax = Size(22);
        row.m_dZekQvSizeMax = Size(23);
        row.m_dNativeSize = Size(24);
        row.m_dNativeMax = Size(25);
        row.m_dNativeAvg = Size(26);
        rows->getString(27, row.m_sDescription);
    }
    return true;
}

bool LoadExportBoxInfoRows(const ExportBoxInfoReq& request, ExportBoxInfo_Response_Msg& response, int nOrderCode)
{
    return LoadExportBoxInfoRows(request, response, nOrderCode, static_cast<int64_t>(std::time(nullptr)));
}

int OperOnExportBoxInfo(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                        Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    const ExportBoxInfoReq* pHeader = MessageHeader<ExportBoxInfoReq>(pRequest);
    auto* pList = dynamic_cast<ExportBoxInfo_Response_Msg*>(pResponse);
    if (pHeader == nullptr || pList == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    LoadExportBoxInfoRows(*pHeader, *pList, 0);
    return 0;
}

int OperOnClientInfo(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    const ClientInfoReq* pHeader = MessageHeader<ClientInfoReq>(pRequest);
    auto* pItems = MessageItems<ClientInfoList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation < 0 || nOperation > 2) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const bool bClient = pHeader->m_szBoxSnum[0] != '\0';
    const bool bNode = pHeader->m_nBoxClusterID >= 1;
    ApiPreparedStatement query;
    std::string& sql = query.m_sSQL;
    if (nOperation == 0) {
        sql = kClientInfoColumns;
        if (bClient)
            sql += " FROM  qvclientinfo i, qvbox b  WHERE i.box_id = b.box_id  AND   b.qvbox_snum = :boxnum  AND   "
                   "i.attr_id = :AttrComputerName  ORDER BY i.box_cluster_id";
        else
            sql += "  FROM qvclientinfo i  WHERE i.attr_id = :AttrComputerName  ORDER BY i.box_id, i.box_cluster_id";
        query.SetLong(":AttrComputerName", clientattr::kComputerName);
    } else if (bNode) {
        sql = kClientInfoColumns;
        sql += "FROM   qvclientinfo i, qvbox b WHERE  i.box_id = b.box_id AND    b.qvbox_snum = :boxnum AND    "
               "i.box_cluster_id = :BoxClusterID ";
        query.SetLong(":BoxClusterID", pHeader->m_nBoxClusterID);
    } else if (nOperation == 2) {
        sql = "SELECT i1.box_id, i1.box_cluster_id, i1.attr_id, i1.attrname, i1.attrvalue FROM   qvclientinfo i1, "
              "qvclientinfo i2, qvbox b WHERE  i1.box_id = i2.box_id AND    i1.box_cluster_id = i2.box_cluster_id "
              "AND    i1.box_id = b.box_id AND    b.qvbox_snum = :boxnum AND    i2.attr_id = :AttrReceivedAt AND    "
              "i2.attrvalue = (SELECT max(i3.attrvalue) FROM QvClientInfo i3                        WHERE "
              "i3.box_id = i2.box_id                        AND i3.attr_id = :AttrReceivedAt) ";
        query.SetLong(":AttrReceivedAt", clientattr::kReceivedAt);
    } else if (bClient) {
        sql = kClientInfoColumns;
        sql += " FROM  qvclientinfo i, qvbox b  WHERE i.box_id = b.box_id  AND   b.qvbox_snum = :boxnum  ORDER BY "
               "i.box_cluster_id";
    } else if (pHeader->m_szAccountNum[0] != '\0') {
        sql = kClientInfoColumns;
        sql += " FROM  qvclientinfo i, qvbox b  WHERE i.box_id = b.box_id  AND   b.account_num = :accnum  ORDER BY "
               "i.box_id, i.box_cluster_id";
        query.SetString(":accnum", pHeader->m_szAccountNum);
    } else {
        sql = kClientInfoColumns;
        sql += " FROM  qvclientinfo i, qvbox b  WHERE i.box_id = b.box_id  ORDER BY i.box_id, i.box_cluster_id";
    }
    if (sql.find(":boxnum") != std::string::npos)
        query.SetString(":boxnum", pHeader->m_szBoxSnum);
    operframe::CBodyDatabase body;
    std::unique_ptr<ApiResultSet> rows = Run(body, query, pResponse->m_Error);
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        ClientInfoList& item = pItems->emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nBoxClusterID = sysdb::ColumnLong(*rows, 1);
        item.m_nAttrId = sysdb::ColumnLong(*rows, 2);
        ReadFixed(*rows, 3, item.m_szAttrName);
        ReadFixed(*rows, 4, item.m_szAttrValue);
    }
    return 0;
}

int OperOnBoxExtraInfo(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    const BoxExtraInfoReq* pHeader = MessageHeader<BoxExtraInfoReq>(pRequest);
    auto* pItems = MessageItems<BoxExtraInfoList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const bool bRegistered = pHeader->m_nListKind == 0;
    ApiPreparedStatement query;
    if (bRegistered) {
        query.m_sSQL = kExtraInfoRegistered;
        query.SetLong(":AttrComputerName", clientattr::kComputerName);
        if (pHeader->m_szBoxSerial[0] != '\0') {
            query.m_sSQL += " WHERE d.qvbox_snum=:boxnum";
            query.SetString(":boxnum", pHeader->m_szBoxSerial);
        } else if (pHeader->m_szAccountNum[0] != '\0') {
            query.m_sSQL += " WHERE d.account_num=:accnum";
            query.SetString(":accnum", pHeader->m_szAccountNum);
        }
    } else {
        query.m_sSQL = kExtraInfoGone;
        if (pHeader->m_nMonth < 1) {
            query.m_sSQL += kExtraInfoLatest;
        } else {
            int64_t tBegin = pHeader->m_nMonth;
            int64_t tEnd = pHeader->m_nMonth;
            query.m_sSQL += kExtraInfoLatestInMonth;
            query.SetLong(":BeginOfMonth", GetStartOfMonth(tBegin));
            query.SetLong(":EndOfMonth", GetEndOfMonth(tEnd));
        }
    }
    operframe::CBodyDatabase body;
    std::unique_ptr<ApiResultSet> rows = Run(body, query, pResponse->m_Error);
    if (!rows)
        return 0;
    while (rows->Next() == 0) {
        BoxExtraInfoList& item = pItems->emplace_back();
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        ReadFixed(*rows, 1, item.m_szBoxSerial);
        item.m_nAccountId = sysdb::ColumnLong(*rows, 2);
        ReadFixed(*rows, 3, item.m_szAccountNum);
        ReadFixed(*rows, 4, item.m_szCompanyName);
        rows->getString(5, item.m_sDescription);
        ReadFixed(*rows, 6, item.m_szLocationName);
        if (!bRegistered)
            continue;
        ReadFixed(*rows, 7, item.m_szComputerName);
        rows->getString(8, item.m_sLocationEmail);
        item.m_nHistoryInterval = sysdb::ColumnLong(*rows, 9);
        item.m_nLimitToSystem = sysdb::ColumnLong(*rows, 10);
        item.m_nLimitToClient = sysdb::ColumnLong(*rows, 11);
        item.m_nScheduleToSystem = sysdb::ColumnLong(*rows, 12);
        item.m_nScheduleToClient = sysdb::ColumnLong(*rows, 13);
    }
    return 0;
}
