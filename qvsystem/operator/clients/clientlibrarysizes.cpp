#include "qvsystem/operator/clients/clientlibrarysizes.h"

#include <map>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// Per set of the client: the summed stored size of its public files, a file
// that several of the client's lib_files rows use counted as the set's uses
// over the client's uses of it.
constexpr const char* kSetSharesSQL =
    "SELECT s.req_id, SUM(CASE WHEN t.uses IS NOT NULL "
    "THEN COALESCE(p.qv_size, 0) * s.uses::float8 / t.uses::float8 ELSE COALESCE(p.qv_size, 0) END) "
    "FROM (SELECT req_id, pub_id, count(*) AS uses FROM lib_files WHERE box_id = :BoxID GROUP BY req_id, pub_id) s "
    "JOIN public_files p ON p.pub_id = s.pub_id "
    "LEFT JOIN (SELECT pub_id, count(*) AS uses FROM lib_files WHERE box_id = :BoxID GROUP BY pub_id "
    "HAVING count(*) > 1) t ON t.pub_id = s.pub_id "
    "GROUP BY s.req_id";

}  // namespace

bool CalculateClientLibrarySizes(uint64_t nBoxId, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(0, true) : nullptr;
    if (pDatabase == nullptr) {
        sysdb::SetUnavailableError(error);
        return false;
    }
    ApiDatabase& database = *pDatabase;
    const int64_t nClient = static_cast<int64_t>(nBoxId);
    const auto Query = [&](const char* pszSQL) {
        ApiPreparedStatement query;
        query.m_sSQL = pszSQL;
        query.SetLong(":BoxID", nClient);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows)
            sysdb::SetDatabaseError(error, database);
        return rows;
    };
    std::map<int64_t, double> shares;
    {
        std::unique_ptr<ApiResultSet> rows = Query("SELECT req_id FROM backup_sets WHERE box_id = :BoxID");
        if (!rows)
            return false;
        while (rows->Next() == 0)
            shares[sysdb::ColumnLong(*rows, 0)] = 0;
    }
    {
        std::unique_ptr<ApiResultSet> rows = Query(kSetSharesSQL);
        if (!rows)
            return false;
        while (rows->Next() == 0)
            shares[sysdb::ColumnLong(*rows, 0)] = sysdb::ColumnDouble(*rows, 1);
    }
    for (const auto& [nSet, dShare] : shares) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvset_size SET lib_size = :LibSize WHERE box_id=:BoxID and req_id = :ReqID ";
        update.SetDouble(":LibSize", dShare);
        update.SetLong(":BoxID", nClient);
        update.SetLong(":ReqID", nSet);
        if (!sysdb::Execute(database, update, error))
            return false;
    }
    return true;
}
