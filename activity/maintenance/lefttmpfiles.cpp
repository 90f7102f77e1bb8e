#include "activity/maintenance/lefttmpfiles.h"

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>

#include "api/eventlog.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kLeftTmpInfoType = 0x101;
const char kLeftTmpStep[] = "Temp Cleanup";

// The last component of a path.
std::string BaseName(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    return nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
}

int64_t RemoveFromLocation(extendfs::CStorageLocation& location, const std::set<std::string>& resumed, time_t tNow)
{
    std::string sDir = location.GetTmpPath();
    platformfs::RemoveLastSlash(sDir);
    platformfs::CDirectoryReader reader;
    if (!reader.Open(sDir.c_str()))
        return 0;   // no folder, nothing left in it
    int64_t nRemoved = 0;
    int64_t nBytes = 0;
    std::string sName;
    while (reader.ReadNext(sName)) {
        if (resumed.count(sName) != 0)
            continue;
        const std::string sPath = sDir + "/" + sName;
        struct stat st {};
        if (lstat(sPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<int64_t>(st.st_mtime) > static_cast<int64_t>(tNow) - kLeftTmpFileAge)
            continue;
        CApiError error;
        if (!platformfs::FileDelete(sPath.c_str(), error)) {
            LogApiError(error, "", 0, kLeftTmpStep);
            continue;
        }
        location.UpdateData(-static_cast<int64_t>(st.st_size), -1);
        ++nRemoved;
        nBytes += static_cast<int64_t>(st.st_size);
    }
    if (nRemoved > 0) {
        CApiError notice;
        SetKeyError(notice, kLeftTmpInfoType, "QVERR_TMP_LEFTOVERS_REMOVED", nRemoved, sDir, nBytes);
        LogApiError(notice, "", 0, kLeftTmpStep);
    }
    return nRemoved;
}

}  // namespace

bool ReadResumedTempNames(std::set<std::string>& names, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT temp_name FROM resume_files UNION SELECT temp_name FROM replication_resume";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0) {
        const std::string sName = BaseName(sysdb::ColumnText(*rows, 0));
        if (!sName.empty())
            names.insert(sName);
    }
    return true;
}

int64_t RemoveLeftTmpFiles(extendfs::CExtendFSManager& fs, time_t tNow)
{
    std::set<std::string> resumed;
    CApiError error;
    if (!ReadResumedTempNames(resumed, error)) {
        LogApiError(error, "", 0, kLeftTmpStep);
        return 0;
    }
    extendfs::LocationMap map;
    fs.GetLocationMap(map);
    int64_t nRemoved = 0;
    for (const auto& [nId, pLocation] : map)
        if (pLocation != nullptr)
            nRemoved += RemoveFromLocation(*pLocation, resumed, tNow);
    return nRemoved;
}
