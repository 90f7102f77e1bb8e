#include "qvsystem/operator/branding/boxbranding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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

CBoxBrandingPackages g_BoxBrandingPackages;
std::mutex CBoxBranding::m_muxProcessBranding;

// A named namespace: the unity build joins this file with other bodies.
namespace boxbranding {

constexpr int32_t kFileRefusal = 0x301;
constexpr const char* kPlainName = "branding.zip";
constexpr size_t kPlainNameLength = 12;
constexpr size_t kDigestLength = 32;
constexpr size_t kDigestBlock = 1024;

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsPlainName(const std::string& sName)
{
    return EqualsIgnoringCase(sName, kPlainName);
}

std::string LeafOf(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    return nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
}

void SetFileError(CApiError& error, const std::string& sPath)
{
    SetKeyError(error, kFileRefusal, "RODOZIRIZ_OPEN_FILE_ERR", LeafOf(sPath));
}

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

// StampWithMD5's body; the caller holds m_muxProcessBranding.
bool StampHeld(std::string& sPath, CApiError& error)
{
    std::string sDigest;
    if (!CBoxBranding::FileMD5(sPath, sDigest, error))
        return false;
    const std::string sStamped = sPath + "." + sDigest;
    if (!platformfs::FileMove(sStamped.c_str(), sPath.c_str(), error))
        return false;
    sPath = sStamped;
    return true;
}

// RemoveOtherBrandingFiles' body; the caller holds m_muxProcessBranding.
void RemoveOthersHeld(const std::string& sFolder, std::string& sKeep)
{
    std::vector<std::string> names;
    CDirectoryReader().ReadAll(sFolder.c_str(), names);
    std::vector<std::string> others;
    bool bKeptFound = false;
    for (const std::string& sName : names) {
        if (!CBoxBranding::IsBrandingFileName(sName))
            continue;
        if (EqualsIgnoringCase(sFolder + sName, sKeep))
            bKeptFound = true;
        else
            others.push_back(sName);
    }
    size_t nFirst = 0;
    if (!bKeptFound && !others.empty()) {
        sKeep = sFolder + others.front();
        nFirst = 1;
    }
    for (size_t i = nFirst; i < others.size(); ++i) {
        CApiError ignored;
        platformfs::FileDelete((sFolder + others[i]).c_str(), ignored);
    }
}

}  // namespace boxbranding

bool IsPlainBrandingDirectory(const std::string& sName)
{
    if (sName.empty() || sName == "." || sName == "..")
        return false;
    return std::none_of(sName.begin(), sName.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; });
}

CBoxBranding::CBoxBranding(int64_t nAccountId, int64_t nClientId) : m_nAccountId(nAccountId), m_nClientId(nClientId)
{
}

bool CBoxBranding::IsBrandingFileName(const std::string& sName)
{
    using namespace boxbranding;
    if (IsPlainName(sName))
        return true;
    if (sName.size() < kPlainNameLength + 1 ||
        !EqualsIgnoringCase(sName.substr(0, kPlainNameLength + 1), std::string(kPlainName) + "."))
        return false;
    // The digest: everything after the name's last dot.
    const std::string sDigest = sName.substr(sName.rfind('.') + 1);
    return sDigest.size() == kDigestLength &&
           std::all_of(sDigest.begin(), sDigest.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool CBoxBranding::FileMD5(const std::string& sPath, std::string& sDigest, CApiError& error)
{
    sDigest.clear();
    FILE* pFile = std::fopen(sPath.c_str(), "rb");
    if (pFile == nullptr) {
        boxbranding::SetFileError(error, sPath);
        return false;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> closer(pFile, &std::fclose);
    Md5Context context;
    Md5ContextStart(context);
    unsigned char block[boxbranding::kDigestBlock];
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof(block), pFile);
        if (n > 0)
            Md5ContextAdd(context, block, static_cast<uint32_t>(n));
        if (n < sizeof(block)) {
            if (std::ferror(pFile) != 0) {
                boxbranding::SetFileError(error, sPath);
                return false;
            }
            break;
        }
    }
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char b : digest) {
        sDigest += kHex[b >> 4];
        sDigest += kHex[b & 0x0F];
    }
    return true;
}

bool CBoxBranding::StampWithMD5(std::string& sPath, CApiError& error)
{
    const std::lock_guard<std::mutex> lock(m_muxProcessBranding);
    return boxbranding::StampHeld(sPath, error);
}

bool CBoxBranding::RemoveOtherBrandingFiles(const std::string& sFolder, std::string& sKeep)
{
    const std::lock_guard<std::mutex> lock(m_muxProcessBranding);
    boxbranding::RemoveOthersHeld(sFolder, sKeep);
    return true;
}

bool CBoxBranding::FindBrandingFile(std::string sFolder, std::string& sPath, CApiError& error)
{
    using namespace boxbranding;
    sPath.clear();
    if (sFolder.empty() || sFolder.back() != '/')
        sFolder += '/';
    // The scan, the stamp and the clean-up as one step: two clients asking
    // at once never both stamp one upload, nor delete what the other chose.
    const std::lock_guard<std::mutex> lock(m_muxProcessBranding);
    std::vector<std::string> names;
    CDirectoryReader().ReadAll(sFolder.c_str(), names);
    std::vector<std::string> packages;
    for (const std::string& sName : names) {
        if (IsPlainName(sName))
            packages.insert(packages.begin(), sName);
        else if (IsBrandingFileName(sName))
            packages.push_back(sName);
    }
    if (packages.empty())
        return true;
    std::string sFound = sFolder + packages.front();
    if (IsPlainName(packages.front()) && !StampHeld(sFound, error))
        return false;
    if (packages.size() > 1)
        RemoveOthersHeld(sFolder, sFound);
    sPath = sFound;
    return true;
}

bool CBoxBranding::LocateBrandingFile(CApiError& error)
{
    m_sPackagePath.clear();
    m_sDigest.clear();
    std::string sDirName;
    if (!boxbranding::ReadBrandingDirectory(m_nAccountId, sDirName, error))
        return false;
    if (!sDirName.empty() && !IsPlainBrandingDirectory(sDirName)) {
        const std::string sText = "Branding directory of the account is not a plain directory name; "
                                  "the default one is used: '" + sDirName + "'";
        AddEventLog(1, 1, 0, sText.c_str(), "", m_nAccountId, "UserBranding");
        sDirName.clear();
    }
    if (sDirName.empty())
        sDirName = "Default";
    std::string sUpgrade = Settings().GetUpgradeDir();
    if (!sUpgrade.empty() && sUpgrade.back() != '/')
        sUpgrade += '/';
    std::string sPath;
    if (!FindBrandingFile(sUpgrade + sDirName, sPath, error))
        return false;
    if (sPath.empty() && !FindBrandingFile(sUpgrade, sPath, error))
        return false;
    m_sPackagePath = sPath;
    const std::string sLeaf = boxbranding::LeafOf(sPath);
    const size_t nDot = sLeaf.rfind('.');
    if (nDot != std::string::npos)
        m_sDigest = sLeaf.substr(nDot + 1);
    return true;
}

bool CBoxBranding::NeedsTransfer(const std::string& sClientDigest, int64_t nOffset) const
{
    return !m_sPackagePath.empty() && (m_sDigest != sClientDigest || nOffset != 0);
}

bool CBoxBranding::ReadChunk(UserBranding_Response_Msg& response, int64_t nOffset, CApiError& error)
{
    const std::lock_guard<std::mutex> lock(m_muxProcessBranding);
    FILE* pFile = std::fopen(m_sPackagePath.c_str(), "rb");
    if (pFile == nullptr) {
        boxbranding::SetFileError(error, m_sPackagePath);
        return false;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> closer(pFile, &std::fclose);
    if (nOffset > 0 && fseeko(pFile, static_cast<off_t>(nOffset), SEEK_SET) != 0) {
        boxbranding::SetFileError(error, m_sPackagePath);
        return false;
    }
    const size_t nFirstItem = response.m_Items.size();
    bool bMore = false;
    for (;;) {
        if (response.m_Items.size() - nFirstItem == static_cast<size_t>(kBrandingPiecesPerResponse)) {
            bMore = true;
            break;
        }
        char buffer[kMaxFileBlock];
        const size_t n = std::fread(buffer, 1, sizeof(buffer), pFile);
        if (n == 0 && std::ferror(pFile) != 0) {
            // A failed read is a failure, never the package's end.
            boxbranding::SetFileError(error, m_sPackagePath);
            return false;
        }
        if (n == 0)
            break;
        UserBrandingList& item = response.m_Items.emplace_back();
        item.m_nDataLength = static_cast<int32_t>(n);
        std::memcpy(item.m_Data, buffer, n);
    }
    response.m_Header.m_sDigest = m_sDigest;
    response.m_Header.m_nMoreData = bMore ? 1 : 0;
    return true;
}

namespace boxbranding {

// The object of the record's client with the package its lookup found.
CBoxBranding FromRecord(const BrandingPackageRecord& record)
{
    CBoxBranding branding(record.nAccountId, record.nClientId);
    branding.SetPackage(record.sPath, record.sName);
    return branding;
}

int64_t OffsetOf(double dOffset)
{
    if (!(dOffset > 0))
        return 0;
    return static_cast<int64_t>(std::min(dOffset, 9.0e18));
}

}  // namespace boxbranding

bool CBoxBrandingPackages::LocateBrandingPackage(BrandingPackageRecord& record, CApiError& error)
{
    CBoxBranding branding = boxbranding::FromRecord(record);
    const bool bDone = branding.LocateBrandingFile(error);
    record.sPath = branding.PackagePath();
    record.sName = branding.Digest();
    return bDone;
}

bool CBoxBrandingPackages::IsBrandingPackageNeeded(const BrandingPackageRecord& record,
                                                   const std::string& sClientName, double dOffset)
{
    return boxbranding::FromRecord(record).NeedsTransfer(sClientName, boxbranding::OffsetOf(dOffset));
}

bool CBoxBrandingPackages::ReadBrandingChunks(const BrandingPackageRecord& record,
                                              UserBranding_Response_Msg& response, double dOffset, CApiError& error)
{
    return boxbranding::FromRecord(record).ReadChunk(response, boxbranding::OffsetOf(dOffset), error);
}
