#include "qvsystem/operator/clients/operclientstatistics.h"

#include <map>
#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

SStatisticsWanted BuildStatisticsWanted(const ApiItems<ClientStatisticsList>& items)
{
    SStatisticsWanted wanted;
    for (const ClientStatisticsList& item : items) {
        wanted.bAny = true;
        const std::string sClient = RecordFieldText(item.m_szBoxSnum);
        const std::string sCustomer = RecordFieldText(item.m_szAccountNum);
        if (item.m_nReqId >= 1)
            wanted.sets.emplace(sClient, item.m_nReqId);
        else if (!sClient.empty())
            wanted.clients.insert(sClient);
        else if (!sCustomer.empty())
            wanted.customers.insert(sCustomer);
    }
    return wanted;
}

bool MatchesStatisticsFilter(const ClientStatisticsList& row, const std::set<std::string>& customers,
                             const std::set<std::string>& clients,
                             const std::set<std::pair<std::string, int64_t>>& sets)
{
    if (!customers.empty() && customers.count(RecordFieldText(row.m_szAccountNum)) != 0)
        return true;
    if (!clients.empty() && clients.count(RecordFieldText(row.m_szBoxSnum)) != 0)
        return true;
    if (sets.empty())
        return customers.empty() && clients.empty();
    return sets.count({RecordFieldText(row.m_szBoxSnum), row.m_nReqId}) != 0;
}

namespace clientstatistics {

// Appends the row when the request's items want it.
void Keep(ApiItems<ClientStatisticsList>& items, const SStatisticsWanted& wanted, const ClientStatisticsList& row)
{
    if (!wanted.bAny || MatchesStatisticsFilter(row, wanted.customers, wanted.clients, wanted.sets))
        items.push_back(row);
}

// " and qvbox.qvbox_snum=..." when a client is given, else the account's.
void NarrowByClientElseCustomer(ApiPreparedStatement& query, const std::string& sClient,
                                const std::string& sCustomer)
{
    if (!sClient.empty()) {
        query.m_sSQL += " and qvbox.qvbox_snum=:QvBoxNumber";
        query.SetString(":QvBoxNumber", sClient);
    } else if (!sCustomer.empty()) {
        query.m_sSQL += " and qvbox.account_num=:AccountNum";
        query.SetString(":AccountNum", sCustomer);
    }
}

std::unique_ptr<ApiResultSet> Run(ApiPreparedStatement& query, ApiDatabase& database, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

void PerCustomer(ApiDatabase& database, const ClientStatisticsReq& header, const SStatisticsWanted& wanted,
                 ApiItems<ClientStatisticsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT account_num, sum(prot_size), sum(qv_size), sum(qv_size+lib_size), sum(zek_prot_size), "
                   "sum(zek_qv_size), sum(native_size) FROM  qvbox_size, qvbox WHERE qvbox_size.box_id = "
                   "qvbox.box_id";
    const std::string sCustomer = RecordFieldText(header.m_szAccountNum);
    if (!sCustomer.empty()) {
        query.m_sSQL += " and qvbox.account_num=:AccountNum";
        query.SetString(":AccountNum", sCustomer);
    }
    query.m_sSQL += " GROUP BY qvbox.account_num";
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        ClientStatisticsList item;
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 0));
        item.m_dProtSize = sysdb::ColumnDouble(*rows, 1);
        item.m_dQvSize = sysdb::ColumnDouble(*rows, 2);
        item.m_dStoredSize = sysdb::ColumnDouble(*rows, 3);
        item.m_dZekProtSize = sysdb::ColumnDouble(*rows, 4);
        item.m_dZekQvSize = sysdb::ColumnDouble(*rows, 5);
        item.m_dNativeSize = sysdb::ColumnDouble(*rows, 6);
        Keep(items, wanted, item);
    }
}

void PerClient(ApiDatabase& database, const ClientStatisticsReq& header, const SStatisticsWanted& wanted,
               ApiItems<ClientStatisticsList>& items, CApiError& error)
{
    const std::string sClient = RecordFieldText(header.m_szBoxSnum);
    const std::string sCustomer = RecordFieldText(header.m_szAccountNum);
    std::map<int64_t, int64_t> latestBackup;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT qvbox.box_id, max(lastbkup_time) FROM  backup_sets, qvbox WHERE backup_sets.box_id = "
                       "qvbox.box_id AND   backup_sets.active = 1 ";
        NarrowByClientElseCustomer(query, sClient, sCustomer);
        query.m_sSQL += " GROUP BY qvbox.box_id";
        std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
        if (!rows)
            return;
        while (rows->Next() == 0)
            latestBackup[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnLong(*rows, 1);
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT account_num,qvbox_snum, prot_size, prot_avg, prot_max, qv_size, qv_size+lib_size, "
                   "qv_avg, qv_max, zek_prot_size,zek_prot_size_avg,zek_prot_size_max,zek_qv_size,zek_qv_size_avg,"
                   "zek_qv_size_max, native_size, native_max, native_avg, qvbox.box_id FROM  qvbox_size, qvbox WHERE "
                   "qvbox_size.box_id = qvbox.box_id";
    NarrowByClientElseCustomer(query, sClient, sCustomer);
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        ClientStatisticsList item;
        const auto Size = [&](int nColumn) { return sysdb::ColumnDouble(*rows, nColumn); };
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 0));
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 1));
        item.m_dProtSize = Size(2);
        item.m_dProtAvg = Size(3);
        item.m_dProtMax = Size(4);
        item.m_dQvSize = Size(5);
        item.m_dStoredSize = Size(6);
        item.m_dQvAvg = Size(7);
        item.m_dQvMax = Size(8);
        item.m_dZekProtSize = Size(9);
        item.m_dZekProtSizeAvg = Size(10);
        item.m_dZekProtSizeMax = Size(11);
        item.m_dZekQvSize = Size(12);
        item.m_dZekQvSizeAvg = Size(13);
        item.m_dZekQvSizeMax = Size(14);
        item.m_dNativeSize = Size(15);
        item.m_dNativeMax = Size(16);
        item.m_dNativeAvg = Size(17);
        const auto found = latestBackup.find(sysdb::ColumnLong(*rows, 18));
        item.m_nLastBkupTime = found == latestBackup.end() ? 0 : found->second;
        Keep(items, wanted, item);
    }
}

void PerBackupSet(ApiDatabase& database, const ClientStatisticsReq& header, const SStatisticsWanted& wanted,
                  ApiItems<ClientStatisticsList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.box_id, b.qvbox_snum, z.req_id, z.qv_size, z.prot_size, z.zek_qv_size,        "
                   "z.zek_prot_size, s.lastbkup_time, z.qv_size+z.lib_size, z.native_size, s.set_id FROM  qvbox b   "
                   "    JOIN backup_sets s ON b.box_id = s.box_id       LEFT JOIN qvset_size z ON (b.box_id = "
                   "z.box_id AND z.req_id = s.req_id) WHERE s.active = 1 ";
    const std::string sCustomer = RecordFieldText(header.m_szAccountNum);
    const std::string sClient = RecordFieldText(header.m_szBoxSnum);
    if (!sCustomer.empty()) {
        query.m_sSQL += "AND   b.account_num = :AccountNum ";
        query.SetString(":AccountNum", sCustomer);
    }
    if (!sClient.empty()) {
        query.m_sSQL += "AND   b.qvbox_snum = :QvBoxNumber ";
        query.SetString(":QvBoxNumber", sClient);
    }
    if (header.m_nReqId != 0) {
        query.m_sSQL += "AND   s.req_id = :ReqID ";
        query.SetLong(":ReqID", header.m_nReqId);
    }
    std::unique_ptr<ApiResultSet> rows = Run(query, database, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        ClientStatisticsList item;
        CopyRecordText(item.m_szBoxSnum, sysdb::ColumnText(*rows, 1));
        item.m_nReqId = sysdb::ColumnLong(*rows, 2);
        item.m_dQvSize = sysdb::ColumnDouble(*rows, 3);
        item.m_dProtSize = sysdb::ColumnDouble(*rows, 4);
        item.m_dZekQvSize = sysdb::ColumnDouble(*rows, 5);
        item.m_dZekProtSize = sysdb::ColumnDouble(*rows, 6);
        item.m_nLastBkupTime = sysdb::ColumnLong(*rows, 7);
        item.m_dStoredSize = sysdb::ColumnDouble(*rows, 8);
        item.m_dNativeSize = sysdb::ColumnDouble(*rows, 9);
        item.m_nSetId = sysdb::ColumnLong(*rows, 10);
        Keep(items, wanted, item);
    }
}

}  // namespace clientstatistics

int OperOnClientStatistics(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                           Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    const ClientStatisticsReq* pHeader = MessageHeader<ClientStatisticsReq>(pRequest);
    auto* pWanted = MessageItems<ClientStatisticsList>(pRequest);
    auto* pItems = MessageItems<ClientStatisticsList>(pResponse);
    if (pHeader == nullptr || pWanted == nullptr || pItems == nullptr || nOperation < 0 || nOperation > 2) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    GetQvDirector().UpdateBackupSize();
    if (pHeader->m_nRefreshZekSizes != 0)
        g_Application.UpdateZekSizes(true);

    const SStatisticsWanted wanted = BuildStatisticsWanted(*pWanted);
    if (nOperation == 0)
        clientstatistics::PerCustomer(*pDatabase, *pHeader, wanted, *pItems, pResponse->m_Error);
    else if (nOperation == 1)
        clientstatistics::PerClient(*pDatabase, *pHeader, wanted, *pItems, pResponse->m_Error);
    else
        clientstatistics::PerBackupSet(*pDatabase, *pHeader, wanted, *pItems, pResponse->m_Error);
    return 0;
}
