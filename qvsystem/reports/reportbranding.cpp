#include "qvsystem/reports/reportbranding.h"

#include <strings.h>

#include <ctime>
#include <memory>
#include <vector>

#include "api/eventlog.h"
#include "cluster/clustermanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"

namespace {

constexpr int32_t kLogoErrorType = 0x301;
constexpr uint32_t kLogoReadPiece = 8192;
constexpr size_t kShortestLogoName = 10;
const char kLogoPrefix[] = "logo_";
const char kLogoSuffix[] = ".png";

void LogBrandingDatabaseError(ApiDatabase& database)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, "", 0, "");
}

bool IsLogoName(const std::string& sName)
{
    return sName.size() >= kShortestLogoName && strncasecmp(sName.c_str(), kLogoPrefix, sizeof(kLogoPrefix) - 1) == 0 &&
           strcasecmp(sName.c_str() + sName.size() - (sizeof(kLogoSuffix) - 1), kLogoSuffix) == 0;
}

// The file's bytes; false with the error when it cannot be read or is too
// large.
bool ReadLogo(const std::string& sPath, std::vector<char>& bytes, CApiError& error)
{
    CQvBinaryFileStream file;
    if (!file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error))
        return false;
    bytes.clear();
    for (;;) {
        const size_t nHeld = bytes.size();
        bytes.resize(nHeld + kLogoReadPiece);
        if (!file.Read(bytes.data() + nHeld, kLogoReadPiece, error))
            return false;
        const int nRead = file.GetLastCount();
        bytes.resize(nHeld + static_cast<size_t>(nRead > 0 ? nRead : 0));
        if (nRead <= 0)
            break;
        if (bytes.size() > static_cast<size_t>(kLargestLogoBytes)) {
            SetKeyError(error, kLogoErrorType, "QVERR_LOGO_SIZE_TOO_LARGE");
            return false;
        }
    }
    CApiError closeError;
    file.Close(closeError);
    return true;
}

} // namespace

void SeedReportBrandingLogos(const std::string& sDirectory)
{
    if (!g_ClusterManager.IsServingNode())
        return;
    DBManager::ProcessManagerUser user;
    CApiError unavailable;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), unavailable);
    if (pDatabase == nullptr)
        return;
    {
        ApiPreparedStatement count;
        count.m_sSQL = "SELECT count(*) FROM report_branding";
        std::unique_ptr<ApiResultSet> rows(count.ExecuteQuery(pDatabase));
        if (!rows) {
            LogBrandingDatabaseError(*pDatabase);
            return;
        }
        long nCount = 0;
        if (rows->Next() == 0)
            rows->getLong(0, nCount);
        if (nCount != 0)
            return;
    }
    CDirectoryReader reader;
    if (!reader.Open(sDirectory.c_str()))
        return;
    std::string sBase = sDirectory;
    platformfs::AddLastSlash(sBase);
    std::string sName;
    std::vector<char> bytes;
    while (reader.ReadNext(sName)) {
        if (!IsLogoName(sName))
            continue;
        const std::string sPath = sBase + sName;
        CApiError error;
        if (!ReadLogo(sPath, bytes, error)) {
            error.m_sText += " " + sPath;
            LogApiError(error, "", 0, "");
            continue;
        }
        const std::string sDescription = sName.substr(sizeof(kLogoPrefix) - 1,
                                                      sName.size() - (sizeof(kLogoPrefix) - 1) - (sizeof(kLogoSuffix) - 1));
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO report_branding(description, logo_type, update_time, is_default, logo)  "
                        "VALUES (:desc, :ltyp,:update_time, :is_default, :logo)";
        insert.SetString(":desc", sDescription);
        insert.SetLong(":ltyp", 1);
        insert.SetLong(":update_time", static_cast<long>(std::time(nullptr)));
        insert.SetLong(":is_default", 1);
        insert.SetBinary(":logo", bytes.data(), static_cast<int>(bytes.size()));
        if (insert.ExecuteSQL(pDatabase) != 0)
            LogBrandingDatabaseError(*pDatabase);
    }
}
