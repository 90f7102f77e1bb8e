// The operator's RestoreMedia request.
#include "qvsystem/operator/server/operrestoremedia.h"

#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"

namespace {
constexpr char kMediaKindsSQL[] = "SELECT media, type FROM cdspecs";
} // namespace

int OperOnRestoreMedia(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                       Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pItems = MessageItems<RestoreMediaList>(pResponse);
    if (nOperation != 0 || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = kMediaKindsSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        RestoreMediaList& item = pItems->emplace_back();
        CopyRecordText(item.m_szMedia, sysdb::ColumnText(*rows, 0));
        item.m_nType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
    }
    return 0;
}
