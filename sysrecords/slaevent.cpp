#include "sysrecords/slaevent.h"

#include <atomic>
#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"

namespace {

// The sizes of the report's texts, without their terminating zero.
constexpr size_t kCompanyNameBytes = 152;
constexpr size_t kClusterNameBytes = 152;
constexpr size_t kAccountNumBytes = 32;
constexpr size_t kBoxNumBytes = 38;
constexpr int64_t kRetentionSeconds = 15984000;  // 185 days

std::atomic<ISLAEventServices*> g_pServices{nullptr};

struct EventNames {
    std::string sCompany;
    std::string sAccount;
    std::string sBox;
    std::string sCluster;
};

// The text cut to at most nBytes bytes, never inside a UTF-8 character.
std::string CutText(const std::string& sText, size_t nBytes)
{
    if (sText.size() <= nBytes)
        return sText;
    size_t nLength = nBytes;
    while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
        --nLength;
    return sText.substr(0, nLength);
}

// The names of the client or customer; false when the look-up cannot run.
bool LookUpNames(ApiDatabase& database, uint64_t nAccountId, int64_t nBoxId, EventNames& names)
{
    ApiPreparedStatement statement;
    if (nBoxId != 0) {
        statement.m_sSQL = "SELECT c.company_name, c.account_num, b.qvbox_snum FROM customer c, qvbox b WHERE "
                           "c.account_num = b.account_num AND b.box_id = :BoxID";
        statement.SetLong(":BoxID", nBoxId);
    } else if (nAccountId != 0) {
        statement.m_sSQL = "SELECT company_name, account_num, ' ' FROM customer WHERE account_id = :AccountID";
        statement.SetLong(":AccountID", static_cast<int64_t>(nAccountId));
    } else {
        return true;
    }
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        names.sCompany = CutText(sysdb::ColumnText(*rows, 0), kCompanyNameBytes);
        names.sAccount = CutText(sysdb::ColumnText(*rows, 1), kAccountNumBytes);
        names.sBox = CutText(sysdb::ColumnText(*rows, 2), kBoxNumBytes);
    }
    return true;
}

std::string ClusterName(long nNode)
{
    if (nNode <= 0)
        return "";
    std::string sName;
    ISLAEventServices* pServices = g_pServices.load();
    if (pServices == nullptr || !pServices->GetClusterNodeName(nNode, sName))
        sName = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    return CutText(sName, kClusterNameBytes);
}

// Type 101: marks the client's backup status and tells the operators the
// first time.  False when the status cannot be read or the client has no
// row: the caller stops there.
bool MarkBackupFailed(ApiDatabase& database, int64_t nBoxId, const std::string& sBoxNumber)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT backup_status from qvbox where box_id=:BoxID";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows || rows->Next() != 0)
        return false;
    const int64_t nStatus = sysdb::ColumnLong(*rows, 0);
    rows.reset();
    if (nStatus != 0)
        return true;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvbox set backup_status=1 where box_id=:BoxID";
    update.SetLong(":BoxID", nBoxId);
    update.ExecuteSQL(&database);
    if (ISLAEventServices* pServices = g_pServices.load())
        pServices->NotifyClientStatusChanged(nBoxId, sBoxNumber);
    return true;
}

}  // namespace

ISLAEventServices* SetSLAEventServices(ISLAEventServices* pServices)
{
    return g_pServices.exchange(pServices);
}

void AddSLAEvent(int nType, long nNode, uint64_t nAccountId, int64_t nBoxId)
{
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    EventNames names;
    if (!LookUpNames(*pDatabase, nAccountId, nBoxId, names))
        return;
    names.sCluster = ClusterName(nNode);
    const int64_t tNow = static_cast<int64_t>(std::time(nullptr));

    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO sla_event(type, ev_time, cluster_name, company_name, account_num, qvbox_snum) "
                    "VALUES (:Type, :Time, :ClusterName, :CompanyName, :AccountNum, :BoxNum)";
    insert.SetLong(":Type", nType);
    insert.SetLong(":Time", tNow);
    insert.SetString(":ClusterName", names.sCluster);
    insert.SetString(":CompanyName", names.sCompany);
    insert.SetString(":AccountNum", names.sAccount);
    insert.SetString(":BoxNum", names.sBox);
    insert.ExecuteSQL(pDatabase);

    if (nType == slaevent::kBackupEndedWithErrors && !MarkBackupFailed(*pDatabase, nBoxId, names.sBox))
        return;

    ApiPreparedStatement retention;
    retention.m_sSQL = "DELETE FROM sla_event WHERE ev_time < :time ";
    retention.SetLong(":time", tNow - kRetentionSeconds);
    retention.ExecuteSQL(pDatabase);
}
