// The writes of library entries: a new entry, a re-scoped one, an active one.
#include <cstdio>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/library/publicfiles.h"
#include "system/library/signaturesql.h"

bool InsertPublicFile(ApiDatabase& database, int64_t nPublicId, const LibraryTask& task, const LibraryScope& scope,
                      int64_t nNow, CApiError& error)
{
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO public_files (first_sig, full_sig, pub_date, status, box_id, account_id, file_size, "
                    "qv_size, pub_id) VALUES (:sig1, :sig2, :now, :status, :box, :acc, :fsize, :qvsize, :PubID)";
    insert.SetBinary(":sig1", task.firstSig, sizeof task.firstSig);
    insert.SetBinary(":sig2", task.fullSig, sizeof task.fullSig);
    insert.SetLong(":now", nNow);
    insert.SetLong(":status", kPublicFileInvalid);
    insert.SetLong(":box", scope.nClientId);
    insert.SetLong(":acc", scope.nAccountId);
    insert.SetDouble(":fsize", static_cast<double>(task.nFileSize));
    insert.SetNull(":qvsize");
    insert.SetLong(":PubID", nPublicId);
    return sysdb::Execute(database, insert, error);
}

bool RescopePublicFile(ApiDatabase& database, int64_t nPublicId, const LibraryScope& scope, int64_t nNow,
                       CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE public_files SET status = :INVALID, pub_date = :NOW, account_id = :AccID, "
                    "box_id = :BoxID WHERE pub_id = :PubID";
    update.SetLong(":INVALID", kPublicFileInvalid);
    update.SetLong(":NOW", nNow);
    update.SetLong(":AccID", scope.nAccountId);
    update.SetLong(":BoxID", scope.nClientId);
    update.SetLong(":PubID", nPublicId);
    return sysdb::Execute(database, update, error);
}

bool ActivatePublicFile(ApiDatabase& database, int64_t nPublicId, int64_t nStoredSize, int64_t nNow,
                        CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE public_files SET status = :ACTIVE, pub_date = :NOW, qv_size = :Size WHERE pub_id = :PubID";
    update.SetLong(":ACTIVE", kPublicFileActive);
    update.SetLong(":NOW", nNow);
    update.SetWholeDouble(":Size", static_cast<double>(nStoredSize));
    update.SetLong(":PubID", nPublicId);
    return sysdb::Execute(database, update, error);
}

bool InsertPublicFiles(ApiDatabase& database, const std::vector<NewPublicFile>& entries, int64_t nNow,
                       CApiError& error)
{
    if (entries.empty())
        return true;
    // The values InsertPublicFile binds, as literals of the same forms.
    std::string sSQL = "INSERT INTO public_files (first_sig, full_sig, pub_date, status, box_id, account_id, file_size, "
                       "qv_size, pub_id) VALUES ";
    for (size_t n = 0; n < entries.size(); ++n) {
        const NewPublicFile& entry = entries[n];
        char szSize[64];
        std::snprintf(szSize, sizeof szSize, "%f", static_cast<double>(entry.pTask->nFileSize));
        sSQL += n > 0 ? ", (" : "(";
        sSQL += SignatureLiteral(database, entry.pTask->firstSig) + ", " +
                SignatureLiteral(database, entry.pTask->fullSig) + ", " + std::to_string(nNow) + ", " +
                std::to_string(kPublicFileInvalid) + ", " + std::to_string(entry.scope.nClientId) + ", " +
                std::to_string(entry.scope.nAccountId) + ", " + szSize + ", NULL, " +
                std::to_string(entry.nPublicId) + ")";
    }
    ApiPreparedStatement insert;
    insert.m_sSQL = sSQL;
    return sysdb::Execute(database, insert, error);
}
