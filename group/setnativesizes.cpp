#include "group/setnativesizes.h"

#include <memory>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/replicationlogtexts.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"
#include "util/settings.h"

bool WriteSetNativeSize(ApiDatabase& database, const GrpSetNativeSizeList& item, CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvset_size SET    native_size = :NativeSize, deleted_size = :DeletedSize, "
                    "max_generations = :MaxGen,        min_generations = :MinGen, curr_generations = :CurrGen, "
                    "native_upd_time = :UpdateTime WHERE  box_id = :BoxID AND    req_id = :ReqID ";
    update.SetDouble(":NativeSize", item.m_dNativeSize);
    update.SetDouble(":DeletedSize", item.m_dDeletedSize);
    update.SetLong(":MaxGen", item.m_nMaxGenerations);
    update.SetLong(":MinGen", item.m_nMinGenerations);
    update.SetLong(":CurrGen", item.m_nCurrGenerations);
    update.SetLong(":UpdateTime", item.m_nNativeUpdTime);
    update.SetLong(":BoxID", item.m_nBoxId);
    update.SetLong(":ReqID", item.m_nReqId);
    if (!sysdb::Execute(database, update, error))
        return false;
    GetQvDirector().SetBackupSize(item.m_nBoxId, item.m_nReqId, static_cast<int64_t>(item.m_dNativeSize));
    return true;
}

void ExchangeSetNativeSizes(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nMemberId,
                            const std::string& sUser)
{
    if (!Settings().GetBool(configid::kNativeSizeSetting))
        return;
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        LogApiError(error, sUser.c_str(), 0, replicationlog::kReplication);
        return;
    }
    GrpSetNativeSize_Request_Msg request;
    {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT req_id, native_size, deleted_size, max_generations, min_generations, "
                       "curr_generations, native_upd_time FROM qvset_size WHERE box_id = :BoxID";
        if (nSetId > 0)
            query.m_sSQL += " AND req_id = :ReqID";
        query.SetLong(":BoxID", nBoxId);
        if (nSetId > 0)
            query.SetLong(":ReqID", nSetId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            LogApiError(error, sUser.c_str(), 0, replicationlog::kReplication);
            return;
        }
        while (rows->Next() == 0) {
            GrpSetNativeSizeList item;
            item.m_nAccountID = nAccountId;
            item.m_nBoxId = nBoxId;
            item.m_nReqId = sysdb::ColumnLong(*rows, 0);
            rows->getDouble(1, item.m_dNativeSize);
            rows->getDouble(2, item.m_dDeletedSize);
            item.m_nMaxGenerations = sysdb::ColumnLong(*rows, 3);
            item.m_nMinGenerations = sysdb::ColumnLong(*rows, 4);
            item.m_nCurrGenerations = sysdb::ColumnLong(*rows, 5);
            item.m_nNativeUpdTime = sysdb::ColumnLong(*rows, 6);
            request.m_Items.push_back(item);
        }
    }
    std::shared_ptr<CGroupConnection> pConnection;
    if (!GroupConnectionPool().GetConnection(nMemberId, pConnection, error, true)) {
        error.AddErrorText(replicationlog::kConnectToGroup);
        LogApiError(error, sUser.c_str(), 0, replicationlog::kConnectToGroup);
        return;
    }
    GrpSetNativeSize_Response_Msg response;
    CallGroupMember(*pConnection->Link(), &request, &response, 0);
    if (response.m_Error.m_nNumber != 0) {
        LogApiError(response.m_Error, sUser.c_str(), 0, replicationlog::kReplication);
        return;
    }
    for (const GrpSetNativeSizeList& item : response.m_Items) {
        // A member answers for what it was asked: its items of other
        // clients or sets are not taken.
        if (item.m_nBoxId != nBoxId || (nSetId > 0 && item.m_nReqId != nSetId))
            continue;
        if (!WriteSetNativeSize(*pDatabase, item, error)) {
            LogApiError(error, sUser.c_str(), 0, replicationlog::kReplication);
            return;
        }
    }
}
