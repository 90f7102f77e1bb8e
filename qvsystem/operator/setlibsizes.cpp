/*
 * Splits the size of a client's library files among its backup sets and stores the result in
 * qvset_size. Two queries collect the sets and the uses of each file by set, the shares are then
 * summed in memory, and one update per set writes them. All statements run on one connection, and
 * the first that fails ends the work.
 */
#include "qvsystem/operator/setlibsizes.h"

#include <map>
#include <memory>
#include <set>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

bool UpdateSetLibSizes(int64_t nBoxId, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(0, true) : nullptr;
    if (pDatabase == nullptr) {
        sysdb::SetUnavailableError(error);
        return false;
    }
    ApiDatabase& database = *pDatabase;
    // Sets the error itself when the query fails, so callers just test for null and return false.
    const auto Query = [&](const char* pszSQL) {
        ApiPreparedStatement query;
        query.m_sSQL = pszSQL;
        query.SetLong(":BoxID", nBoxId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows)
            sysdb::SetDatabaseError(error, database);
        return rows;
    };
    std::set<int64_t> sets;
    {
        std::unique_ptr<ApiResultSet> rows = Query("SELECT DISTINCT req_id FROM backup_sets WHERE box_id = :BoxID");
        if (!rows)
            return false;
        while (rows->Next() == 0)
            sets.insert(sysdb::ColumnLong(*rows, 0));
    }
    // Each public file the client uses: its stored size, its uses by set.
    struct Use {
        double dSize = 0;
        int64_t nUses = 0;
        std::map<int64_t, int64_t> bySet;
    };
    std::map<int64_t, Use> files;
    {
        std::unique_ptr<ApiResultSet> rows =
            Query("SELECT l.pub_id, l.req_id, count(*), max(p.qv_size) FROM lib_files l, public_files p "
                  "WHERE l.box_id = :BoxID AND p.pub_id = l.pub_id GROUP BY l.pub_id, l.req_id");
        if (!rows)
            return false;
        while (rows->Next() == 0) {
            Use& use = files[sysdb::ColumnLong(*rows, 0)];
            const int64_t nSet = sysdb::ColumnLong(*rows, 1);
            const int64_t nCount = sysdb::ColumnLong(*rows, 2);
            double dSize = 0;
            // A missing size counts as 0: the file's uses are still recorded, but add nothing to a
            // share.
            if (!rows->isNULL(3))
                rows->getDouble(3, dSize);
            use.dSize = dSize;
            use.nUses += nCount;
            use.bySet[nSet] += nCount;
            sets.insert(nSet);
        }
    }
    std::map<int64_t, double> shares;
    // Starting from 0 makes sure that a set which no longer uses a library file has its old
    // lib_size overwritten.
    for (const int64_t nSet : sets)
        shares[nSet] = 0;
    // A file of 900 used twice by set 1 and once by set 2 gives them 600 and 300. The divisor
    // cannot be 0, as each grouped row counts at least one use.
    for (const auto& [nPubId, use] : files)
        for (const auto& [nSet, nCount] : use.bySet)
            shares[nSet] += use.dSize * static_cast<double>(nCount) / static_cast<double>(use.nUses);
    for (const auto& [nSet, dShare] : shares) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE qvset_size SET lib_size = :LibSize WHERE box_id=:BoxID and req_id = :ReqID ";
        update.SetDouble(":LibSize", dShare);
        update.SetLong(":BoxID", nBoxId);
        update.SetLong(":ReqID", nSet);
        if (!sysdb::Execute(database, update, error))
            return false;
    }
    return true;
}
