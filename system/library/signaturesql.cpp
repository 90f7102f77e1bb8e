/*
 * Turns signatures into literals and reads the rows that match a list of them, which the caller
 * joins with commas.
 */
#include "system/library/signaturesql.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

std::string SignatureLiteral(ApiDatabase& database, const unsigned char* pSig)
{
    // 84 bytes: five characters for each of the 16 bytes, and four more.
    char szLiteral[5 * kLibrarySignatureBytes + 4];
    database.EscapeBinary(szLiteral, reinterpret_cast<const char*>(pSig), kLibrarySignatureBytes, false);
    return szLiteral;
}

bool ReadBySignatures(ApiDatabase& database, const std::string& sSelect, const char* pszColumn,
                      const std::string& sList, int nSigColumn,
                      const std::function<void(ApiResultSet&, const std::string&)>& row, CApiError& error)
{
    // sSelect must not have a WHERE clause of its own, since one is appended here.
    const std::string sSQL = sSelect + " WHERE " + pszColumn + " IN (" + sList + ")";
    std::unique_ptr<ApiResultSet> rows(database.ExecuteQuery(sSQL.c_str()));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        char sig[kLibrarySignatureBytes];
        // A row whose signature does not read is passed over without an error. The explicit length
        // keeps signatures that contain zero bytes whole.
        if (rows->getBinary(nSigColumn, sig, kLibrarySignatureBytes) == 0)
            row(*rows, std::string(sig, kLibrarySignatureBytes));
    }
    return true;
}
