/*
 * Builds the server's version table from one constant array of rows. ServerVersionRows gives out a
 * view of that array and g_Version is constructed from the same view, so a changed row reaches
 * both. The version texts are the constants of versiontexts.h, except those of kBadUnixClient and
 * kNewCookieUnixClient, which are written into their rows and have to be edited here.
 */
#include "qvsystem/app/serverversion.h"

#include "qvsystem/versiontexts.h"

namespace {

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

} // namespace

// The span owns nothing; it stays valid for the whole run because the array has static storage.
std::span<const CQvVersion::Product> ServerVersionRows()
{
    return kServerVersionTable;
}

// The constexpr rows exist before any dynamic initialisation, so they are ready when this
// constructor reads them. The order relative to globals of other source files is not fixed, so no
// static initialiser elsewhere may rely on g_Version.
const CQvVersion g_Version(ServerVersionRows());
