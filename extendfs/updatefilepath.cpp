// Where a client's or customer's configuration update file lies.
#include <memory>

#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "util/settings.h"

namespace {

// The number of the row with that id: false with the database's error, or
// with pszMissingKey when there is no row.
bool ReadNumber(const char* pszSQL, int64_t nId, const char* pszMissingKey, std::string& sNumber,
                CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = pszSQL;
    select.SetLong(":Id", nId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        extendfs::SetExtError(error, pszMissingKey, std::to_string(nId));
        return false;
    }
    sNumber = sysdb::ColumnText(*rows, 0);
    return true;
}

// A number that can stand in a file name of the upgrade directory: not
// empty (that would name "update_.xml"), no "/" and no "..".
bool IsPlainName(const std::string& sNumber)
{
    return !sNumber.empty() && sNumber.find('/') == std::string::npos && sNumber.find("..") == std::string::npos;
}

} // namespace

bool CPathManager::GetUpdateFilePath(std::string& sOut, int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    // The directory first: a failure leaves it alone in sOut.
    sOut = Settings().GetUpgradeDir();
    std::string sName = "update.xml";
    if (nClientId != 0 || nAccountId != 0) {
        std::string sNumber;
        const bool bRead =
            nClientId != 0
                ? ReadNumber("SELECT qvbox_snum FROM qvbox WHERE box_id = :Id", nClientId,
                             "QVERR_FAILED_TO_GET_QVBOX_INFO", sNumber, error)
                : ReadNumber("SELECT account_num FROM customer WHERE account_id = :Id", nAccountId,
                             "QVERR_FAILED_TO_GET_ACC_INFO", sNumber, error);
        if (!bRead)
            return false;
        if (!IsPlainName(sNumber)) {
            extendfs::SetExtError(error, "QVERR_INVALID_UPDATE_FILE_NAME", sNumber);
            return false;
        }
        sName = "update_" + sNumber + ".xml";
    }
    sOut += sName;
    return true;
}
