// The invalidation of a library entry (public_files.status 0).
#include <ctime>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/libraryservice/publicfilestatus.h"

void InvalidatePublicFile(CApiErrorHolder& holder, int64_t nPublicId)
{
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        holder.AddError(error);
        return;
    }
    ApiPreparedStatement statement;
    statement.m_sSQL = "UPDATE public_files SET status = :INVALID, pub_date = :NOW WHERE pub_id = :PubID";
    statement.SetLong(":INVALID", kPublicFileInvalid);
    statement.SetLong(":NOW", static_cast<int64_t>(std::time(nullptr)));
    statement.SetLong(":PubID", nPublicId);
    if (!sysdb::Execute(*pDatabase, statement, error))
        holder.AddError(error);
}
