#include "qvsystem/operator/upgrade/operhotfixdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/brandingdirmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/migration/migrationrunning.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/globallocks.h"
#include "util/settings.h"

namespace hotfixdirop {
namespace {

constexpr int kOpSave = 0;
constexpr int kOpList = 1;
constexpr int kOpDirectories = 2;

// Empty, or one plain directory name.
bool IsPlainName(const std::string& sName)
{
    if (sName.empty())
        return true;
    return sName != "." && sName != ".." && sName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// One item's row written; false with the error.
bool SaveItem(ApiDatabase& database, const std::string& sUser, const HotfixDirList& item, CApiError& error)
{
    std::lock_guard lock(g_SystemLocks.m_CustomerClientLock);
    ApiPreparedStatement count;
    count.m_sSQL = "SELECT count(*) FROM hotfix_dir  WHERE cust_id = :AccID AND box_id = :BoxID";
    count.SetLong(":AccID", item.m_lCustID);
    count.SetLong(":BoxID", item.m_lBoxID);
    std::unique_ptr<ApiResultSet> rows(count.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    const int64_t nRows = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    rows.reset();
    ApiPreparedStatement change;
    change.SetLong(":AccID", item.m_lCustID);
    change.SetLong(":BoxID", item.m_lBoxID);
    change.SetString(":Path", item.m_sPath);
    if (nRows > 0) {
        change.m_sSQL = "cust_id = :AccID AND box_id = :BoxID";
        return g_sAuditManager.AuditedUpdate(error, sUser, change, CAuditManager::kHotfixDir,
                                             {{"hotfix_dir", ":Path"}}, {"cust_id", "box_id", "hotfix_dir"});
    }
    return g_sAuditManager.AuditedInsert(error, sUser, change, CAuditManager::kHotfixDir,
                                         {{"cust_id", ":AccID"}, {"box_id", ":BoxID"}, {"hotfix_dir", ":Path"}},
                                         {"cust_id", "box_id", "hotfix_dir"});
}

void Save(ApiDatabase& database, const std::string& sUser, const ApiItems<HotfixDirList>& items, CApiError& error)
{
    if (IsMigrationRunning()) {
        operframe::SetKeyFailure(error, "RODOZIRIZ_MIGRATION_RUNNING_ERR");
        return;
    }
    for (const HotfixDirList& item : items) {
        if (!IsPlainName(item.m_sPath)) {
            operframe::SetKeyFailure(error, "QVERR_HOTFIX_DIR_NOT_PLAIN", item.m_sPath.c_str());
            return;
        }
        if (!SaveItem(database, sUser, item, error))
            return;
    }
}

void List(ApiDatabase& database, ApiItems<HotfixDirList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id as cust_id, c.company_name, c.account_num     , 0 as box_id, '' as box_num, "
                   "coalesce(h.hotfix_dir, '') as path  FROM customer c  LEFT JOIN hotfix_dir h ON (h.cust_id = "
                   "c.account_id AND h.box_id = 0)  UNION SELECT c.account_id as cust_id, c.company_name, "
                   "c.account_num     , d.box_id, d.qvbox_snum as box_num, coalesce(h.hotfix_dir, '') as path  FROM "
                   "customer c, qvbox d  LEFT JOIN hotfix_dir h ON (h.box_id = d.box_id)  WHERE d.account_num = "
                   "c.account_num  ORDER BY cust_id, box_id ";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        HotfixDirList& item = answer.emplace_back();
        item.m_lCustID = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szCompanyName, sysdb::ColumnText(*rows, 1));
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 2));
        item.m_lBoxID = sysdb::ColumnLong(*rows, 3);
        CopyRecordText(item.m_szQvBoxNumber, sysdb::ColumnText(*rows, 4));
        item.m_sPath = sysdb::ColumnText(*rows, 5);
    }
}

void ListDirectories(ApiItems<HotfixDirList>& answer, CApiError& error)
{
    answer.clear();
    const std::string sDirectory = Settings().GetUpgradeDir();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(sDirectory.c_str()), &closedir);
    if (!dir) {
        operframe::SetKeyFailure(error, "QVERR_BROWSE_GETDIRECTORIES_FAILURE", sDirectory.c_str());
        return;
    }
    while (const dirent* pEntry = readdir(dir.get())) {
        const std::string sName = pEntry->d_name;
        if (sName == "." || sName == "..")
            continue;
        struct stat status {};
        if (fstatat(dirfd(dir.get()), pEntry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            continue;
        answer.emplace_back().m_sPath = sName;
    }
}

} // namespace
} // namespace hotfixdirop

int OperOnHotfixDir(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace hotfixdirop;
    CApiError& error = pResponse->m_Error;
    if (nOperation != kOpSave && nOperation != kOpList && nOperation != kOpDirectories) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<HotfixDirList>* pItems = MessageItems<HotfixDirList>(nOperation == kOpSave ? pRequest : pResponse);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == kOpDirectories) {
        ListDirectories(*pItems, error);
        return 0;
    }
    if (nOperation == kOpSave && pItems->empty())
        return 0;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    if (nOperation == kOpSave)
        Save(*pDatabase, operframe::OperatorUser(pDispatcher), *pItems, error);
    else
        List(*pDatabase, *pItems, error);
    return 0;
}
