// Where the path manager finds the client update files.
#include <memory>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kUpdateFileErrorType = 0x301;

// The one text column of the row the query finds; false with the error
// (nothing found: the key with the id).
bool ReadNumber(const char* pszSQL, const char* pszParam, int64_t nId, const char* pszMissingKey,
                std::string& sNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(pszParam, nId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kUpdateFileErrorType, pszMissingKey, nId);
        return false;
    }
    sNumber = sysdb::ColumnText(*rows, 0);
    return true;
}

// A number that names a file of the upgrade directory and nothing else.
bool IsPlainName(const std::string& sNumber)
{
    return !sNumber.empty() && sNumber.find('/') == std::string::npos && sNumber.find("..") == std::string::npos;
}

} // namespace

void CPathManager::SetUpgradeDirectory(const std::string& sDirectory)
{
    std::lock_guard<std::mutex> guard(m_UpgradeLock);
    m_sUpgradeDirectory = sDirectory;
}

std::string CPathManager::GetUpgradeDirectory() const
{
    std::lock_guard<std::mutex> guard(m_UpgradeLock);
    return m_sUpgradeDirectory;
}

bool CPathManager::GetUpdateFilePath(std::string& sOut, int64_t nAccountId, int64_t nClientId, CApiError& error)
{
    std::string sName = "update.xml";
    if (nClientId != 0 || nAccountId != 0) {
        std::string sNumber;
        const bool bRead =
            nClientId != 0
                ? ReadNumber("SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID", ":BoxID", nClientId,
                             "QVERR_FAILED_TO_GET_QVBOX_INFO", sNumber, error)
                : ReadNumber("SELECT account_num FROM customer WHERE account_id = :AccID", ":AccID", nAccountId,
                             "QVERR_FAILED_TO_GET_ACC_INFO", sNumber, error);
        if (!bRead)
            return false;
        if (!IsPlainName(sNumber)) {
            SetKeyError(error, kUpdateFileErrorType, "QVERR_INVALID_UPDATE_FILE_NAME");
            return false;
        }
        sName = "update_" + sNumber + ".xml";
    }
    sOut = GetUpgradeDirectory() + sName;
    return true;
}
