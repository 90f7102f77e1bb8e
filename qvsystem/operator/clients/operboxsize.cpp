#include "qvsystem/operator/clients/operboxsize.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/clientsizemessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"

int OperOnBoxSize(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    const BoxSizeReq* pHeader = MessageHeader<BoxSizeReq>(pRequest);
    auto* pItems = MessageItems<BoxSizeList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    GetQvDirector().UpdateBackupSize();

    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id, prot_size, qv_size, lib_size, prot_avg, qv_avg, prot_max, qv_max, zek_prot_size, "
                   "zek_qv_size, zek_prot_size_avg, zek_qv_size_avg, zek_prot_size_max, zek_qv_size_max, native_size, "
                   "native_max, native_avg FROM qvbox_size";
    if (pHeader->m_nBoxId > 0) {
        query.m_sSQL += " WHERE box_id = :BoxID";
        query.SetLong(":BoxID", pHeader->m_nBoxId);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        BoxSizeList& item = pItems->emplace_back();
        const auto Size = [&](int nColumn) { return sysdb::ColumnDouble(*rows, nColumn); };
        item.m_nBoxId = sysdb::ColumnLong(*rows, 0);
        item.m_nField3 = -1;
        item.m_dProtSize = Size(1);
        item.m_dStoredSize = Size(2);
        item.m_dLibSize = Size(3);
        if (pHeader->m_nAddLibrarySize != 0)
            item.m_dStoredSize += item.m_dLibSize;
        item.m_dProtAvg = Size(4);
        item.m_dStoredAvg = Size(5);
        item.m_dProtMax = Size(6);
        item.m_dStoredMax = Size(7);
        item.m_dArchivedProtSize = Size(8);
        item.m_dArchivedStoredSize = Size(9);
        item.m_dArchivedProtAvg = Size(10);
        item.m_dArchivedStoredAvg = Size(11);
        item.m_dArchivedProtMax = Size(12);
        item.m_dArchivedStoredMax = Size(13);
        item.m_dNativeSize = Size(14);
        item.m_dNativeMax = Size(15);
        item.m_dNativeAvg = Size(16);
    }
    return 0;
}
