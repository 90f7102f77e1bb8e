// LookupPublicFile: the library entry of a full signature for a request.
#include <cstring>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/library/publicfiles.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int kSignatureBytes = 16;

bool IsZeroSignature(const unsigned char* pSig)
{
    for (int n = 0; n < kSignatureBytes; ++n) {
        if (pSig[n] != 0)
            return false;
    }
    return true;
}

void TakeRow(ApiResultSet& rows, PublicFileEntry& entry)
{
    entry.bFound = true;
    entry.nPublicId = sysdb::ColumnLong(rows, 0);
    entry.nAccountId = sysdb::ColumnLong(rows, 1);
    entry.nClientId = sysdb::ColumnLong(rows, 2);
    double dSize = 0;
    if (!rows.isNULL(3))
        rows.getDouble(3, dSize);
    entry.nStoredSize = static_cast<int64_t>(dSize);
    entry.nStatus = static_cast<int>(sysdb::ColumnLong(rows, 4));
}

}  // namespace

bool LookupPublicFile(ApiDatabase& database, PublicFileEntry& entry, const unsigned char* pFullSig,
                      int64_t nPublicId, bool bSystemScope, int64_t nAccountId, CApiError& error)
{
    entry = PublicFileEntry();
    if (IsZeroSignature(pFullSig))
        return true;
    ApiPreparedStatement select;
    if (Settings().GetBool(configid::kCommonFilesAllAccounts)) {
        select.m_sSQL = "SELECT pub_id, account_id, box_id, qv_size, status FROM public_files WHERE full_sig = :FullSig";
    } else {
        select.m_sSQL = "SELECT pub_id, account_id, box_id, qv_size, status FROM public_files "
                        "WHERE account_id = :AccID AND full_sig = :FullSig";
        select.SetLong(":AccID", nAccountId);
    }
    select.SetBinary(":FullSig", pFullSig, kSignatureBytes);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    bool bFirst = true;
    while (rows->Next() == 0) {
        const int64_t nRowId = sysdb::ColumnLong(*rows, 0);
        const int64_t nRowAccount = sysdb::ColumnLong(*rows, 1);
        // A system entry has neither an account nor a client (NULL reads 0):
        // a row of account 0 with a client is no system entry.
        const bool bSystemRow = nRowAccount == 0 && sysdb::ColumnLong(*rows, 2) == 0;
        if (nPublicId > 0 && nRowId == nPublicId) {
            TakeRow(*rows, entry);
            break;
        }
        if (bSystemScope) {
            const bool bTake = bFirst || bSystemRow || nRowAccount == nAccountId;
            bFirst = false;
            if (bTake) {
                TakeRow(*rows, entry);
                if (bSystemRow)
                    break;
            }
        } else if (nRowAccount == nAccountId) {
            TakeRow(*rows, entry);
            break;
        }
    }
    return true;
}
