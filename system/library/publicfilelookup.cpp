// LookupPublicFile: the library entry of a full signature for a request.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/library/publicfiles.h"
#include "system/library/signaturesql.h"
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

// The row's columns from nFirst on: pub_id, account_id, box_id, qv_size,
// status.
PublicFileRow RowOf(ApiResultSet& rows, int nFirst)
{
    PublicFileRow row;
    row.nPublicId = sysdb::ColumnLong(rows, nFirst);
    row.nAccountId = sysdb::ColumnLong(rows, nFirst + 1);
    row.nClientId = sysdb::ColumnLong(rows, nFirst + 2);
    double dSize = 0;
    if (!rows.isNULL(nFirst + 3))
        rows.getDouble(nFirst + 3, dSize);
    row.nStoredSize = static_cast<int64_t>(dSize);
    row.nStatus = static_cast<int>(sysdb::ColumnLong(rows, nFirst + 4));
    return row;
}

void TakeRow(const PublicFileRow& row, PublicFileEntry& entry)
{
    entry.bFound = true;
    entry.nPublicId = row.nPublicId;
    entry.nAccountId = row.nAccountId;
    entry.nClientId = row.nClientId;
    entry.nStoredSize = row.nStoredSize;
    entry.nStatus = row.nStatus;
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
    std::vector<PublicFileRow> read;
    while (rows->Next() == 0)
        read.push_back(RowOf(*rows, 0));
    PickPublicFile(read, entry, nPublicId, bSystemScope, nAccountId);
    return true;
}

bool ReadPublicFiles(ApiDatabase& database, const std::vector<const unsigned char*>& fullSigs, PublicFileRows& rows,
                     CApiError& error)
{
    rows.clear();
    std::string sList;
    for (const unsigned char* pSig : fullSigs) {
        if (IsZeroSignature(pSig))
            continue;
        if (!sList.empty())
            sList += ", ";
        sList += SignatureLiteral(database, pSig);
    }
    if (sList.empty())
        return true;
    return ReadBySignatures(
        database, "SELECT pub_id, account_id, box_id, qv_size, status, full_sig FROM public_files", "full_sig", sList,
        5, [&rows](ApiResultSet& result, const std::string& sSig) { rows[sSig].push_back(RowOf(result, 0)); },
        error);
}

void PickPublicFile(const std::vector<PublicFileRow>& rows, PublicFileEntry& entry, int64_t nPublicId,
                    bool bSystemScope, int64_t nAccountId)
{
    entry = PublicFileEntry();
    const bool bAllAccounts = Settings().GetBool(configid::kCommonFilesAllAccounts);
    bool bFirst = true;
    for (const PublicFileRow& row : rows) {
        if (!bAllAccounts && row.nAccountId != nAccountId)
            continue;
        // A system entry has neither an account nor a client (NULL reads 0):
        // a row of account 0 with a client is no system entry.
        const bool bSystemRow = row.nAccountId == 0 && row.nClientId == 0;
        if (nPublicId > 0 && row.nPublicId == nPublicId) {
            TakeRow(row, entry);
            break;
        }
        if (bSystemScope) {
            const bool bTake = bFirst || bSystemRow || row.nAccountId == nAccountId;
            bFirst = false;
            if (bTake) {
                TakeRow(row, entry);
                if (bSystemRow)
                    break;
            }
        } else if (row.nAccountId == nAccountId) {
            TakeRow(row, entry);
            break;
        }
    }
}
