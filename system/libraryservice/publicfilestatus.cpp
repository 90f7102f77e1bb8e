// The invalidation of a library entry (public_files.status 0) and the
// look-up of an entry by its signature.
#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/libraryservice/publicfilestatus.h"

// Both a missing connection and a failed statement are reported through holder alone; the caller
// gets no result to test.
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
    // Only the id selects the row, so an entry becomes invalid whatever status it had, orphaned
    // included.
    statement.m_sSQL = "UPDATE public_files SET status = :INVALID, pub_date = :NOW WHERE pub_id = :PubID";
    statement.SetLong(":INVALID", kPublicFileInvalid);
    statement.SetLong(":NOW", static_cast<int64_t>(std::time(nullptr)));
    statement.SetLong(":PubID", nPublicId);
    if (!sysdb::Execute(*pDatabase, statement, error))
        holder.AddError(error);
}

bool FindLibraryFile(LibraryFileMatch& out, const unsigned char fullSig[16], int64_t nPreferredId, bool bAnyAccount,
                     int64_t nAccountId, CApiError& error)
{
    // Cleared first, so that bFound is false after a failure or when nothing matches, whatever the
    // caller passed in.
    out = LibraryFileMatch{};
    bool bZero = true;
    for (int i = 0; i < 16; ++i)
        bZero = bZero && fullSig[i] == 0;
    // True with bFound false: finding nothing is an answer, not a failure, and the query is not
    // run.
    if (bZero)
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT pub_id, account_id, box_id, qv_size FROM public_files WHERE full_sig = :FullSig "
                   "AND status = :ACTIVE";
    if (!bAnyAccount) {
        query.m_sSQL += " AND account_id = :AccID";
        query.SetLong(":AccID", nAccountId);
    }
    query.SetBinary(":FullSig", fullSig, 16);
    query.SetLong(":ACTIVE", kPublicFileActive);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        if (error.m_nNumber == 0)
            error.m_nNumber = -2;
        error.m_nType = 0x304;
        return false;
    }
    while (rows->Next() == 0) {
        LibraryFileMatch row;
        row.bFound = true;
        row.nPublicId = sysdb::ColumnLong(*rows, 0);
        row.nAccountId = sysdb::ColumnLong(*rows, 1);
        row.nClientId = sysdb::ColumnLong(*rows, 2);
        row.nStoredSize = static_cast<int64_t>(sysdb::ColumnDouble(*rows, 3));
        // Nothing outranks the preferred entry, so it replaces an earlier choice and ends the
        // search.
        if (nPreferredId > 0 && row.nPublicId == nPreferredId) {
            out = row;
            break;
        }
        if (!bAnyAccount) {
            if (!out.bFound && row.nAccountId == nAccountId)
                out = row;
            // The first row is kept, but reading goes on because the preferred entry may still
            // follow.
            continue;
        }
        // For account 5 without a preferred id, rows of accounts 9, 5 and 0 replace one another in
        // turn and the shared one is returned; after 9 and 5, a row of account 7 would change
        // nothing.
        if (!out.bFound || row.nAccountId == 0 || (row.nAccountId == nAccountId && out.nAccountId != nAccountId))
            out = row;
        // With a preferred id given, a shared row does not end the search, as the preferred one
        // may come later.
        if (row.nAccountId == 0 && nPreferredId <= 0)
            break;
    }
    return true;
}
