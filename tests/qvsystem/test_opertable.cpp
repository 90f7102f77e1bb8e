// The operator table against its rights table (qvsystem/operator/RIGHTS.md),
// the reviewed listing of the rows: every message's id, name and version,
// the role each operation needs and whose rule that is, the parts of each
// operation code, what passes before the login and the handler, and nothing
// in the table that the file lacks.  Around the rows: the login gate for
// what no row holds, and the dispatcher on the real table (no handler,
// another version, a right the caller lacks: each answered before any
// handler runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/recordcheck.h"
#include "qvsystem/operator/admin/operactivitytype.h"
#include "qvsystem/operator/archiving/operzekarchiverequests.h"
#include "qvsystem/operator/admin/operdisconnect.h"
#include "qvsystem/operator/admin/operroleassign.h"
#include "qvsystem/operator/admin/operusermsg.h"
#include "qvsystem/operator/upgrade/operupgrade.h"
#include "qvsystem/operator/admin/operlogcleanup.h"
#include "qvsystem/operator/admin/opersysadmin.h"
#include "qvsystem/operator/admin/operstopactivity.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/billing/opercdspecs.h"
#include "qvsystem/operator/billing/operbusinessparm.h"
#include "qvsystem/operator/branding/operbrandingdirs.h"
#include "qvsystem/operator/branding/opercustomerbrandingdir.h"
#include "qvsystem/operator/branding/operreportlogos.h"
#include "qvsystem/operator/schedules/operlockschedule.h"
#include "qvsystem/operator/stored/operdeltachains.h"
#include "qvsystem/operator/billing/operbillingaddr.h"
#include "qvsystem/operator/places/opercountry.h"
#include "qvsystem/operator/places/operprovinces.h"
#include "qvsystem/operator/billing/opercurrency.h"
#include "qvsystem/operator/billing/opersalegroup.h"
#include "qvsystem/operator/billing/opersales.h"
#include "qvsystem/operator/billing/opersalesrep.h"
#include "qvsystem/operator/billing/salegroupreport.h"
#include "qvsystem/operator/billing/opercreditreport.h"
#include "qvsystem/operator/billing/operinvoicelist.h"
#include "qvsystem/operator/billing/operinvoicereports.h"
#include "qvsystem/operator/clients/operbackuppolicy.h"
#include "qvsystem/operator/clients/operbox.h"
#include "qvsystem/operator/migration/opermigration.h"
#include "qvsystem/operator/clients/operboxsize.h"
#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/operator/clients/operclientbackupsets.h"
#include "qvsystem/operator/clients/operclientstatistics.h"
#include "qvsystem/operator/clients/operconfiguration.h"
#include "qvsystem/operator/clients/operdeletelock.h"
#include "qvsystem/operator/clients/operenckeyconfig.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/clients/operrollingupgrade.h"
#include "qvsystem/operator/billing/operbandwidth.h"
#include "qvsystem/operator/billing/operbillingplan.h"
#include "qvsystem/operator/billing/operbillingscale.h"
#include "qvsystem/operator/billing/operzekbillingscale.h"
#include "qvsystem/operator/archiving/operzekregister.h"
#include "qvsystem/operator/archiving/operzekreport.h"
#include "qvsystem/operator/archiving/opernativearchive.h"
#include "qvsystem/operator/archiving/operzekstatus.h"
#include "qvsystem/operator/customers/opercustomer.h"
#include "qvsystem/operator/filerestore/operkeycheck.h"
#include "qvsystem/operator/filerestore/operrestorefile.h"
#include "qvsystem/operator/filerestore/operrestorereason.h"
#include "qvsystem/operator/upgrade/operhotfixdir.h"
#include "qvsystem/operator/customers/opercustomerbackupstatus.h"
#include "qvsystem/operator/locations/operlocation.h"
#include "qvsystem/operator/monitoring/operboxgeoloc.h"
#include "qvsystem/operator/monitoring/operboxorders.h"
#include "qvsystem/operator/monitoring/opernocdetails.h"
#include "qvsystem/operator/locations/operlocationbilling.h"
#include "qvsystem/operator/healing/operselfhealingconfig.h"
#include "qvsystem/operator/healing/operselfhealingmonitor.h"
#include "qvsystem/operator/schedules/operschedule.h"
#include "qvsystem/operator/schedules/operschedulevalidation.h"
#include "qvsystem/operator/schedules/operspeedcontrol.h"
#include "qvsystem/operator/keys/operkeyconversion.h"
#include "qvsystem/operator/logs/operconnectionlog.h"
#include "qvsystem/operator/monitoring/opermonitorsettings.h"
#include "qvsystem/operator/monitoring/opertelemetry.h"
#include "qvsystem/operator/logs/operdeletelogs.h"
#include "qvsystem/operator/logs/opereventlist.h"
#include "qvsystem/operator/logs/operrestorelog.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/logs/operaudittrail.h"
#include "qvsystem/operator/renumbering/opergrpclient.h"
#include "qvsystem/operator/renumbering/opergrpcustomer.h"
#include "qvsystem/operator/server/opersysinfo.h"
#include "qvsystem/operator/renumbering/operrenumberhistory.h"
#include "sysrecords/ldapsettings.h"
#include "qvsystem/operator/status/operclusterstatus.h"
#include "qvsystem/operator/group/opergroupadmin.h"
#include "qvsystem/operator/group/opergroupbandwidth.h"
#include "qvsystem/operator/group/opergroupregister.h"
#include "qvsystem/operator/group/opervmrgroup.h"
#include "qvsystem/operator/vuvregistry/operesxhost.h"
#include "qvsystem/operator/vuvregistry/opervuvserver.h"
#include "qvsystem/operator/media/operinitimport.h"
#include "qvsystem/operator/login/operlogin.h"
#include "qvsystem/operator/stored/opermaintenance.h"
#include "qvsystem/operator/status/opermonitor.h"
#include "qvsystem/operator/storage/operbrowse.h"
#include "qvsystem/operator/media/operoperatorcd.h"
#include "qvsystem/operator/media/operrestorecd.h"
#include "qvsystem/operator/notify/operpagersettings.h"
#include "qvsystem/operator/notify/operprocesstime.h"
#include "qvsystem/operator/notify/opersnmpconfig.h"
#include "qvsystem/operator/notify/opersoapintegration.h"
#include "qvsystem/operator/server/operoslog.h"
#include "qvsystem/operator/server/operrestoremedia.h"
#include "qvsystem/operator/server/operserviceaddress.h"
#include "qvsystem/operator/server/operstatisticscan.h"
#include "qvsystem/operator/server/operstoredsize.h"
#include "qvsystem/operator/status/opercriticalstatus.h"
#include "qvsystem/operator/status/operclusterlog.h"
#include "qvsystem/operator/status/opersysstatus.h"
#include "qvsystem/operator/stored/operdeltablock.h"
#include "qvsystem/operator/stored/operfilelist.h"
#include "qvsystem/operator/stored/operfileoptimize.h"
#include "qvsystem/operator/stored/operlibs.h"
#include "qvsystem/operator/stored/opersetbrowse.h"
#include "qvsystem/operator/stored/operzekarchiving.h"
#include "qvsystem/operator/tree/opertree.h"
#include "qvsystem/operator/vuvsets/opervuvconfigure.h"
#include "qvsystem/operator/vuvsets/opervuvrestore.h"
#include "qvsystem/operator/vuvregistry/opervuvhypervinfo.h"
#include "qvsystem/operator/vuvregistry/operesxinfo.h"
#include "qvsystem/operator/reports/operbackupsetavgsize.h"
#include "qvsystem/operator/reports/operlocalcapacity.h"
#include "qvsystem/operator/reports/operreportview.h"
#include "qvsystem/operator/reports/operreportbakrst.h"
#include "qvsystem/operator/reports/operreportrestore.h"
#include "qvsystem/operator/reports/operreportselection.h"
#include "qvsystem/operator/reports/operreportusage.h"
#include "qvsystem/operator/reports/operreportvuv.h"
#include "qvsystem/operator/reports/operscheduledreport.h"
#include "qvsystem/operator/reports/opersizebreakdown.h"
#include "qvsystem/operator/storage/operextstorageloc.h"
#include "qvsystem/operator/storage/operextstoragegroup.h"
#include "qvsystem/operator/storage/operstoragewatch.h"
#include "qvsystem/operator/storage/operretiremanager.h"
#include "qvsystem/operator/storage/operspaceinfo.h"
#include "qvsystem/operator/storage/operstoragehistory.h"
#include "qvsystem/operator/storage/operstoragepathconvert.h"
#include "qvsystem/operator/status/operactivitymonitor.h"
#include "qvsystem/operator/storage/operstoragearrays.h"
#include "qvsystem/operator/clients/operclientnodes.h"
#include "qvsystem/operator/storage/operstoragescan.h"
#include "qvsystem/operator/sla/opercreditscale.h"
#include "qvsystem/operator/sla/operslaevents.h"
#include "qvsystem/operator/sla/opersystemcalendar.h"
#include "operatorrows.h"

namespace opertable {

// Every operation code a message may have, and one on each side.
constexpr int kLowestCode = -1;
// FromTable probes the codes from kLowestCode to kHighestCode, both ends included, so fourteen in
// all. A row that gained an operation 13 would not have it probed, and the comparison with the
// file would miss it, so this bound has to grow with the highest code in use.
constexpr int kHighestCode = 12;

// The handlers the rights table names.
const std::map<std::string, ApiHandlerFunc>& Handlers()
{
    // The map is built once, on the first call, and shared by later ones. Its keys are the exact
    // spellings of the Handler column. FromTable searches it by function pointer, so a handler
    // used by the table but absent here makes its row differ from the file, while an entry that no
    // row uses goes unnoticed.
    static const std::map<std::string, ApiHandlerFunc> s_Handlers = {
        {"Api_Server_Manager::OnKeepAlive", &Api_Server_Manager::OnKeepAlive},
        {"Api_Server_Manager::OnMessageStatus", &Api_Server_Manager::OnMessageStatus},
        {"OperOnSysStatus", &OperOnSysStatus},
        {"OperOnRestoreMedia", &OperOnRestoreMedia},
        {"OperOnStoredSize", &OperOnStoredSize},
        {"OperOnProcessTime", &OperOnProcessTime},
        {"OperOnPagerSettings", &OperOnPagerSettings},
        {"OperOnSNMPConfig", &OperOnSNMPConfig},
        {"OperOnBackupPolicy", &OperOnBackupPolicy},
        {"OperOnRollingUpgrade", &OperOnRollingUpgrade},
        {"OperOnVMRGroup", &OperOnVMRGroup},
        {"OperOnVUVServer", &OperOnVUVServer},
        {"OperOnVDRESX", &OperOnVDRESX},
        {"OperOnServiceAddress", &OperOnServiceAddress},
        {"OperOnStoragePathConvert", &OperOnStoragePathConvert},
        {"OperOnBoxSize", &OperOnBoxSize},
        {"OperOnGetQvBox", &OperOnGetQvBox},
        {"OperOnGlobalListCustomer", &OperOnGlobalListCustomer},
        {"OperOnExportBoxInfo", &OperOnExportBoxInfo},
        {"OperOnClientInfo", &OperOnClientInfo},
        {"OperOnBoxExtraInfo", &OperOnBoxExtraInfo},
        {"OperOnBoxGeoLocInfo", &OperOnBoxGeoLocInfo},
        {"OperOnBoxRemoteWipe", &OperOnBoxRemoteWipe},
        {"OperOnBoxDeviceLock", &OperOnBoxDeviceLock},
        {"OperOnNOCCustomerDetails", &OperOnNOCCustomerDetails},
        {"OperOnNOCClientDetails", &OperOnNOCClientDetails},
        {"OperOnClientBackupSets", &OperOnClientBackupSets},
        {"OperOnClientStatistics", &OperOnClientStatistics},
        {"OperOnRestoreLog", &OperOnRestoreLog},
        {"OperOnCustomerBackupStatus", &OperOnCustomerBackupStatus},
        {"OperOnSysMonitorLog", &OperOnSysMonitorLog},
        {"OperOnGrpRegister", &OperOnGrpRegister},
        {"OperOnGrpAdmin", &OperOnGrpAdmin},
        {"OperOnGrpReplicationStatus", &OperOnGrpReplicationStatus},
        {"OperOnGrpBandwidth", &OperOnGrpBandwidth},
        {"OperOnGrpCustomer", &OperOnGrpCustomer},
        {"OperOnGrpClient", &OperOnGrpClient},
        {"OperOnQvTree", &OperOnQvTree},
        {"OperOnSetBrowse", &OperOnSetBrowse},
        {"OperOnFileDeltaBlock", &OperOnFileDeltaBlock},
        {"OperOnFileListGuiOnly", &OperOnFileListGuiOnly},
        {"OperOnQvLibs", &OperOnQvLibs},
        {"OperOnSelfHealingMonitor", &OperOnSelfHealingMonitor},
        {"OperOnSchedule", &OperOnSchedule},
        {"OperOnSpeedControl", &OperOnSpeedControl},
        {"OperOnStartZekArchiving", &OperOnStartZekArchiving},
        {"OperOnZekRegistrationStatus", &OperOnZekRegistrationStatus},
        {"OperOnNativeArchiveConfig", &OperOnNativeArchiveConfig},
        {"OperOnZekReport", &OperOnZekReport},
        {"OperOnZekRegister", &OperOnZekRegister},
        {"OperOnSelfHealingConfig", &OperOnSelfHealingConfig},
        {"OperOnCriticalStatusErrors", &OperOnCriticalStatusErrors},
        {"OperOnCriticalStatusAdminProcess", &OperOnCriticalStatusAdminProcess},
        {"OperOnSpaceInfo", &OperOnSpaceInfo},
        {"OperOnStorageHistory", &OperOnStorageHistory},
        {"OperOnStorageHistorySettings", &OperOnStorageHistorySettings},
        {"OperOnRestoreCD", &OperOnRestoreCD},
        {"OperOnOperatorCD", &OperOnOperatorCD},
        {"OperOnQvSGetDirs", &OperOnQvSGetDirs},
        {"OperOnStartInitImport", &OperOnStartInitImport},
        {"OperOnMigrationExport", &OperOnMigrationExport},
        {"OperOnMigrationImport", &OperOnMigrationImport},
        {"OperOnSysValidation", &OperOnSysValidation},
        {"OperOnSysCompression", &OperOnSysCompression},
        {"OperOnEmptyTrash", &OperOnEmptyTrash},
        {"OperOnRestoreFileRequest", &OperOnRestoreFileRequest},
        {"OperOnRestoreFileDownload", &OperOnRestoreFileDownload},
        {"OperOnParseStreamInfo", &OperOnParseStreamInfo},
        {"OperOnRestoreReason", &OperOnRestoreReason},
        {"OperOnEncryptionKeyCheck", &OperOnEncryptionKeyCheck},
        {"OperOnHotfixDir", &OperOnHotfixDir},
        {"OperOnVUVRestore", &OperOnVUVRestore},
        {"OperOnVUVConfigure", &OperOnVUVConfigure},
        {"OperOnVUVHyperVInfo", &OperOnVUVHyperVInfo},
        {"OperOnESXInfo", &OperOnESXInfo},
        {"OperOnClusterStatus", &OperOnClusterStatus},
        {"OperOnClusterLog", &OperOnClusterLog},
        {"OperOnStatisticScan", &OperOnStatisticScan},
        {"OperOnCurrency", &OperOnCurrency},
        {"OperOnAuditTrail", &OperOnAuditTrail},
        {"OperOnConnectionLog", &OperOnConnectionLog},
        {"OperOnTelemetryServerSettings", &OperOnTelemetryServerSettings},
        {"OperOnTelemetryKeys", &OperOnTelemetryKeys},
        {"OperOnLicGUILogin", &OperOnLicGUILogin},
        {"OperOnReportUsage", &OperOnReportUsage},
        {"OperOnClientMonitorSettings", &OperOnClientMonitorSettings},
        {"OperOnClientHwCookie", &OperOnClientHwCookie},
        {"OperOnEncryptionKeyConversion", &OperOnEncryptionKeyConversion},
        {"OperOnOSLog", &OperOnOSLog},
        {"OperOnDeleteLogs", &OperOnDeleteLogs},
        {"OperOnEventList", &OperOnEventList},
        {"OperOnActivityType", &OperOnActivityType},
        {"OperOnScheduledReport", &OperOnScheduledReport},
        {"OperOnScheduledReportSelection", &OperOnScheduledReportSelection},
        {"OperOnScheduleValidation", &OperOnScheduleValidation},
        {"OperOnScheduleClient", &OperOnScheduleClient},
        {"OperOnScheduleSet", &OperOnScheduleSet},
        {"OperOnReportLocalCapacity", &OperOnReportLocalCapacity},
        {"OperOnReportView", &OperOnReportView},
        {"OperOnReportViewColumn", &OperOnReportViewColumn},
        {"OperOnReportViewData", &OperOnReportViewData},
        {"OperOnBandwidth", &OperOnBandwidth},
        {"OperOnBandwidthSchedule", &OperOnBandwidthSchedule},
        {"OperOnBandwidthScheduleDetails", &OperOnBandwidthScheduleDetails},
        {"OperOnBillingOptions", &OperOnBillingOptions},
        {"OperOnBillingPlan", &OperOnBillingPlan},
        {"OperOnBillingScale", &OperOnBillingScale},
        {"OperOnZekBillingScale", &OperOnZekBillingScale},
        {"OperOnZekBillingOption", &OperOnZekBillingOption},
        {"OperOnZekArchiveRequests", &OperOnZekArchiveRequests},
        {"OperOnAdditionalChargesReport", &OperOnAdditionalChargesReport},
        {"OperOnVersion", &OperOnVersion},
        {"OperOnBox", &OperOnBox},
        {"OperOnBox_v2", &OperOnBox_v2},
        {"OperOnCustomer", &OperOnCustomer},
        {"OperOnLocation", &OperOnLocation},
        {"OperOnLocationBilling", &OperOnLocationBilling},
        {"OperOnConfiguration", &OperOnConfiguration},
        {"OperOnConfiguration_v2", &OperOnConfiguration_v2},
        {"OperOnConfiguration_v3", &OperOnConfiguration_v3},
        {"OperOnClientQuota", &OperOnClientQuota},
        {"OperOnChargeItem", &OperOnChargeItem},
        {"OperOnChargeDetails", &OperOnChargeDetails},
        {"OperOnCdSpecs", &OperOnCdSpecs},
        {"OperOnBusinessParm", &OperOnBusinessParm},
        {"OperOnBrandingDirs", &OperOnBrandingDirs},
        {"OperOnCustomerBrandingDir", &OperOnCustomerBrandingDir},
        {"OperOnBrandingItem", &OperOnBrandingItem},
        {"OperOnBrandingMeta", &OperOnBrandingMeta},
        {"OperOnLockSchedule", &OperOnLockSchedule},
        {"OperOnLockDetail", &OperOnLockDetail},
        {"OperOnLockPriority", &OperOnLockPriority},
        {"OperOnLockClient", &OperOnLockClient},
        {"OperOnDeltaChainConfig", &OperOnDeltaChainConfig},
        {"OperOnDeltaChainDetail", &OperOnDeltaChainDetail},
        {"OperOnDeltaChainAccount", &OperOnDeltaChainAccount},
        {"OperOnDeltaChainClient", &OperOnDeltaChainClient},
        {"OperOnDeltaChainInfo", &OperOnDeltaChainInfo},
        {"OperOnBillingAddr", &OperOnBillingAddr},
        {"OperOnCountry", &OperOnCountry},
        {"OperOnProvinces", &OperOnProvinces},
        {"OperOnGroupCommission", &OperOnGroupCommission},
        {"OperOnSLACreditScale", &OperOnSLACreditScale},
        {"OperOnSLAConfiguration", &OperOnSLAConfiguration},
        {"OperOnSLAEvent", &OperOnSLAEvent},
        {"OperOnSystemCalendar", &OperOnSystemCalendar},
        {"OperOnSaleGroup", &OperOnSaleGroup},
        {"OperOnSalesRep", &OperOnSalesRep},
        {"OperOnSalesGroupsReport", &OperOnSalesGroupsReport},
        {"OperOnGetSalesInfo", &OperOnGetSalesInfo},
        {"OperOnCustomerSalesGroup", &OperOnCustomerSalesGroup},
        {"OperOnCustomerQuota", &OperOnCustomerQuota},
        {"OperOnAboutInfo", &OperOnAboutInfo},
        {"OperOnAdvConfig", &OperOnAdvConfig},
        {"OperOnLocate", &OperOnLocate},
        {"OperOnLoginW", &OperOnLoginW},
        {"OperOnChangePsw", &OperOnChangePsw},
        {"OperOnSysAdmin", &OperOnSysAdmin},
        {"OperOnStopActivity", &OperOnStopActivity},
        {"OperOnDisconnect", &OperOnDisconnect},
        {"OperOnRoleAssign", &OperOnRoleAssign},
        {"OperOnSOAPIntegration", &OperOnSOAPIntegration},
        {"OperOnUserMsg", &OperOnUserMsg},
        {"OperOnUpgrade", &OperOnUpgrade},
        {"OperOnDeleteSystemLogs", &OperOnDeleteSystemLogs},
        {"OperOnDeleteLock", &OperOnDeleteLock},
        {"OperOnEncKeyConfig", &OperOnEncKeyConfig},
        {"OperOnExtStorageLoc", &OperOnExtStorageLoc},
        {"OperOnExtStorageGroup", &OperOnExtStorageGroup},
        {"OperOnExtFillLevels", &OperOnExtFillLevels},
        {"OperOnExtFSMonitor", &OperOnExtFSMonitor},
        {"OperOnExtStorageScan", &OperOnExtStorageScan},
        {"OperOnStorageFiler", &OperOnStorageFiler},
        {"OperOnStorageVolume", &OperOnStorageVolume},
        {"OperOnQvBoxCluster", &OperOnQvBoxCluster},
        {"OperOnBoxIPAddr", &OperOnBoxIPAddr},
        {"OperOnMonitor", &OperOnMonitor},
        {"OperOnSetInitCompleted", &OperOnSetInitCompleted},
        {"OperOnBoxHistoryList", &OperOnBoxHistoryList},
        {"OperOnBreakdownSize", &OperOnBreakdownSize},
        {"OperOnBackupSetAvgSize", &OperOnBackupSetAvgSize},
        {"OperOnReportVUV", &OperOnReportVUV},
        {"OperOnReportBakRst", &OperOnReportBakRst},
        {"OperOnReportRestore", &OperOnReportRestore},
        {"OperOnCustomerHistoryList", &OperOnCustomerHistoryList},
        {"OperOnLdapSettings", &OperOnLdapSettings},
        {"OperOnExtRetireManager", &OperOnExtRetireManager},
        {"OperOnFileOptimize", &OperOnFileOptimize},
        {"OperOnInvoiceManage", &OperOnInvoiceManage},
        {"OperOnGetName", &OperOnGetName},
        {"OperOnNotifyAdmin", &OperOnNotifyAdmin},
        {"OperOnMapiUtility", &OperOnMapiUtility},
        {"OperOnReportInvoice", &OperOnReportInvoice},
        {"OperOnReportBillingPlan", &OperOnReportBillingPlan},
        {"OperOnReportCredit", &OperOnReportCredit},
    };
    return s_Handlers;
}

// The names of the rights in the rights table.
std::string RightName(int nRoles)
{
    // The switch matches the whole value and not single bits, so a combination of roles needs a
    // case of its own, as the data operator with the account manager has. The returned texts must
    // equal the words in the file's Roles column, because the rows are compared as strings.
    switch (nRoles) {
    // This dash stands for one operation. FromTable keeps it in a list only where another
    // operation of the same row states a right; otherwise the whole column shrinks to a single
    // dash.
    case kRightUnstated:
        return "-";
    case kRightAnyone:
        return "any";
    case COperatorServerManager::kRoleAdministrator:
        return "admin";
    case COperatorServerManager::kRoleDataOperator:
        return "DATA_OPERATOR";
    case COperatorServerManager::kRoleAccountManager:
        return "ACCOUNT_MANAGER";
    case COperatorServerManager::kRoleDataOperator | COperatorServerManager::kRoleAccountManager:
        return "DATA_OPERATOR or ACCOUNT_MANAGER";
    case COperatorServerManager::kRoleExportCri:
        return "EXPORT_CRI";
    case COperatorServerManager::kRoleViewLogs:
        return "VIEW_LOGS";
    // A value without a name still yields a text, the word "roles" and the number in decimal, so
    // the mismatch with the file shows which bits the row really holds.
    default:
        return "roles " + std::to_string(nRoles);
    }
}

// (code, value) in code order as the rights table writes them: a run of
// consecutive codes with one value as "a-b: v".
std::string FormatCodes(const std::vector<std::pair<int, std::string>>& codes)
{
    // For example (0,"2"), (1,"2"), (2,"2"), (4,"2"), (5,"6") becomes "0-2: 2; 4: 2; 5: 6": the
    // gap at 3 ends the first run and the new value at 5 ends the second. An empty list gives an
    // empty string.
    std::ostringstream out;
    // The header has no increment because each pass consumes a whole run, from i to j, and steps
    // past it at the bottom.
    for (size_t i = 0; i < codes.size();) {
        size_t j = i;
        // Codes are compared with their neighbour and values with the start of the run. The input
        // has to be in ascending order: a code that is repeated or out of order ends the run and
        // is written as an item of its own.
        while (j + 1 < codes.size() && codes[j + 1].first == codes[j].first + 1 &&
               codes[j + 1].second == codes[i].second)
            ++j;
        if (i != 0)
            out << "; ";
        out << codes[i].first;
        // A run of one code is written as the plain number; from two codes on it gets the dash, as
        // in "0-1".
        if (j != i)
            out << "-" << codes[j].first;
        out << ": " << codes[i].second;
        // j is never below i, so this moves forward by at least one and the loop ends.
        i = j + 1;
    }
    return out.str();
}

// The messages whose rights the operator protocol itself fixes, besides the
// rows open before the login (which every connection reaches): the role
// assignments, whose changes only the administrator may make.  Every other
// row's rights are this server's own rule.
const std::set<std::string>& RightsTheProtocolFixes()
{
    // The names are matched against the Message column. A row named here gets the rule "fixed" in
    // FromTable even when none of its operations is open before the login, provided it has a
    // handler.
    static const std::set<std::string> s_Names = {"RoleAssign"};
    return s_Names;
}

// One message as the rights table has it, its columns made canonical.
struct ListedRow {
    // Both sides of the comparison fill this struct, ReadListing from the file and FromTable from
    // the program's table, and they are compared through Line(). A field left out of Line() would
    // therefore not be checked.
    int nId = 0;
    std::string sName;
    int nVersion = 0;
    // Either a run list such as "0-2: admin; 3: any", or a single dash when no operation of the
    // row states a right.
    std::string sRights;
    // One of three words in a row from the table: "-" without a handler, "fixed" for a row open
    // before the login or named in RightsTheProtocolFixes, and "own" for the rest.
    std::string sRule;
    // Run list of the operation codes with the flags the classifier returns for a caller who is
    // logged in, as decimal numbers.
    std::string sParts;
    // The codes that pass before the login, separated by a comma and a space and not folded into
    // runs, or a dash when there are none.
    std::string sOpen;
    std::string sHandler;

    // The line as the file writes it.
    std::string Line() const
    {
        // The separator is the same " | " that SplitColumns cuts at, so a row read from the file
        // is put together again in the same shape. Comparing one string shows both full rows when
        // a single column differs.
        return "| " + std::to_string(nId) + " | " + sName + " | " + std::to_string(nVersion) + " | " + sRights +
               " | " + sRule + " | " + sParts + " | " + sOpen + " | " + sHandler + " |";
    }
};

// Cuts at each " | ", so "4 | Locate | 6" gives "4", "Locate" and "6". There is always at least
// one column, an empty one for an empty line. An empty cell in the middle is recognised only when
// it is written with both of its spaces.
std::vector<std::string> SplitColumns(const std::string& sLine)
{
    std::vector<std::string> columns;
    size_t nStart = 0;
    while (true) {
        const size_t nBar = sLine.find(" | ", nStart);
        // The last column has no bar after it, and npos as the length takes the rest of the line.
        columns.push_back(sLine.substr(nStart, nBar == std::string::npos ? std::string::npos : nBar - nStart));
        if (nBar == std::string::npos)
            return columns;
        // Skips the three characters of the separator: space, bar, space.
        nStart = nBar + 3;
    }
}

// The rights table's rows (the lines of the Markdown table under its
// heading line, up to the first line that is not a row), their code lists
// rewritten the one way FormatCodes writes them.
std::vector<ListedRow> ReadListing()
{
    // The line has to match in full, down to a trailing space. If the columns are renamed or
    // reordered in the file, no row is read, and the caller's check for an empty listing reports
    // it.
    const std::string kHeading = "| Id | Message | Version | Roles | Rule | Parts | Open | Handler |";
    const std::string sText =
        ReadFileText(std::string(buildpaths::SourceDir()) + "/qvsystem/operator/RIGHTS.md");
    std::vector<ListedRow> rows;
    std::istringstream in(sText);
    std::string sLine;
    bool bInTable = false;
    while (std::getline(in, sLine)) {
        if (!bInTable) {
            // The heading itself is consumed here too; reading of rows begins with the line after
            // it.
            bInTable = sLine == kHeading;
            continue;
        }
        // The ruler line under the heading has no space after its first bar, so the next check
        // would take it for the end of the table. It has to be skipped before that check.
        if (sLine.compare(0, 4, "|---") == 0)
            continue;
        // A blank line or a line of prose ends the table for good. Rows further down, in another
        // table of the file, are not read.
        if (sLine.compare(0, 2, "| ") != 0)
            break;
        // Five characters are the least a row can have, as in "| x |". In a line as short as "| |"
        // one space would serve both the opening and the closing mark, and the size() - 4 below
        // would wrap around.
        if (sLine.size() < 5 || sLine.compare(sLine.size() - 2, 2, " |") != 0) {
            // The failure is recorded and reading goes on, so one run reports each malformed row.
            // The dropped row is also missing from the listing, which the check in the other
            // direction then shows.
            ADD_FAILURE() << "a row that does not end in \" |\": " << sLine;
            continue;
        }
        // Takes off the "| " in front and the " |" behind, four characters together: "| 4 | Locate
        // |" has 14 characters and leaves the 10 of "4 | Locate".
        const std::vector<std::string> columns = SplitColumns(sLine.substr(2, sLine.size() - 4));
        // The indexes up to 7 below rely on this count. A cell that contains " | " itself is split
        // in two and ends up here as well.
        if (columns.size() != 8) {
            ADD_FAILURE() << "not eight columns: " << sLine;
            continue;
        }
        ListedRow row;
        // std::stoi throws when the cell does not begin with a number. Such a cell ends the
        // reading with an exception, unlike the malformed rows above, which are recorded and
        // skipped.
        row.nId = std::stoi(columns[0]);
        row.sName = columns[1];
        row.nVersion = std::stoi(columns[2]);
        // A lone dash means that the row states no right and is kept as it is. Anything else is
        // parsed and written again, so that the file may list "0: admin; 1: admin" and still equal
        // the "0-1: admin" that FromTable produces.
        row.sRights = columns[3] == "-" ? "-" : FormatCodes(ParseOperationCodes(columns[3]));
        row.sRule = columns[4];
        row.sParts = FormatCodes(ParseOperationCodes(columns[5]));
        // Open, Rule and Handler are taken over as plain text, so the file has to write them
        // exactly as FromTable does, including the comma and space between open codes.
        row.sOpen = columns[6];
        row.sHandler = columns[7];
        rows.push_back(row);
    }
    return rows;
}

// The table's row of (id, version) in the rights table's columns, read through
// the classifier, the handler and the rights as the dispatcher sees them.
ListedRow FromTable(CApiMessageTable& table, const ApiMessageEntry& entry)
{
    // Two callers ask the same classifier, one with a login and one without. The difference
    // between their answers is how the Open column is found, so no second list of open operations
    // has to be kept here.
    COperatorServerManager loggedIn(nullptr, table);
    // No role bits are set. The classifier is asked only for the parts, and the rights are read
    // from the entry itself further down.
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    ListedRow row;
    row.nId = entry.nMessageId;
    row.sName = recordcheck::MessageName(entry);
    row.nVersion = entry.nVersion;
    std::vector<std::pair<int, std::string>> parts;
    std::vector<std::pair<int, std::string>> open;
    std::vector<std::pair<int, std::string>> rights;
    bool bAnyRight = false;
    // Each code in the range is probed, rather than only the operations the entry declares. This
    // also shows that the codes next to the declared ones are turned down.
    for (int nCode = kLowestCode; nCode <= kHighestCode; ++nCode) {
        // The classifier answers -1 for an operation it does not know.
        const int nFlags = table.GetOperationFlags(&loggedIn, entry.nMessageId, entry.nVersion, nCode);
        // For a caller without a login, -2 means refused at the gate; any other answer means the
        // operation is open.
        const int nBefore = table.GetOperationFlags(&notLoggedIn, entry.nMessageId, entry.nVersion, nCode);
        // This stands before the check of nFlags, so a code that passes before the login but is
        // unknown after it would still appear in the Open column and fail the comparison.
        if (nBefore != -2) {
            open.push_back({nCode, ""});
            EXPECT_EQ(nBefore, nFlags) << row.sName << " " << nCode << ": another part before the login";
        }
        if (nFlags == -1)
            continue;
        // AboutInfo's operation 0, for instance, is classified as 8 and enters the list as "0: 8".
        parts.push_back({nCode, std::to_string(nFlags)});
        const int nRoles = entry.rights.Flags(nCode);
        // One stated right is enough to write the whole list out; the operations without one then
        // show as a dash inside it.
        bAnyRight = bAnyRight || nRoles != kRightUnstated;
        rights.push_back({nCode, RightName(nRoles)});
    }
    row.sParts = FormatCodes(parts);
    std::string sOpen;
    // The second half of each pair is unused here. Codes 0 and 1 would give "0, 1", where
    // FormatCodes would write a run.
    for (const auto& code : open)
        sOpen += (sOpen.empty() ? "" : ", ") + std::to_string(code.first);
    row.sOpen = sOpen.empty() ? "-" : sOpen;
    row.sHandler = "-";
    if (entry.pfnHandler != nullptr) {
        // This text stays when the search below finds nothing. It equals no handler name, so the
        // row's comparison fails and points to Handlers().
        row.sHandler = "(a handler the test does not know)";
        for (const auto& [sName, pfn] : Handlers())
            if (pfn == entry.pfnHandler)
                row.sHandler = sName;
    }
    // When each operation is unstated the list would be nothing but dashes, so it is shortened to
    // the one dash that ReadListing leaves unparsed.
    row.sRights = bAnyRight ? FormatCodes(rights) : "-";
    // The order of the cases counts. A row without a handler gets a dash even if it is open before
    // the login or has its rights fixed by the protocol; only then are those two tested, and
    // whatever remains is the server's own rule.
    if (entry.pfnHandler == nullptr)
        row.sRule = "-";
    else if (!open.empty() || RightsTheProtocolFixes().count(row.sName) != 0)
        row.sRule = "fixed";
    else
        row.sRule = "own";
    return row;
}

// The comparison runs both ways: first each row of the file is looked up in the table, then each
// entry of the table is looked up among the rows of the file.
TEST(OperatorTable, EqualsItsRightsTable)
{
    CApiMessageTable& table = OperatorMessages();
    const std::vector<ListedRow> listing = ReadListing();
    // With an empty listing the loop would check nothing, so the test stops here instead of going
    // on to report each entry of the table as unlisted.
    ASSERT_FALSE(listing.empty());
    std::set<std::pair<int, int>> listed;
    int nLastId = 0;
    for (const ListedRow& expected : listing) {
        SCOPED_TRACE(expected.Line());
        // The comparison is strict, so a repeated id fails as well, even with a different version.
        // Starting from 0 also makes the first id positive.
        EXPECT_GT(expected.nId, nLastId) << "the rights table runs by id, one line per message";
        nLastId = expected.nId;
        // The odd number after a message's id belongs to its response, as 5 does for Locate's 4.
        // An odd id in the file would collide with that numbering.
        EXPECT_EQ(expected.nId % 2, 0) << "a message id is even";
        listed.insert({expected.nId, expected.nVersion});
        const ApiMessageEntry* pEntry = table.Find(expected.nId, expected.nVersion);
        // Fatal, because the entry is dereferenced next. The first listed row without an entry
        // ends the test, and the check of the other direction is then not reached.
        ASSERT_NE(pEntry, nullptr) << "no row";
        // Compared as whole lines. The table's line is in the file's own format, so after an
        // intended change it can be copied into the file.
        EXPECT_EQ(FromTable(table, *pEntry).Line(), expected.Line());
        // Its one version only, and the response's id is no message.
        for (const int nVersion : {expected.nVersion - 1, expected.nVersion + 1})
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(g_OperatorCreator.Create(expected.nId, nVersion, 1)), nullptr);
        // For Locate, id 4 in version 6, this asks for id 5 in version 6.
        EXPECT_EQ(table.Find(expected.nId + 1, expected.nVersion), nullptr);
        // The listener's factory builds both of the message's objects.
        for (const int nDirection : {1, 2}) {
            // The caller owns what the factory creates, and the unique_ptr releases it on each
            // pass, including when the assertion below leaves the test.
            std::unique_ptr<Abstract_Api_Structure> pMessage(
                g_OperatorCreator.Create(expected.nId, expected.nVersion, nDirection));
            ASSERT_NE(pMessage, nullptr) << "direction " << nDirection;
            // Both objects carry the request's id. The response made with direction 2 does not
            // have the odd number.
            EXPECT_EQ(pMessage->m_nMessageId, expected.nId);
        }
    }
    // Nothing in the table that the file lacks: the table's line of each
    // such row, for the file.
    for (const ApiMessageEntry* pEntry : table.Entries())
        EXPECT_TRUE(listed.count({pEntry->nMessageId, pEntry->nVersion}) == 1)
            << "not in the rights table: " << FromTable(table, *pEntry).Line();
    // The set above cannot tell one entry from two with the same id and version. Since the file's
    // ids strictly increase, a table that held such a pair twice would be longer than the listing,
    // and it is caught here.
    EXPECT_EQ(table.Entries().size(), listing.size());
}

// Before the login the gate gives the same answer to a message that does not exist and to one that
// merely needs a login. Only a caller who is logged in learns which of the two it is.
TEST(OperatorTable, BeforeTheLoginWhatNoRowHoldsIsRefusedAndAfterItUnknown)
{
    CApiMessageTable& table = OperatorMessages();
    COperatorServerManager loggedIn(nullptr, table);
    loggedIn.SetLoginEx("operator", "", "127.0.0.1");
    COperatorServerManager notLoggedIn(nullptr, table);
    const struct {
        int nId;
        int nVersion;
        int nOperation;
        // The expected answer once logged in: -1 for an unknown operation, otherwise the
        // operation's parts. The answer before the login is -2 in each case and so has no field.
        int nAfterLogin;
    } kCases[] = {
        {99998, 1, 0, -1},  // no such message
        {5, 6, 0, -1},      // Locate's response id
        {4, 5, 0, -1},      // Locate in other versions
        {4, 7, 0, -1},
        {10, 2, 0, -1},  // KeepAlive's next version
        {10, 1, 1, -1},  // the open rows past operation 0
        {24, 2, 1, -1},
        {5562, 1, 2, -1},
        {632, 1, 0, 8},  // AboutInfo: after the login only
        {122, 60, 0, 6},  // Customer
        {122, 60, 12, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nId) + " version " + std::to_string(c.nVersion) + " operation " +
                     std::to_string(c.nOperation));
        // The listener's classifier, as every connection's transport asks it.
        Api_Operation_Manager& classifier = g_OperatorOperationManager;
        EXPECT_EQ(classifier.GetOperationFlags(&notLoggedIn, c.nId, c.nVersion, c.nOperation), -2);
        // A null manager has to be treated like a caller without a login; the classifier may be
        // asked without one and must not dereference it.
        EXPECT_EQ(classifier.GetOperationFlags(nullptr, c.nId, c.nVersion, c.nOperation), -2);
        // Customer shows both outcomes: operation 0 is known and gives 6, while operation 12 lies
        // past its codes and gives -1.
        EXPECT_EQ(classifier.GetOperationFlags(&loggedIn, c.nId, c.nVersion, c.nOperation), c.nAfterLogin);
    }
}

// A request of the row's message, dispatched by an administrator or by an
// operator with the role bits; the response's error and the result.
struct DispatchOutcome {
    // In the cases below, -1 goes with an operation unknown to the dispatcher, and 0 with a
    // request refused for lack of a right, where the refusal is carried by the error.
    int nResult = 0;
    // Held by value, because the response it is taken from is destroyed when DispatchOnTable
    // returns.
    CApiError error;
};

// Meant for requests that are answered before a handler runs. nVersion is separate from the
// entry's own version, so that a version the table does not hold can be sent as well.
DispatchOutcome DispatchOnTable(const ApiMessageEntry& entry, int nVersion, int nOperation, int32_t nRoles)
{
    // A new dispatcher for each call keeps the role bits of one case from reaching the next.
    COperatorServerManager dispatcher(nullptr, OperatorMessages());
    dispatcher.SetLoginEx("operator", "", "127.0.0.1");
    dispatcher.SetRoleBits(nRoles);
    // The objects come from the entry's own functions and not from g_OperatorCreator, which
    // returns null for a version that the table does not hold, and that is one of the cases to be
    // dispatched.
    std::unique_ptr<Abstract_Api_Structure> pRequest(entry.pfnRequest());
    std::unique_ptr<Abstract_Api_Structure> pResponse(entry.pfnResponse());
    // Both objects get the version under test, over the one they were made with, so request and
    // response agree when another version is tried.
    pRequest->m_nVersion = nVersion;
    pResponse->m_nVersion = nVersion;
    DispatchOutcome outcome;
    // The null first argument will do only because these calls are refused before a handler could
    // use it.
    outcome.nResult = dispatcher.Dispatch(nullptr, pRequest.get(), pResponse.get(), nOperation);
    outcome.error = pResponse->m_Error;
    return outcome;
}

TEST(OperatorTable, DispatchRefusesWithoutAHandlerInAnotherVersionAndWithoutTheRight)
{
    // No role at all, then one role at a time. The administrator is left out on purpose. The count
    // of refusals further down relies on each value after the 0 being a single bit.
    const std::vector<int32_t> kSingleRoles = {0,
                                               COperatorServerManager::kRoleDataOperator,
                                               COperatorServerManager::kRoleAccountManager,
                                               COperatorServerManager::kRoleExportCri,
                                               COperatorServerManager::kRoleViewLogs};
    // Sets several role bits at once. It is tried where only the administrator is admitted, to
    // show that other roles together do not add up to that right.
    const int32_t kAllButAdministrator = 0x37;
    size_t nRefusals = 0;
    for (const ApiMessageEntry* pEntry : OperatorMessages().Entries()) {
        const std::string sName = recordcheck::MessageName(*pEntry);
        SCOPED_TRACE(sName);
        // Another version never reaches a handler, whoever asks.
        DispatchOutcome outcome =
            DispatchOnTable(*pEntry, pEntry->nVersion + 1, 0, COperatorServerManager::kRoleAdministrator);
        EXPECT_EQ(outcome.nResult, -1);
        // The dispatcher's key for an unknown operation differs from QVERR_UNKNOWN_OPERATION,
        // which the test over loopback expects for an unlisted operation. The key thus tells the
        // two answers apart.
        EXPECT_TRUE(HasKey(outcome.error, "QVERR_OPERATION_UNKNOWN")) << outcome.error.m_nNumber;
        for (size_t i = 0; i < pEntry->operations.Count(); ++i) {
            const int nOperation = pEntry->operations[i].nOperation;
            SCOPED_TRACE(nOperation);
            // These rows have the right version and the administrator as caller, and are still
            // unknown to the dispatcher. Rights are not looked at, so the rest of the loop is
            // skipped.
            if (pEntry->pfnHandler == nullptr) {
                // NotifyMsg and TreeRefresh among them: known to the table
                // and classifier, unknown to the dispatcher.
                outcome = DispatchOnTable(*pEntry, pEntry->nVersion, nOperation,
                                          COperatorServerManager::kRoleAdministrator);
                EXPECT_EQ(outcome.nResult, -1);
                EXPECT_TRUE(HasKey(outcome.error, "QVERR_OPERATION_UNKNOWN")) << outcome.error.m_nNumber;
                continue;
            }
            // Each caller that the operation's right does not admit is
            // refused before the handler (which would need a database, a
            // cluster or an activity to run at all).
            const int32_t nNeeded = pEntry->rights.Flags(nOperation);
            // RolesAllow picks who should be refused, the counts below check that choice against
            // the entry's right, and Dispatch then has to refuse the same callers.
            std::vector<int32_t> refused;
            for (const int32_t nRoles : kSingleRoles)
                if (!COperatorServerManager::RolesAllow(*pEntry, nOperation, nRoles))
                    refused.push_back(nRoles);
            // An operation whose right is unstated is treated as the administrator's, so a right
            // forgotten in a row closes the operation instead of opening it. All five values are
            // expected to be refused, and the combined one is added as a sixth.
            if (nNeeded == kRightUnstated || nNeeded == COperatorServerManager::kRoleAdministrator) {
                EXPECT_EQ(refused.size(), kSingleRoles.size()) << "the administrator's alone";
                refused.push_back(kAllButAdministrator);
            } else if (nNeeded == kRightAnyone) {
                // Even a caller without roles is admitted. The list stays empty, so nothing is
                // dispatched and no handler is started.
                EXPECT_TRUE(refused.empty());
            } else {
                // The roles the right names are admitted, each other refused.
                EXPECT_EQ(refused.size(), kSingleRoles.size() - static_cast<size_t>(std::popcount(static_cast<uint32_t>(nNeeded))))
                    << "the right's roles admitted";
            }
            // Only refused callers are dispatched. An admitted one would go on into the handler,
            // which has nothing to work with here.
            for (const int32_t nRoles : refused) {
                outcome = DispatchOnTable(*pEntry, pEntry->nVersion, nOperation, nRoles);
                // A missing right is an answered request, not an unknown one, so the result is 0
                // and the refusal is found in the response's error.
                EXPECT_EQ(outcome.nResult, 0) << nRoles;
                EXPECT_TRUE(HasKey(outcome.error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                    << nRoles << ": " << outcome.error.m_nNumber << " " << outcome.error.m_sText;
                EXPECT_EQ(outcome.error.m_nType, 0x301);
                ++nRefusals;
            }
        }
    }
    // Guards against a run in which the loops pass without dispatching a single refusal, for
    // instance over an empty table.
    EXPECT_GT(nRefusals, 0u);
}

// Over loopback, the real table's gate and rights as a console meets them:
// before the login only the open rows' operation 0 gets past the transport
// (to the dispatcher: a login with an empty account is refused by the
// authentication, most others have no handler yet); after it
// an unlisted operation is unknown and a request the operator's roles do
// not admit is refused before its handler.  A KeepAlive after each answer
// shows the stream in step.
class OperatorTableConsole : public COperatorRowsTest {};

// Covers the way through a real connection: the transport's gate, then the dispatcher, then the
// handler. The earlier tests call the classifier and the dispatcher directly.
TEST_F(OperatorTableConsole, TheGateAndTheRightsOverLoopback)
{
    // The braces hold the name, id, version and the flags by operation code; the last value marks
    // a row open before the login. The rows are written out by hand, so what is sent does not
    // depend on the table being tested.
    const OperatorRow kKeepAlive{"KeepAlive", 10, 1, {0}, true};
    const OperatorRow kMessageStatus{"MessageStatus", 5562, 1, {5}, true};
    const OperatorRow kLocate{"Locate", 4, 6, {12}, true};
    const OperatorRow kLoginW{"LoginW", 24, 2, {13}, true};
    const OperatorRow kVersion{"Version", 324, 3, {8}, true};
    const OperatorRow kLicGUILogin{"LicGUILogin", 4964, 1, {5}, true};
    const OperatorRow kAboutInfo{"AboutInfo", 632, 1, {8}};
    // Seven flags stand for the operations 0 to 6, which makes 7 the first unknown one. That is
    // why the cases after the login ask for both 6 and 7.
    const OperatorRow kGrpRegister{"GrpRegister", 4406, 9, {3, 1, 3, 12, 1, 1, 15}};
    struct Case {
        const OperatorRow* pRow;
        int nOperation;
        const char* pszKey;  // null: answered without an error
    };
    // An error can be the proof of passing. LoginW and LicGUILogin answer with errors of their own
    // and not with QVERR_UNAUTHORIZED_REQUEST, so their operation 0 got through the gate.
    // AboutInfo and GrpRegister are turned away here and get other answers after the login.
    const Case kBefore[] = {
        {&kKeepAlive, 0, nullptr},
        {&kKeepAlive, 1, "QVERR_UNAUTHORIZED_REQUEST"},
        {&kMessageStatus, 0, nullptr},
        {&kMessageStatus, 1, "QVERR_UNAUTHORIZED_REQUEST"},
        {&kLocate, 0, nullptr},
        {&kLocate, 1, "QVERR_UNAUTHORIZED_REQUEST"},
        {&kLoginW, 0, "QVERR_SERVICE_CANNOT_AUTHENTICATE"},
        {&kVersion, 0, nullptr},
        {&kVersion, 2, "QVERR_UNAUTHORIZED_REQUEST"},
        {&kLicGUILogin, 0, "QVERR_FAILED_PARSE_VERSION"},
        {&kAboutInfo, 0, "QVERR_UNAUTHORIZED_REQUEST"},
        {&kGrpRegister, 3, "QVERR_UNAUTHORIZED_REQUEST"},
    };
    // Logged in without roles: the rights of rows with handlers refuse.
    const Case kAfter[] = {
        {&kKeepAlive, 0, nullptr},
        {&kKeepAlive, 1, "QVERR_UNKNOWN_OPERATION"},
        {&kLocate, 1, "QVERR_UNKNOWN_OPERATION"},
        {&kAboutInfo, 0, nullptr},
        {&kGrpRegister, 0, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&kGrpRegister, 6, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&kGrpRegister, 7, "QVERR_UNKNOWN_OPERATION"},
    };
    // Both consoles stay open till the end (the listener's newest
    // connection is the one logged in).
    std::vector<std::unique_ptr<CListenerTestClient>> consoles;
    // The order matters: the console with the login has to be the one opened last, since the
    // listener takes its newest connection as the one logged in.
    for (const bool bLoggedIn : {false, true}) {
        consoles.push_back(Console(bLoggedIn));
        // Points to the client itself and not into the vector, so it stays valid when the vector
        // grows; the vector keeps the ownership.
        CListenerTestClient* pConsole = consoles.back().get();
        // The two arrays have different lengths, 12 and 7, and so different types. Turning both
        // into spans gives the conditional expression one common type.
        for (const Case& c : bLoggedIn ? std::span<const Case>(kAfter) : std::span<const Case>(kBefore)) {
            SCOPED_TRACE(std::string(c.pRow->pszName) + " " + std::to_string(c.nOperation) +
                         (bLoggedIn ? " after the login" : " before the login"));
            // The flags of operation 0 are sent for each case, because the operation asked for may
            // have none: KeepAlive has a single flag, yet is called with operation 1.
            const CApiError error = Call(*pConsole, *c.pRow, c.nOperation, c.pRow->nVersion, c.pRow->flags[0]);
            if (c.pszKey == nullptr)
                EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
            else
                EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
            // If a refusal left part of the request unread, or sent more than one answer, the next
            // exchange would fail. KeepAlive suits both rounds because its operation 0 is open
            // before the login too.
            EXPECT_EQ(pConsole->KeepAlive().m_nNumber, 0) << "the stream is out of step";
        }
    }
}

}  // namespace opertable
