#include "qvsystem/app/qvversion.h"

#include <cstdint>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/versiontexts.h"

namespace {

constexpr int32_t kVersionErrorType = 0x301;

// The server's rows, in the order the table has always been built.
constexpr CQvVersion::Product kServerVersionTable[] = {
    {qvproduct::kServer, "qvsys.exe", "Qv-System", verQV_SYSTEM_VERSION},
    {qvproduct::kSystemVersion, "Qv-System Version", "Qv-System Version", verQV_SYSTEM_SP_VERSION},
    {qvproduct::kClientWindows, "Min. qvclient.exe", "Min. Qv-Client (Windows)", verMIN_CLIENT_WIN},
    {qvproduct::kClientUnix, "Min. unixqvclient", "Min. Qv-Client (Linux/Mac)", verMIN_CLIENT_LIN},
    {qvproduct::kClientIos, "Min. iOS Qv-Client", "Min. Qv-Client (iOS)", verMIN_CLIENT_IOS},
    {qvproduct::kClientAndroid, "Min. Android Qv-Client", "Min. Qv-Client (Android)",
     verMIN_CLIENT_ANDROID},
    {qvproduct::kBadUnixClient, "Bad. unixqvclient", "Bad. Qv-Client (Linux/Mac)", "5.9.5.4"},
    {qvproduct::kNewCookieUnixClient, "New HW Cookie unixqvclient",
     "New HW Cookie Qv-Client (Linux/Mac)", "6.5.0.0"},
    {qvproduct::kOperator, "Min. qvoper.jar", "Min. Qv-Operator", verMIN_OPERATOR},
    {qvproduct::kWebApplication, "Min. pelo.war", "Min. Pelo", verMIN_PELO},
    {qvproduct::kSystemSla, "Min. qvssla.exe", "Min. Qv-System SLA", verMIN_SYSTEM_SLA},
    {qvproduct::kWebPortal, "Min. Qv-NOC", "Min. Qv-NOC", verMIN_WEB_PORTAL},
    {qvproduct::kArchiver, "Min. ombrixzek", "Min. Zek", verMIN_ZEK_SERVICE},
    {qvproduct::kServerGroup, "Min. Qv-System Group", "Min. Qv-System Group", verMIN_QVS_GROUP},
    {qvproduct::kBillingService, "Min. qvbilling", "Min. Qv-Billing", verMIN_BILLING_SERVICE},
    {qvproduct::kBillingConsole, "Min. Qv-Billing GUI", "Min. Qv-Billing GUI", verMIN_BILLING_GUI},
    {qvproduct::kAdditionalTool, "Additional Tool", "Additional Tool", verMIN_TOOL_VER},
    {qvproduct::kStandbyServer, "Min. Remote Qv-VUV", "Min. Remote Qv-VUV", verMIN_VUV_VER},
    {qvproduct::kNativeArchive, "Min. Native Archive", "Min. Native Archive",
     verMIN_NATIVE_ARCHIVE_VER},
    {qvproduct::kMinCompatibleClient, "Min. Compatible Qv-Client", "Min. Compatible Qv-Client",
     verMIN_COMPATIBLE_CLIENT},
    {qvproduct::kMaxCompatibleClient, "Max. Compatible Qv-Client", "Max. Compatible Qv-Client",
     verMAX_COMPATIBLE_CLIENT},
};

const std::string kVersionNoProduct = "Invalid Product";
const std::string kVersionNoRow = "0.0.0.0";

const char* VersionTextOrEmpty(const char* psz)
{
    return psz != nullptr ? psz : "";
}

} // namespace

const CQvVersion::Product kUserToolVersionTable[2] = {
    {1, "Qv-User Role Tool", "Qv-User Role Tool", "13.2.0.0"},
    {2, "Min. Qv-System", "Min. Qv-System", "13.2.0.0"},
};

const CQvVersion::Product kCommandServiceVersionTable[2] = {
    {1, "Command Service", "", "14.0.0.0"},
    {2, "ZIVU", "", "13.2.0.0"},
};

const CQvVersion g_Version;

CQvVersion::CQvVersion() : CQvVersion(std::span<const Product>(kServerVersionTable)) {}

CQvVersion::CQvVersion(std::span<const Product> rows)
{
    for (const Product& product : rows)
        m_Rows[product.nProduct] = Row{product.pszName, product.pszDescription, product.pszVersion};
}

const std::string& CQvVersion::GetProductName(int32_t nProduct) const
{
    const auto it = m_Rows.find(nProduct);
    return it != m_Rows.end() ? it->second.sName : kVersionNoProduct;
}

const std::string& CQvVersion::GetProductDescription(int32_t nProduct) const
{
    const auto it = m_Rows.find(nProduct);
    return it != m_Rows.end() ? it->second.sDescription : kVersionNoProduct;
}

const std::string& CQvVersion::GetMinVersion(int32_t nProduct) const
{
    const auto it = m_Rows.find(nProduct);
    return it != m_Rows.end() ? it->second.sVersion : kVersionNoRow;
}

int CQvVersion::CompareVersions(const char* pszA, const char* pszB)
{
    const QvVersionNumbers a = ParseVersionQuiet(pszA);
    const QvVersionNumbers b = ParseVersionQuiet(pszB);
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool CQvVersion::CheckCompatibility(int32_t nProduct, const char* pszPeerVersion,
                                    const char* pszRequiredServerVersion, CApiError& error) const
{
    const std::string& sOwn = GetMinVersion(qvproduct::kServer);
    QvVersionNumbers own{};
    QvVersionNumbers required{};
    if (!::ParseVersion(sOwn.c_str(), own, error) ||
        !::ParseVersion(pszRequiredServerVersion, required, error))
        return false;
    if (own < required) {
        SetKeyError(error, kVersionErrorType, "QVERR_SERVER_VER_LOW_ERROR", GetProductName(nProduct),
                    VersionTextOrEmpty(pszRequiredServerVersion), sOwn);
        return false;
    }

    const std::string& sRow = GetMinVersion(nProduct);
    QvVersionNumbers row{};
    QvVersionNumbers peer{};
    if (!::ParseVersion(sRow.c_str(), row, error) || !::ParseVersion(pszPeerVersion, peer, error))
        return false;
    if (peer < row) {
        SetKeyError(error, kVersionErrorType, "QVERR_CLIENT_VER_LOW_ERROR", GetProductName(nProduct),
                    sRow, VersionTextOrEmpty(pszPeerVersion));
        return false;
    }
    return true;
}
