// The storage groups and the web portal's group (ExtStorageGroup).
#include "qvsystem/operator/storage/operextstoragegroup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/customers/extgroupstorage.h"
#include "qvsystem/operator/operframe.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operextstoragegroup {

constexpr int kDeleteGroups = 0;
constexpr int kSetGroups = 1;
constexpr int kSetPortalGroup = 2;
constexpr int kListGroups = 3;
constexpr int kReadPortalGroup = 4;
constexpr int kCheckGroups = 5;

constexpr int kStorageGroupsTable = 37;
constexpr int kVarDataTable = 15;
constexpr int32_t kGroupIdSequence = 22;

const std::vector<std::string> kGroupEntries = {"ext_group_id", "ext_group_name"};

// The checks of a delete, in their order: the query and the refusal.
struct SUseCheck {
    const char* pszSQL;
    const char* pszKey;
};
const SUseCheck kUseChecks[] = {
    {"SELECT ext_group_id FROM storage_locations WHERE ext_group_id = :ExtGroupID", "QVERR_EXT_GROUP_USED_BY_STORAGE"},
    {"SELECT ext_group_id FROM qvbox WHERE ext_group_id = :ExtGroupID", "QVERR_EXT_GROUP_USED_BY_CLIENT"},
    {"SELECT ext_group_id FROM customer WHERE ext_group_id = :ExtGroupID", "QVERR_EXT_GROUP_USED_BY_CUSTOMER"},
    {"SELECT portal_ext_group_id FROM var_data WHERE portal_ext_group_id = :ExtGroupID",
     "QVERR_EXT_GROUP_USED_BY_WEBPORTAL"},
};

std::unique_ptr<ApiResultSet> RunQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// Whether the query has a row: 1 yes, 0 no, -1 failed (error set).
int HasRow(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return -1;
    return rows->Next() == 0 ? 1 : 0;
}

void DeleteGroups(ApiDatabase& database, const std::string& sUser, const ApiItems<ExtStorageGroupList>& items,
                  CApiError& error)
{
    for (const ExtStorageGroupList& item : items) {
        if (item.m_nGroupId <= 0)
            continue;
        for (const SUseCheck& check : kUseChecks) {
            ApiPreparedStatement query;
            query.m_sSQL = check.pszSQL;
            query.SetLong(":ExtGroupID", item.m_nGroupId);
            const int nUsed = HasRow(database, query, error);
            if (nUsed < 0)
                return;
            if (nUsed > 0) {
                operframe::SetKeyFailure(error, check.pszKey);
                return;
            }
        }
        ApiPreparedStatement condition;
        condition.m_sSQL = "ext_group_id = :ExtGroupID";
        condition.SetLong(":ExtGroupID", item.m_nGroupId);
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kStorageGroupsTable, kGroupEntries))
            return;
    }
}

// Whether another stored group has the item's name; false with the error
// set when it does or the query fails.
bool IsNameFree(ApiDatabase& database, const ExtStorageGroupList& item, CApiError& error)
{
    ApiPreparedStatement query;
    if (item.m_nGroupId < 1) {
        query.m_sSQL = "SELECT COUNT(*) FROM storage_groups WHERE ext_group_name = :Name";
    } else {
        query.m_sSQL = "SELECT COUNT(*) FROM storage_groups WHERE ext_group_id != :ID AND ext_group_name = :Name";
        query.SetLong(":ID", item.m_nGroupId);
    }
    query.SetString(":Name", item.m_sGroupName);
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0 && sysdb::ColumnLong(*rows, 0) < 1)
        return true;
    operframe::SetKeyFailure(error, "QVERR_EXT_GROUP_DUPLICATE");
    error.AddErrorText(item.m_sGroupName.c_str());
    return false;
}

bool AddGroup(const std::string& sUser, const ExtStorageGroupList& item, CApiError& error)
{
    const int32_t nId = GetQvDirector().getNextSysID(kGroupIdSequence);
    if (nId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_EXT_GROUP_ID_UNAVAILABLE");
        return false;
    }
    ApiPreparedStatement values;
    values.SetLong(":ID", nId);
    values.SetString(":Name", item.m_sGroupName);
    values.SetString(":Desc", item.m_sDescription);
    return g_sAuditManager.AuditedInsert(
        error, sUser, values, kStorageGroupsTable,
        {{"ext_group_id", ":ID"}, {"ext_group_name", ":Name"}, {"ext_group_desc", ":Desc"}}, kGroupEntries);
}

bool ChangeGroup(ApiDatabase& database, const std::string& sUser, const ExtStorageGroupList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT ext_group_id FROM storage_groups WHERE ext_group_id = :ID AND ext_group_name = :Name "
                       "AND ext_group_desc = :Desc";
    statement.SetLong(":ID", item.m_nGroupId);
    statement.SetString(":Name", item.m_sGroupName);
    statement.SetString(":Desc", item.m_sDescription);
    const int nUnchanged = HasRow(database, statement, error);
    if (nUnchanged != 0)
        return nUnchanged > 0;
    statement.m_sSQL = "ext_group_id = :ID";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, kStorageGroupsTable,
                                         {{"ext_group_name", ":Name"}, {"ext_group_desc", ":Desc"}}, kGroupEntries);
}

void SetGroups(ApiDatabase& database, const std::string& sUser, const ApiItems<ExtStorageGroupList>& items,
               CApiError& error)
{
    for (const ExtStorageGroupList& item : items)
        if (!IsNameFree(database, item, error))
            return;
    for (const ExtStorageGroupList& item : items) {
        const bool bDone =
            item.m_nGroupId < 1 ? AddGroup(sUser, item, error) : ChangeGroup(database, sUser, item, error);
        if (!bDone)
            return;
    }
}

void SetPortalGroup(const std::string& sUser, int64_t nGroupId, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "1 = 1";
    condition.SetLong(":portal_ext_group_id", nGroupId);
    g_sAuditManager.AuditedUpdate(error, sUser, condition, kVarDataTable,
                                  {{"portal_ext_group_id", ":portal_ext_group_id"}});
}

void ReadGroups(ApiDatabase& database, const char* pszSQL, bool bFirstOnly, ApiItems<ExtStorageGroupList>& items,
                CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    std::unique_ptr<ApiResultSet> rows = RunQuery(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        ExtStorageGroupList item;
        item.m_nGroupId = sysdb::ColumnLong(*rows, 0);
        item.m_sGroupName = sysdb::ColumnText(*rows, 1);
        item.m_sDescription = sysdb::ColumnText(*rows, 2);
        items.push_back(std::move(item));
        if (bFirstOnly)
            return;
    }
}

void CheckGroups(ApiDatabase& database, const ApiItems<ExtStorageGroupList>& items, CApiError& error)
{
    for (const ExtStorageGroupList& item : items)
        if (!CheckExtGroupHasStorage(database, item.m_nGroupId, error))
            return;
}

} // namespace operextstoragegroup

int OperOnExtStorageGroup(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operextstoragegroup;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kDeleteGroups || nOperation > kCheckGroups) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const ExtStorageGroupReq* pHeader = MessageHeader<ExtStorageGroupReq>(pRequest);
    const ApiItems<ExtStorageGroupList>* pWanted = MessageItems<ExtStorageGroupList>(pRequest);
    ApiItems<ExtStorageGroupList>* pAnswer = MessageItems<ExtStorageGroupList>(pResponse);
    const bool bReads = nOperation == kListGroups || nOperation == kReadPortalGroup;
    if ((nOperation == kSetPortalGroup && pHeader == nullptr) || (bReads && pAnswer == nullptr) ||
        (!bReads && nOperation != kSetPortalGroup && pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    switch (nOperation) {
    case kDeleteGroups:
        DeleteGroups(*pDatabase, sUser, *pWanted, error);
        break;
    case kSetGroups:
        SetGroups(*pDatabase, sUser, *pWanted, error);
        break;
    case kSetPortalGroup:
        SetPortalGroup(sUser, pHeader->m_nPortalGroupId, error);
        break;
    case kListGroups:
        ReadGroups(*pDatabase,
                   "SELECT ext_group_id, ext_group_name, ext_group_desc FROM storage_groups ORDER BY ext_group_name",
                   false, *pAnswer, error);
        break;
    case kReadPortalGroup:
        ReadGroups(*pDatabase,
                   "SELECT COALESCE(g.ext_group_id, 0), COALESCE(g.ext_group_name, ''), "
                   "COALESCE(g.ext_group_desc, '') FROM var_data v LEFT JOIN storage_groups g "
                   "ON v.portal_ext_group_id = g.ext_group_id",
                   true, *pAnswer, error);
        break;
    default:
        CheckGroups(*pDatabase, *pWanted, error);
        break;
    }
    return 0;
}
