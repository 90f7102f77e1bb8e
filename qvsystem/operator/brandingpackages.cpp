#include "qvsystem/operator/brandingpackages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/md5.h"
#include "util/settings.h"

CBrandingPackages g_BrandingPackages;

namespace {

constexpr int32_t kBrandingPackageRefusal = 0x301;
constexpr const char* kPlainName = "branding.zip";
constexpr size_t kPlainNameLength = 12;
constexpr size_t kDigestLength = 32;

// Renames and reads of packages, process-wide.
std::mutex g_BrandingMutex;

// The customer's branding_dir ("" for none); false with the database's error.
bool ReadBrandingDirectory(int64_t nAccountId, std::string& sName, CApiError& error)
{
    sName.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT branding_dir FROM customer WHERE account_id = :AccountID";
    query.SetLong(":AccountID", nAccountId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        sName = sysdb::ColumnText(*rows, 0);
    return true;
}

// "branding.zip." and the file's MD5 digest in upper-case hexadecimal; false
// when the file cannot be read.
bool DigestName(const std::string& sPath, std::string& sDigest)
{
    FILE* pFile = std::fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return false;
    MD5 md5(pFile);  // closes the file
    std::unique_ptr<char[]> pHex(md5.hex_digest());
    sDigest = pHex.get();
    for (char& c : sDigest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return sDigest.size() == kDigestLength;
}

// The package of one directory (sDir ends with a separator): true with the
// record filled, or with sPath empty when the directory holds none; false
// with the error when a plain-named package cannot be renamed.
bool FindPackageIn(const std::string& sDir, BrandingPackageRecord& record, CApiError& error)
{
    std::vector<std::string> names;
    CDirectoryReader().ReadAll(sDir.c_str(), names);
    for (const std::string& sName : names) {
        bool bPlain = false;
        if (!IsBrandingPackageName(sName, bPlain))
            continue;
        std::string sPath = sDir + sName;
        if (bPlain) {
            const std::lock_guard<std::mutex> lock(g_BrandingMutex);
            std::string sDigest;
            if (!DigestName(sPath, sDigest)) {
                SetKeyError(error, kBrandingPackageRefusal, "RODOZIRIZ_OPEN_FILE_ERR", sName);
                return false;
            }
            const std::string sNamed = sPath + "." + sDigest;
            if (!platformfs::FileRename(sNamed.c_str(), sPath.c_str(), error))
                return false;
            sPath = sNamed;
        }
        record.sPath = sPath;
        record.sName = sPath.substr(sPath.rfind('.') + 1);
        return true;
    }
    return true;
}

}  // namespace

bool IsPlainBrandingDirectory(const std::string& sName)
{
    if (sName.empty() || sName == "." || sName == "..")
        return false;
    for (const char c : sName)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

bool IsBrandingPackageName(const std::string& sName, bool& bPlain)
{
    bPlain = sName == kPlainName;
    if (bPlain)
        return true;
    if (sName.size() != kPlainNameLength + 1 + kDigestLength || sName.compare(0, kPlainNameLength, kPlainName) != 0 ||
        sName[kPlainNameLength] != '.')
        return false;
    for (size_t i = kPlainNameLength + 1; i < sName.size(); ++i)
        if (std::isxdigit(static_cast<unsigned char>(sName[i])) == 0)
            return false;
    return true;
}

bool CBrandingPackages::LocateBrandingPackage(BrandingPackageRecord& record, CApiError& error)
{
    record.sPath.clear();
    record.sName.clear();
    std::string sDirName;
    if (!ReadBrandingDirectory(record.nAccountId, sDirName, error))
        return false;
    if (!sDirName.empty() && !IsPlainBrandingDirectory(sDirName)) {
        const std::string sText = "Branding directory of the account is not a plain directory name; "
                                  "the default one is used: '" + sDirName + "'";
        AddEventLog(1, 1, 0, sText.c_str(), "", record.nAccountId, "UserBranding");
        sDirName.clear();
    }
    if (sDirName.empty())
        sDirName = "Default";
    std::string sUpgrade = Settings().GetUpgradeDir();
    if (!sUpgrade.empty() && sUpgrade.back() != '/')
        sUpgrade += '/';
    if (!FindPackageIn(sUpgrade + sDirName + "/", record, error))
        return false;
    if (!record.sPath.empty())
        return true;
    return FindPackageIn(sUpgrade, record, error);
}

bool CBrandingPackages::IsBrandingPackageNeeded(const BrandingPackageRecord& record, const std::string& sClientName,
                                                double dOffset)
{
    return !record.sPath.empty() && (record.sName != sClientName || dOffset != 0);
}

bool CBrandingPackages::ReadBrandingChunks(const BrandingPackageRecord& record, UserBranding_Response_Msg& response,
                                           double dOffset, CApiError& error)
{
    const std::lock_guard<std::mutex> lock(g_BrandingMutex);
    const std::string sLeaf = record.sPath.substr(record.sPath.rfind('/') + 1);
    FILE* pFile = std::fopen(record.sPath.c_str(), "rb");
    if (pFile == nullptr) {
        SetKeyError(error, kBrandingPackageRefusal, "RODOZIRIZ_OPEN_FILE_ERR", sLeaf);
        return false;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> closer(pFile, &std::fclose);
    if (dOffset > 0 && !std::isnan(dOffset)) {
        const auto nOffset = static_cast<off_t>(std::min(dOffset, 9.0e18));
        if (fseeko(pFile, nOffset, SEEK_SET) != 0) {
            SetKeyError(error, kBrandingPackageRefusal, "RODOZIRIZ_OPEN_FILE_ERR", sLeaf);
            return false;
        }
    }
    response.m_Header.m_sDigest = record.sName;
    response.m_Header.m_nMoreData = 0;
    for (int nPiece = 0;; ++nPiece) {
        if (nPiece == kBrandingPiecesPerResponse) {
            response.m_Header.m_nMoreData = 1;
            break;
        }
        char buffer[kMaxFileBlock];
        const size_t n = std::fread(buffer, 1, sizeof(buffer), pFile);
        if (n == 0 && std::ferror(pFile) != 0) {
            SetKeyError(error, kBrandingPackageRefusal, "RODOZIRIZ_OPEN_FILE_ERR", sLeaf);
            return false;
        }
        if (n == 0)
            break;
        UserBrandingList& item = response.m_Items.emplace_back();
        item.m_nDataLength = static_cast<int32_t>(n);
        std::memcpy(item.m_Data, buffer, n);
        if (n < sizeof(buffer))
            break;
    }
    return true;
}
