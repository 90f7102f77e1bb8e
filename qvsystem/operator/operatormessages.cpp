// The operator protocol's table and dispatcher.
#include "qvsystem/operator/operatormessages.h"

#include <exception>
#include <stdexcept>

#include "cluster/nodemessages.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/archivingadminmessages.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "ombrixapi/operator/brandingdirmessages.h"
#include "ombrixapi/operator/brandingmessages.h"
#include "ombrixapi/operator/clientinfomessages.h"
#include "ombrixapi/operator/clientlistmessages.h"
#include "ombrixapi/operator/clientmonitorcookiemessages.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/operator/clientsizemessages.h"
#include "ombrixapi/operator/clusterlogpasswordmessages.h"
#include "ombrixapi/operator/connectionlogmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/criticalstatusmessages.h"
#include "ombrixapi/operator/deltachainconfigmessages.h"
#include "ombrixapi/operator/deltachaindetailmessages.h"
#include "ombrixapi/operator/encryptionkeymessages.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"
#include "ombrixapi/operator/filerestoremessages.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "ombrixapi/operator/invoiceaddressmessages.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "ombrixapi/operator/licguiloginmessages.h"
#include "ombrixapi/operator/lockschedulemessages.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/operator/nativearchivemessages.h"
#include "ombrixapi/operator/nocdetailmessages.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"
#include "ombrixapi/operator/oslogmessages.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "ombrixapi/operator/renumberinghistorymessages.h"
#include "ombrixapi/operator/restorelogmessages.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "ombrixapi/operator/schedulemessages.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "ombrixapi/operator/selfhealingmessages.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/operator/sizebreakdownmessages.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/operator/streaminspectmessages.h"
#include "ombrixapi/operator/systemmaintenancemessages.h"
#include "ombrixapi/operator/telemetrymessages.h"
#include "ombrixapi/operator/upgrademessages.h"
#include "ombrixapi/operator/usagereportmessages.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/operator/vuvreportmessages.h"
#include "ombrixapi/operator/vuvservermessages.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "ombrixapi/operator/zekregistrationmessages.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "ombrixapi/records/ldapsettingsrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "ombrixapi/records/setbrowserecords.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/usermessagerecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "platform/threadstart.h"
#include "process/transportmessages.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/admin/operactivitytype.h"
#include "qvsystem/operator/filerestore/operkeycheck.h"
#include "qvsystem/operator/filerestore/operrestorefile.h"
#include "qvsystem/operator/filerestore/operrestorereason.h"
#include "qvsystem/operator/upgrade/operhotfixdir.h"
#include "qvsystem/operator/archiving/opernativearchive.h"
#include "qvsystem/operator/archiving/operzekregister.h"
#include "qvsystem/operator/archiving/operzekreport.h"
#include "qvsystem/operator/archiving/operzekstatus.h"
#include "qvsystem/operator/admin/operdisconnect.h"
#include "qvsystem/operator/admin/operroleassign.h"
#include "qvsystem/operator/admin/operusermsg.h"
#include "qvsystem/operator/admin/operlogcleanup.h"
#include "qvsystem/operator/admin/opersysadmin.h"
#include "qvsystem/operator/billing/opercreditreport.h"
#include "qvsystem/operator/billing/operinvoicelist.h"
#include "qvsystem/operator/billing/operinvoicereports.h"
#include "qvsystem/operator/admin/operstopactivity.h"
#include "qvsystem/operator/billing/operbandwidth.h"
#include "qvsystem/operator/billing/operbillingplan.h"
#include "qvsystem/operator/billing/operbillingscale.h"
#include "qvsystem/operator/archiving/operzekarchiverequests.h"
#include "qvsystem/operator/billing/operzekbillingscale.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/billing/opercdspecs.h"
#include "qvsystem/operator/billing/operbusinessparm.h"
#include "qvsystem/operator/branding/operbrandingdirs.h"
#include "qvsystem/operator/branding/opercustomerbrandingdir.h"
#include "qvsystem/operator/branding/operreportlogos.h"
#include "qvsystem/operator/billing/operbillingaddr.h"
#include "qvsystem/operator/places/opercountry.h"
#include "qvsystem/operator/places/operprovinces.h"
#include "qvsystem/operator/billing/opercurrency.h"
#include "qvsystem/operator/billing/opersalegroup.h"
#include "qvsystem/operator/billing/opersales.h"
#include "qvsystem/operator/billing/opersalesrep.h"
#include "qvsystem/operator/billing/salegroupreport.h"
#include "qvsystem/operator/clients/operbackuppolicy.h"
#include "qvsystem/operator/clients/operbox.h"
#include "qvsystem/operator/clients/operboxsize.h"
#include "qvsystem/operator/clients/operclientbackupsets.h"
#include "qvsystem/operator/clients/operclientnodes.h"
#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/operator/clients/operclientstatistics.h"
#include "qvsystem/operator/clients/operconfiguration.h"
#include "qvsystem/operator/clients/operdeletelock.h"
#include "qvsystem/operator/clients/operenckeyconfig.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/clients/operrollingupgrade.h"
#include "qvsystem/operator/customers/opercustomer.h"
#include "qvsystem/operator/customers/opercustomerbackupstatus.h"
#include "qvsystem/operator/group/opergroupadmin.h"
#include "qvsystem/operator/group/opergroupbandwidth.h"
#include "qvsystem/operator/group/opergroupregister.h"
#include "qvsystem/operator/group/opervmrgroup.h"
#include "qvsystem/operator/locations/operlocation.h"
#include "qvsystem/operator/monitoring/operboxgeoloc.h"
#include "qvsystem/operator/monitoring/operboxorders.h"
#include "qvsystem/operator/monitoring/opermonitorsettings.h"
#include "qvsystem/operator/monitoring/opernocdetails.h"
#include "qvsystem/operator/monitoring/opertelemetry.h"
#include "qvsystem/operator/locations/operlocationbilling.h"
#include "qvsystem/operator/healing/operselfhealingconfig.h"
#include "qvsystem/operator/healing/operselfhealingmonitor.h"
#include "qvsystem/operator/keys/operkeyconversion.h"
#include "qvsystem/operator/logs/operconnectionlog.h"
#include "qvsystem/operator/logs/operdeletelogs.h"
#include "qvsystem/operator/logs/opereventlist.h"
#include "qvsystem/operator/logs/operrestorelog.h"
#include "qvsystem/operator/logs/operaudittrail.h"
#include "qvsystem/operator/storage/operbrowse.h"
#include "qvsystem/operator/renumbering/operrenumberhistory.h"
#include "sysrecords/ldapsettings.h"
#include "qvsystem/operator/status/operclusterstatus.h"
#include "qvsystem/operator/media/operinitimport.h"
#include "qvsystem/operator/migration/opermigration.h"
#include "qvsystem/operator/login/operlogin.h"
#include "qvsystem/operator/stored/opermaintenance.h"
#include "qvsystem/operator/status/opermonitor.h"
#include "qvsystem/operator/media/operoperatorcd.h"
#include "qvsystem/operator/media/operrestorecd.h"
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
#include "qvsystem/operator/server/opersysinfo.h"
#include "qvsystem/operator/schedules/operlockschedule.h"
#include "qvsystem/operator/schedules/operschedule.h"
#include "qvsystem/operator/schedules/operschedulevalidation.h"
#include "qvsystem/operator/schedules/operspeedcontrol.h"
#include "qvsystem/operator/notify/operpagersettings.h"
#include "qvsystem/operator/notify/operprocesstime.h"
#include "qvsystem/operator/notify/opersnmpconfig.h"
#include "qvsystem/operator/notify/opersoapintegration.h"
#include "qvsystem/operator/server/operoslog.h"
#include "qvsystem/operator/server/operrestoremedia.h"
#include "qvsystem/operator/server/operserviceaddress.h"
#include "qvsystem/operator/server/operstatisticscan.h"
#include "qvsystem/operator/server/operstoredsize.h"
#include "qvsystem/operator/stored/operdeltachains.h"
#include "qvsystem/operator/stored/operdeltablock.h"
#include "qvsystem/operator/stored/operfilelist.h"
#include "qvsystem/operator/stored/operfileoptimize.h"
#include "qvsystem/operator/stored/operlibs.h"
#include "qvsystem/operator/stored/opersetbrowse.h"
#include "qvsystem/operator/stored/operzekarchiving.h"
#include "qvsystem/operator/status/opercriticalstatus.h"
#include "qvsystem/operator/status/operclusterlog.h"
#include "qvsystem/operator/status/opersysstatus.h"
#include "qvsystem/operator/tree/opertree.h"
#include "qvsystem/operator/vuvsets/opervuvconfigure.h"
#include "qvsystem/operator/vuvsets/opervuvrestore.h"
#include "qvsystem/operator/vuvregistry/opervuvhypervinfo.h"
#include "qvsystem/operator/vuvregistry/operesxinfo.h"
#include "qvsystem/operator/vuvregistry/operesxhost.h"
#include "qvsystem/operator/vuvregistry/opervuvserver.h"
#include "qvsystem/operator/storage/operextstorageloc.h"
#include "qvsystem/operator/storage/operextstoragegroup.h"
#include "qvsystem/operator/storage/operstoragewatch.h"
#include "qvsystem/operator/renumbering/opergrpclient.h"
#include "qvsystem/operator/renumbering/opergrpcustomer.h"
#include "qvsystem/operator/storage/operretiremanager.h"
#include "qvsystem/operator/storage/operspaceinfo.h"
#include "qvsystem/operator/storage/operstoragehistory.h"
#include "qvsystem/operator/storage/operstoragepathconvert.h"
#include "qvsystem/operator/status/operactivitymonitor.h"
#include "qvsystem/operator/storage/operstoragearrays.h"
#include "qvsystem/operator/storage/operstoragescan.h"
#include "qvsystem/operator/sla/opercreditscale.h"
#include "qvsystem/operator/sla/operslaevents.h"
#include "qvsystem/operator/sla/opersystemcalendar.h"
#include "qvsystem/operator/upgrade/operupgrade.h"

namespace {
// LoginW: the operator's login, the one request besides the transport's that
// a console may send before it has logged in.  UserMsg: the maintenance
// messages (0 post, 1 delete, 2 list, 3 the clients' listing, 4 notify;
// admin/operusermsg.h): the changes and the notice are the administrator's,
// the list and the refused 3 any operator's.
// Families shared with the client port, with the same parts per operation:
// Version (also before the login), ProcessTime, SystemCalendar,
// SLACreditScale (0 create from one item, 1 delete, 2 update, 3 list) and
// StoredSize.
constexpr int kOperHeaderAnswer = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
constexpr int kOperReqAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
// SLAEvent, CustomerQuota and ClientQuota, shared with the client protocol
// in the same parts: the quotas 0 update (request header and items, the
// answer's items), 1 list and 2 read one (request header, the answer's
// items); SLAEvent 1 lists the events of a window (the thresholds as request
// items), 0 and 2 as the client table gives them (refused by the handler).
constexpr ApiOperations kOperQuotaOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                                                {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                                                {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}};
constexpr ApiOperations kOperSLAEventOperations = {{0, API_FLAG_REQ_LIST},
                                                   {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                                                   {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}};
// RestoreReason, BoxGeoLocInfo, BoxRemoteWipe and BoxDeviceLock, shared with
// the client protocol in the same parts: RestoreReason 1 lists (request
// header; response header and items) and 3 counts (header for header), 0 is
// the client's report and 2 is refused on both ports; the box families 1 set
// a monitoring centre's orders (request header and items) and 2 read what
// changed since a time (request header; response header and items), 0 and
// the client's questions (BoxGeoLocInfo 4, the others 3) as the client table
// gives them, BoxGeoLocInfo 3 switches a centre's tracing off (request
// header).  RestoreReason lists and counts for any operator
// (filerestore/); the box families are the monitoring centres'
// (monitoring/), account managers' on this port.
constexpr ApiOperations kOperRestoreReasonOperations = {
    {0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}};
constexpr ApiOperations kOperGeoLocOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                                 {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                                 {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                                                 {3, API_FLAG_REQ_HEADER},
                                                 {4, API_FLAG_RESP_LIST}};
constexpr ApiOperations kOperBoxOrderOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                                   {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                                   {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                                                   {3, API_FLAG_RESP_LIST}};
// The core messages' operations and the parts each carries: bit 1 the
// request's header, 2 its items, 4 the answer's header, 8 its items.  The
// three tool-settings messages share theirs.  Customer's body is in
// customers/, the tool settings' in clients/, Bandwidth's, SaleGroup's and
// SalesRep's in billing/, Location's in locations/, Provinces' in places/;
// the others have none yet (the dispatcher answers
// "QVERR_OPERATION_UNKNOWN").
constexpr ApiOperations kOperCustomerOperations = {{0, 6}, {1, 1}, {2, 1}, {3, 2},  {4, 9},  {5, 9},
                                                   {6, 9}, {7, 9}, {8, 9}, {9, 5}, {10, 1}, {11, 1}};
constexpr ApiOperations kOperSaleGroupOperations = {{0, 6}, {1, 1}, {2, 2}, {3, 2}, {4, 9}, {5, 5}};
constexpr ApiOperations kOperSalesRepOperations = {{0, 6}, {1, 1}, {2, 2}, {3, 9}, {4, 9}};
constexpr ApiOperations kOperEventListOperations = {{0, 1}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 5}, {6, 5}};
constexpr ApiOperations kOperProvincesOperations = {{0, 2}, {1, 2}, {2, 2}, {3, 9}};
constexpr ApiOperations kOperLocationOperations = {{0, 7}, {1, 2}, {2, 3}, {3, 3},
                                                   {4, 9}, {5, 9}, {6, 9}, {7, 9}};
constexpr ApiOperations kOperGetNameOperations = {{0, 8}, {1, 8}};
constexpr ApiOperations kOperToolSettingsOperations = {{0, 3}, {1, 1}, {2, 2}, {3, 9}, {4, 8},
                                                       {5, 8}, {6, 8}, {7, 9}, {8, 8}};
constexpr ApiOperations kOperSNMPConfigOperations = {{0, 3}, {1, 12}};
constexpr ApiOperations kOperBandwidthOperations = {{0, 2}, {1, 8}, {2, 9}};
// The client messages: Box and Box_v2 (0 add from one item, 1 delete, 2
// update one item, 3 and 4 the status words, 5 the migration target, 6 and
// 7 list, 8 a setting, 9 and 10 the registration window; Box's update
// carries no header, Box_v2's carries the password in it) and ClientInfo
// (0 to 2 list attributes, clients/operclientlists.h).
constexpr ApiOperations kOperBoxOperations = {{0, 6}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 15},
                                              {6, 9}, {7, 9}, {8, 4}, {9, 1}, {10, 1}};
constexpr ApiOperations kOperBox_v2Operations = {{0, 6}, {1, 1}, {2, 3}, {3, 1}, {4, 1}, {5, 15},
                                                 {6, 9}, {7, 9}, {8, 4}, {9, 1}, {10, 1}};
// The roles of the operations, which the dispatcher checks before the
// handler: kAnyone for every operator (and, on the rows open before the
// login, every connection), a role's for its holders; the administrator
// passes all, and a row that states none needs the administrator.
constexpr int kDataOperatorRole = COperatorServerManager::kRoleDataOperator;
constexpr int kAdministratorRole = COperatorServerManager::kRoleAdministrator;
constexpr ApiRights kAnyone = {{kAnyOperation, kRightAnyone}};
constexpr ApiRights kAdministrator = {{kAnyOperation, COperatorServerManager::kRoleAdministrator}};
constexpr ApiRights kDataOperator = {{kAnyOperation, kDataOperatorRole}};
// The logs (the session history, the event logs): the log viewers'.
constexpr ApiRights kViewLogs = {{kAnyOperation, COperatorServerManager::kRoleViewLogs}};
// The scheduled reports: the changes are the data operators', the lists
// (ScheduledReport 3, ScheduledReportSelection 1) any operator's.
constexpr ApiRights kScheduledReportRights = {{3, kRightAnyone}, {kAnyOperation, kDataOperatorRole}};
constexpr ApiRights kReportSelectionRights = {{1, kRightAnyone}, {kAnyOperation, kDataOperatorRole}};
// A validation entry's sets: the changes (0 to 2) the data operators', the
// list (3) any operator's.
// The telemetry servers and keys: the changes (0, 1) the administrator's,
// the lists (2, keys empty) any operator's.
constexpr ApiRights kTelemetryRights = {{2, kRightAnyone}, {kAnyOperation, kAdministratorRole}};
constexpr ApiRights kScheduleValidationRights = {{3, kRightAnyone}, {kAnyOperation, kDataOperatorRole}};
// The tool settings: changes (0 a client, 2 the server settings) are the
// account managers', reads any operator's.
constexpr ApiRights kToolSettingsRights = {{0, COperatorServerManager::kRoleAccountManager},
                                           {2, COperatorServerManager::kRoleAccountManager},
                                           {kAnyOperation, kRightAnyone}};
// The storage quotas: updates (0) are the account managers', reads any
// operator's.
// A client's address ranges: the replace is the account managers'.
constexpr ApiRights kBoxAddressRights = {{0, COperatorServerManager::kRoleAccountManager},
                                         {kAnyOperation, kRightAnyone}};
constexpr ApiRights kQuotaRights = {{0, COperatorServerManager::kRoleAccountManager}, {kAnyOperation, kRightAnyone}};
// The client records: the lists (6, 7) and the setting (8) any operator's,
// every change the account managers'.
constexpr ApiRights kClientRecordRights = {{6, kRightAnyone},
                                           {7, kRightAnyone},
                                           {8, kRightAnyone},
                                           {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
// Customers: adding, deleting, the status and updates are the account
// managers', the history export the exporters', the lists and reads any
// operator's.
// The billing set-up (billing/): changes of scales, options and plans
// (operations 0 to 2) are the account managers', of bandwidth limits and
// schedules (operation 0) also the data operators'; lists and reads any
// operator's.
constexpr ApiRights kBillingSetupRights = {{0, COperatorServerManager::kRoleAccountManager},
                                           {1, COperatorServerManager::kRoleAccountManager},
                                           {2, COperatorServerManager::kRoleAccountManager},
                                           {kAnyOperation, kRightAnyone}};
constexpr ApiRights kBillingPlanRights = {{0, COperatorServerManager::kRoleAccountManager},
                                          {kAnyOperation, kRightAnyone}};
// ZekBillingOption: 0 replaces (account managers), 1 lists.
constexpr ApiRights kZekOptionRights = {{0, COperatorServerManager::kRoleAccountManager},
                                        {kAnyOperation, kRightAnyone}};
constexpr ApiRights kBandwidthRights = {
    {0, COperatorServerManager::kRoleAccountManager | COperatorServerManager::kRoleDataOperator},
    {kAnyOperation, kRightAnyone}};
// Schedules and their speed windows: changes (0 add, 1 delete, 2 modify)
// the data operators', the lists any operator's.
constexpr ApiRights kScheduleRights = {{0, kDataOperatorRole},
                                       {1, kDataOperatorRole},
                                       {2, kDataOperatorRole},
                                       {kAnyOperation, kRightAnyone}};
// Storage retirement: the queue any operator's, the number of retirements
// (a server-wide setting) the administrator's.
// The archiving server registrations: changes the administrator's, the
// list any operator's.
constexpr ApiRights kZekStatusRights = {{1, kRightAnyone}, {kAnyOperation, kAdministratorRole}};
constexpr ApiRights kRetireManagerRights = {{0, kRightAnyone}, {kAnyOperation, kAdministratorRole}};
// Location: the changes (0 to 3, the provider's company data too) are
// account managers', the lists and reads any operator's.
constexpr ApiRights kLocationRights = {{0, COperatorServerManager::kRoleAccountManager},
                                       {1, COperatorServerManager::kRoleAccountManager},
                                       {2, COperatorServerManager::kRoleAccountManager},
                                       {3, COperatorServerManager::kRoleAccountManager},
                                       {kAnyOperation, kRightAnyone}};
// The monitoring centres' tracing settings, wipe and lock orders: account
// managers' in every operation.
constexpr ApiRights kCentreRights = {{kAnyOperation, COperatorServerManager::kRoleAccountManager}};
constexpr ApiRights kCustomerRights = {{0, COperatorServerManager::kRoleAccountManager},
                                       {1, COperatorServerManager::kRoleAccountManager},
                                       {2, COperatorServerManager::kRoleAccountManager},
                                       {3, COperatorServerManager::kRoleAccountManager},
                                       {11, COperatorServerManager::kRoleExportCri},
                                       {kAnyOperation, kRightAnyone}};
// The billing catalogue (charge items, charges, media types): the lists (3)
// any operator's, every change the account managers'; CdSpecs' 4, which the
// handler refuses, any operator's.
constexpr ApiRights kBillingCatalogueRights = {{3, kRightAnyone},
                                               {4, kRightAnyone},
                                               {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
// The commission rates: the list (2) any operator's, the changes the
// account managers'.
// The SLA calendar: the import (1) the account managers', the list any
// operator's.
constexpr ApiRights kSLACalendarRights = {{1, COperatorServerManager::kRoleAccountManager},
                                          {kAnyOperation, kRightAnyone}};
constexpr ApiRights kCommissionRights = {{2, kRightAnyone},
                                         {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
// Countries and provinces (places/): the list (3) any operator's, the
// changes the account managers'.
constexpr ApiRights kPlacesRights = {{3, kRightAnyone}, {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
// The customers' branding folders: the list (1) any operator's, the set the
// account managers'.  The billing service's address: the read (1) any
// operator's, the set (it names the peer that may act as the billing
// service) the administrator's.
constexpr ApiRights kCustomerBrandingRights = {{1, kRightAnyone},
                                               {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
constexpr ApiRights kBillingAddrRights = {{1, kRightAnyone},
                                          {kAnyOperation, COperatorServerManager::kRoleAdministrator}};
// The sales groups and representatives: the lists (and SaleGroup's new web
// id, which stores nothing) any operator's, every change the account
// managers'.
constexpr ApiRights kSaleGroupRights = {{4, kRightAnyone},
                                        {5, kRightAnyone},
                                        {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
constexpr ApiRights kSalesRepRights = {{3, kRightAnyone},
                                       {4, kRightAnyone},
                                       {kAnyOperation, COperatorServerManager::kRoleAccountManager}};
constexpr ApiMessageEntry kOperatorRows[] = {
    // The transport's own requests, in the operator protocol's parts: open
    // before the login, operation 0 only; KeepAlive carries no body.
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive, kAnyone),
    QV_MESSAGE_ROW(MessageStatus, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kAny,
                   &Api_Server_Manager::OnMessageStatus, kAnyone),
    // The core messages; Locate (operation 0) is open before the login.
    QV_MESSAGE_ROW(Locate, {{0, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kAny, &OperOnLocate, kAnyone),
    QV_MESSAGE_ROW(Customer, kOperCustomerOperations, ApiAccess::kLoggedIn, &OperOnCustomer, kCustomerRights),
    QV_MESSAGE_ROW(SaleGroup, kOperSaleGroupOperations, ApiAccess::kLoggedIn, &OperOnSaleGroup, kSaleGroupRights),
    QV_MESSAGE_ROW(SalesRep, kOperSalesRepOperations, ApiAccess::kLoggedIn, &OperOnSalesRep, kSalesRepRights),
    QV_MESSAGE_ROW(EventList, kOperEventListOperations, ApiAccess::kLoggedIn, &OperOnEventList, kViewLogs),
    QV_MESSAGE_ROW(Provinces, kOperProvincesOperations, ApiAccess::kLoggedIn, &OperOnProvinces, kPlacesRights),
    QV_MESSAGE_ROW(Location, kOperLocationOperations, ApiAccess::kLoggedIn, &OperOnLocation, kLocationRights),
    QV_MESSAGE_ROW(GetName, kOperGetNameOperations, ApiAccess::kLoggedIn, &OperOnGetName, kAnyone),
    QV_MESSAGE_ROW(Configuration, kOperToolSettingsOperations, ApiAccess::kLoggedIn, &OperOnConfiguration,
                   kToolSettingsRights),
    QV_MESSAGE_ROW(SNMPConfig, kOperSNMPConfigOperations, ApiAccess::kLoggedIn, &OperOnSNMPConfig, kAdministrator),
    QV_MESSAGE_ROW(Bandwidth, kOperBandwidthOperations, ApiAccess::kLoggedIn, &OperOnBandwidth, kBandwidthRights),
    QV_MESSAGE_ROW(AboutInfo, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnAboutInfo, kAnyone),
    QV_MESSAGE_ROW(GetQvBox, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnGetQvBox,
                   kAnyone),
    QV_MESSAGE_ROW(Configuration_v2, kOperToolSettingsOperations, ApiAccess::kLoggedIn, &OperOnConfiguration_v2,
                   kToolSettingsRights),
    QV_MESSAGE_ROW(Configuration_v3, kOperToolSettingsOperations, ApiAccess::kLoggedIn, &OperOnConfiguration_v3,
                   kToolSettingsRights),
    QV_MESSAGE_ROW(LoginW, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kAny,
                   &OperOnLoginW, kAnyone),
    QV_MESSAGE_ROW(UserMsg,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_RESP_LIST},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &OperOnUserMsg,
                   {{0, kAdministratorRole},
                    {1, kAdministratorRole},
                    {2, kRightAnyone},
                    {3, kRightAnyone},
                    {4, kAdministratorRole}}),
    // The server's notices to logged-in consoles (no handler: a console
    // that sends one is answered "QVERR_OPERATION_UNKNOWN").
    QV_MESSAGE_ROW(TreeRefresh, {{0, kTreeRefreshFlags}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(NotifyMsg, {{0, kNotifyMsgFlags}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(SysMonitorLog, kOperMonitorOperations, ApiAccess::kLoggedIn, &OperOnSysMonitorLog, kAnyone),
    QV_MESSAGE_ROW(Version, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kAny, &OperOnVersion, kAnyone),
    // ProcessTime: deleting and marking are the data operators', the list
    // anyone's.
    QV_MESSAGE_ROW(ProcessTime,
                   {{0, kOperReqAll}, {1, API_FLAG_REQ_HEADER}, {2, kOperReqAll}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnProcessTime,
                   {{1, kDataOperatorRole}, {2, kDataOperatorRole}, {kAnyOperation, kRightAnyone}}),
    // SystemCalendar: the import (1) is the account managers', the list any
    // operator's; SLACreditScale as the billing set-up (changes 0 to 2 the
    // account managers', the list any operator's).
    QV_MESSAGE_ROW(SystemCalendar, {{0, kOperHeaderAnswer}, {1, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnSystemCalendar, kSLACalendarRights),
    QV_MESSAGE_ROW(SLACreditScale,
                   {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                    {1, API_FLAG_REQ_HEADER},
                    {2, API_FLAG_REQ_LIST},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnSLACreditScale, kBillingSetupRights),
    QV_MESSAGE_ROW(StoredSize, {{0, kOperHeaderAnswer | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnStoredSize, kAnyone),
    QV_MESSAGE_ROW(SLAEvent, kOperSLAEventOperations, ApiAccess::kLoggedIn, &OperOnSLAEvent, kAnyone),
    QV_MESSAGE_ROW(CustomerQuota, kOperQuotaOperations, ApiAccess::kLoggedIn, &OperOnCustomerQuota, kQuotaRights),
    QV_MESSAGE_ROW(ClientQuota, kOperQuotaOperations, ApiAccess::kLoggedIn, &OperOnClientQuota, kQuotaRights),
    QV_MESSAGE_ROW(RestoreReason, kOperRestoreReasonOperations, ApiAccess::kLoggedIn, &OperOnRestoreReason,
                   kAnyone),
    QV_MESSAGE_ROW(BoxGeoLocInfo, kOperGeoLocOperations, ApiAccess::kLoggedIn, &OperOnBoxGeoLocInfo,
                   kCentreRights),
    QV_MESSAGE_ROW(BoxRemoteWipe, kOperBoxOrderOperations, ApiAccess::kLoggedIn, &OperOnBoxRemoteWipe,
                   kCentreRights),
    QV_MESSAGE_ROW(BoxDeviceLock, kOperBoxOrderOperations, ApiAccess::kLoggedIn, &OperOnBoxDeviceLock,
                   kCentreRights),
    // SetBrowse: 1 browses a set's view (the answer's header holds the view
    // state, its items the nodes of the level), 0 releases the view; any
    // operator (stored/opersetbrowse.h).
    QV_MESSAGE_ROW(SetBrowse,
                   {{kSetBrowseOpRelease, API_FLAG_REQ_HEADER},
                    {kSetBrowseOpBrowse, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnSetBrowse, kAnyone),
    // The session history and the clients' sizes: ConnectionLog lists
    // sessions, load or storage samples and the clients' status (2 to 6:
    // request header, answer's items) and counts sessions (7: header for
    // header); 0, 1, 4 and 6 are refused by the handler (logs/).  The log
    // viewers'.
    QV_MESSAGE_ROW(ConnectionLog, {{0, 2}, {1, 2}, {2, 9}, {3, 9}, {4, 9}, {5, 9}, {6, 9}, {7, 5}},
                   ApiAccess::kLoggedIn, &OperOnConnectionLog, kViewLogs),
    // BoxSize and StorageHistory: request header, answer's items (the
    // history 0 a client, 1 a customer, 2 the system).
    // StorageHistorySettings: 0 adds and 1 changes the rows sent as items,
    // 2 lists every row, 3 the row of the header's ids
    // (storage/operstoragehistory.h).  BoxSize and StorageHistory are read
    // by every operator; the settings are changed by account managers and
    // read by every operator.
    QV_MESSAGE_ROW(BoxSize, {{0, 9}}, ApiAccess::kLoggedIn, &OperOnBoxSize, kAnyone),
    QV_MESSAGE_ROW(StorageHistory, {{0, 9}, {1, 9}, {2, 9}}, ApiAccess::kLoggedIn, &OperOnStorageHistory, kAnyone),
    QV_MESSAGE_ROW(StorageHistorySettings, {{0, 2}, {1, 2}, {2, 8}, {3, 9}}, ApiAccess::kLoggedIn,
                   &OperOnStorageHistorySettings,
                   {{0, COperatorServerManager::kRoleAccountManager},
                    {1, COperatorServerManager::kRoleAccountManager},
                    {kAnyOperation, kRightAnyone}}),
    // GrpRegister: the replication group made (0), a member removed (1), the
    // list stored here only (2) and listed (3), in the group protocol's parts
    // per operation.
    QV_MESSAGE_ROW(GrpRegister,
                   {{0, kOperReqAll},
                    {1, API_FLAG_REQ_HEADER},
                    {2, kOperReqAll},
                    {3, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_HEADER},
                    {5, API_FLAG_REQ_HEADER},
                    {6, kOperReqAll | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnGrpRegister,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kAdministratorRole}, {3, kRightAnyone},
                    {4, kAdministratorRole}, {5, kAdministratorRole}, {6, kAdministratorRole}}),
    // The requests the director hands to the node that holds the data
    // (cluster/noderoute.h), with the cluster protocol's parts per
    // operation.  Reading is for every operator (QvTree's kinds 8, 11 and
    // 12 the handler keeps for the administrator), media orders and their
    // starts are the data operators'.
    QV_MESSAGE_ROW(QvTree, nodeparts::kQvTree, ApiAccess::kLoggedIn, &OperOnQvTree, kAnyone),
    QV_MESSAGE_ROW(RestoreCD, nodeparts::kRestoreCD, ApiAccess::kLoggedIn, &OperOnRestoreCD,
                   {{0, kDataOperatorRole}, {1, kDataOperatorRole}, {2, kRightAnyone}, {3, kRightAnyone},
                    {4, kDataOperatorRole}, {5, kRightAnyone}}),
    QV_MESSAGE_ROW(QvSGetDirs, nodeparts::kQvSGetDirs, ApiAccess::kLoggedIn, &OperOnQvSGetDirs, kAdministrator),
    QV_MESSAGE_ROW(StartInitImport, nodeparts::kStartInitImport, ApiAccess::kLoggedIn,
                   &OperOnStartInitImport, kDataOperator),
    QV_MESSAGE_ROW(SysValidation, nodeparts::kSysValidation, ApiAccess::kLoggedIn, &OperOnSysValidation,
                   kDataOperator),
    QV_MESSAGE_ROW(SysCompression, nodeparts::kSysCompression, ApiAccess::kLoggedIn, &OperOnSysCompression,
                   kDataOperator),
    QV_MESSAGE_ROW(EmptyTrash, nodeparts::kEmptyTrash, ApiAccess::kLoggedIn, &OperOnEmptyTrash, kDataOperator),
    QV_MESSAGE_ROW(VUVRestore, nodeparts::kVUVRestore, ApiAccess::kLoggedIn, &OperOnVUVRestore,
                   {{0, kRightAnyone}, {1, kDataOperatorRole}}),
    // The cluster's view and administration, and one node's status rows
    // (status/operclusterstatus.h, status/opersysstatus.h): the cluster protocol's parts.
    // Listing is for every operator; adding, deleting and stopping nodes
    // for the administrator.
    QV_MESSAGE_ROW(ClusterStatus, kClusterStatusOperations, ApiAccess::kLoggedIn, &OperOnClusterStatus,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kRightAnyone}, {3, kRightAnyone},
                    {4, kRightAnyone}, {5, kAdministratorRole}}),
    QV_MESSAGE_ROW(SysStatus, kSysStatusOperations, ApiAccess::kLoggedIn, &OperOnSysStatus, kAnyone),
    // Facts about the running server (serverfactsmessages.h): ExtFSMonitor
    // 0 sets the watched file systems (request items), 1 lists them (the
    // answer's items); ActivityType and SpaceInfo header for header;
    // ServiceAddress the answer's items (server/operserviceaddress.h, every
    // operator's); ActivityType a running activity's type (admin/, every
    // operator's); SpaceInfo (storage/operspaceinfo.h, every operator's);
    // ExtFSMonitor's saving is the administrator's, its list every
    // operator's (storage/operstoragewatch.h).
    QV_MESSAGE_ROW(ExtFSMonitor, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnExtFSMonitor, {{0, kAdministratorRole}, {1, kRightAnyone}}),
    QV_MESSAGE_ROW(ActivityType, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnActivityType, kAnyone),
    QV_MESSAGE_ROW(ServiceAddress, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnServiceAddress,
                   kAnyone),
    QV_MESSAGE_ROW(SpaceInfo, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnSpaceInfo, kAnyone),
    // The client messages (the tree refresh has its own row above).
    QV_MESSAGE_ROW(Box, kOperBoxOperations, ApiAccess::kLoggedIn, &OperOnBox, kClientRecordRights),
    QV_MESSAGE_ROW(ClientInfo, {{0, 9}, {1, 9}, {2, 9}}, ApiAccess::kLoggedIn, &OperOnClientInfo, kAnyone),
    QV_MESSAGE_ROW(Box_v2, kOperBox_v2Operations, ApiAccess::kLoggedIn, &OperOnBox_v2, kClientRecordRights),
    // Storage locations: ExtStorageLoc adds (0) and modifies (1) the
    // locations sent as items, the administrator's, and lists them (2),
    // every operator's; 3 carries items too and is refused by the handler
    // (storage/operextstorageloc.h).  ExtFillLevels replaces the limits (0)
    // and lists them (1); StoragePathConvert answers one item per path sent
    // (storage/operstoragepathconvert.h, every operator's).  Empty headers:
    // only item lists travel.  ExtFillLevels (storage/operstoragewatch.h):
    // replacing is the administrator's, listing every operator's.
    QV_MESSAGE_ROW(ExtStorageLoc,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_RESP_LIST}, {3, API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &OperOnExtStorageLoc,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kRightAnyone}, {3, kRightAnyone}}),
    QV_MESSAGE_ROW(ExtFillLevels, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnExtFillLevels, {{0, kAdministratorRole}, {1, kRightAnyone}}),
    QV_MESSAGE_ROW(StoragePathConvert, {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnStoragePathConvert, kAnyone),
    // The client and customer lists (operation 0 only): BoxExtraInfo the
    // request's header for the answer's items, GlobalListCustomer the
    // answer's items alone (clients/operclientlists.h).
    QV_MESSAGE_ROW(BoxExtraInfo, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnBoxExtraInfo, kAnyone),
    QV_MESSAGE_ROW(GlobalListCustomer, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnGlobalListCustomer,
                   kAnyone),
    // The password change (its request's header alone; the passwords in it
    // are never logged) and the cluster event log, which lists (0: request
    // header, the answer's items) or counts (1: header for header)
    // (clusterlogpasswordmessages.h).  The server settings
    // (serversettingsmessages.h): SelfHealingConfig and AdvConfig set from
    // the request's items (0) and list (1); BrandingDirs lists (0);
    // NotifyAdmin sets the rows and the address (0) and lists them (2), and
    // 1 carries items to a handler that refuses it.  The cluster event log
    // is a log viewer's.  AdvConfig, BrandingDirs, NotifyAdmin (its save the
    // administrator's) and SelfHealingConfig (healing/operselfhealingconfig.h,
    // stored by the administrator, read by every operator) have handlers.
    QV_MESSAGE_ROW(ChangePsw, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn, &OperOnChangePsw, kAnyone),
    QV_MESSAGE_ROW(ClusterLog,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnClusterLog, kViewLogs),
    QV_MESSAGE_ROW(SelfHealingConfig, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnSelfHealingConfig, {{0, kAdministratorRole}, {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(AdvConfig, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnAdvConfig, kAdministrator),
    QV_MESSAGE_ROW(BrandingDirs, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnBrandingDirs, kAnyone),
    QV_MESSAGE_ROW(NotifyAdmin,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnNotifyAdmin, {{0, kAdministratorRole}, {kAnyOperation, kRightAnyone}}),
    // The server's upkeep and the stored-data views (selfhealingmessages.h,
    // librarylistmessages.h): SysAdmin 0 the state (the answer's header), 1
    // a command (header for header); FileListGuiOnly 0 the request's header
    // for the answer's header and items; QvLibs 0 a query (request header
    // and items, the answer's items), 1 a library file made invalid (request
    // header); SelfHealingMonitor 0 queue changes and 4 the start (request
    // header and items), 1 the queue (request header, the answer's header and
    // items), 2, 3 and 6 the history lists (request header, the answer's
    // items; 6 is refused by the handler), 5 the stop (request header).
    // SysAdmin's state is any operator's, its commands the administrator's;
    // QvLibs' reads are any operator's, its invalidation and clean-up (kind
    // 6, checked by the handler) a data operator's; FileListGuiOnly's views
    // any operator's, its generation check (kind 3, checked by the handler)
    // a data operator's; SelfHealingMonitor's lists are any operator's, its
    // queue changes, start and stop (0, 4, 5) a data operator's; the others
    // have no handlers yet.
    QV_MESSAGE_ROW(SysAdmin, {{0, API_FLAG_RESP_HEADER}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnSysAdmin, {{0, kRightAnyone}, {1, kAdministratorRole}}),
    QV_MESSAGE_ROW(FileListGuiOnly, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnFileListGuiOnly, {{0, kRightAnyone}}),
    QV_MESSAGE_ROW(QvLibs, {{0, kOperReqAll | API_FLAG_RESP_LIST}, {1, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnQvLibs, {{0, kRightAnyone}, {1, kDataOperatorRole}}),
    QV_MESSAGE_ROW(SelfHealingMonitor,
                   {{0, kOperReqAll},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {2, kOperHeaderAnswer},
                    {3, kOperHeaderAnswer},
                    {4, kOperReqAll},
                    {5, API_FLAG_REQ_HEADER},
                    {6, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnSelfHealingMonitor,
                   {{0, kDataOperatorRole},
                    {4, kDataOperatorRole},
                    {5, kDataOperatorRole},
                    {kAnyOperation, kRightAnyone}}),
    // System maintenance (systemmaintenancemessages.h): Disconnect and
    // DeleteSystemLogs send items only; PagerSettings 0 stores the first
    // item, 1 sends its header for nothing, 2 lists the settings, 3 sends a
    // test e-mail (header and items); CStatisticScan 0 reads the scan (the
    // answer's header and items), 1 starts it with the request's items, 2
    // stops it (no body).  Disconnect and DeleteSystemLogs are the
    // administrator's (admin/operdisconnect.h, admin/operlogcleanup.h);
    // CStatisticScan's read any operator's, its start and stop a data
    // operator's.
    QV_MESSAGE_ROW(Disconnect, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &OperOnDisconnect,
                   {{0, kAdministratorRole}}),
    QV_MESSAGE_ROW(DeleteSystemLogs, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &OperOnDeleteSystemLogs,
                   {{0, kAdministratorRole}}),
    // PagerSettings: saving and the test mail (it sends on the server's
    // behalf with any settings) are the administrator's, reading anyone's.
    QV_MESSAGE_ROW(PagerSettings,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_HEADER}, {2, API_FLAG_RESP_LIST}, {3, kOperReqAll}},
                   ApiAccess::kLoggedIn, &OperOnPagerSettings,
                   {{0, kAdministratorRole}, {3, kAdministratorRole}, {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(CStatisticScan,
                   {{0, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}, {1, API_FLAG_REQ_LIST}, {2, 0}},
                   ApiAccess::kLoggedIn, &OperOnStatisticScan,
                   {{0, kRightAnyone}, {1, kDataOperatorRole}, {2, kDataOperatorRole}}),
    // Activity stop, audit trail and mail utility (activityauditmessages.h):
    // AuditTrail its filters for the answer's rows; StopActivity the id
    // alone (administrators only); MapiUtility 0 and 1 the answer's (empty)
    // items, 2 and 3 header for header; it does nothing.
    QV_MESSAGE_ROW(AuditTrail, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnAuditTrail, {{0, COperatorServerManager::kRoleViewLogs}}),
    QV_MESSAGE_ROW(StopActivity, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn, &OperOnStopActivity,
                   kAdministrator),
    QV_MESSAGE_ROW(MapiUtility,
                   {{0, API_FLAG_RESP_LIST},
                    {1, API_FLAG_RESP_LIST},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnMapiUtility, kAnyone),
    // Billing set-up (billingplanmessages.h): BillingPlan 0 updates the
    // items, 1 lists; BillingOptions 0 to 2 change the items' tiers, 3 lists
    // (request header, the answer's items); LocationBilling 0 adds the one
    // item (the new id in the answer's header), 1 and 2 delete and update
    // the items, 3 lists; BillingScale 0 adds the one item and answers it, 1
    // deletes the header's scale, 2 changes the items, 3 lists.  Bodies in
    // billing/ (BillingPlan, BillingOptions, BillingScale); LocationBilling's
    // in locations/.
    QV_MESSAGE_ROW(BillingPlan, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnBillingPlan, kBillingPlanRights),
    QV_MESSAGE_ROW(BillingOptions,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnBillingOptions, kBillingSetupRights),
    QV_MESSAGE_ROW(LocationBilling,
                   {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnLocationBilling, kBillingSetupRights),
    QV_MESSAGE_ROW(BillingScale,
                   {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                    {1, API_FLAG_REQ_HEADER},
                    {2, API_FLAG_REQ_LIST},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnBillingScale, kBillingSetupRights),
    // Billing tables and media specifications (billingtablemessages.h):
    // ChargeItem and ChargeDetails 0 to 2 change the items' rows, 3 lists
    // (request header, the answer's items); BusinessParm 0 adds the items
    // (the answer's items travel, empty), 1 updates them, 2 lists; CdSpecs 0
    // adds and 2 updates the items (with the request's header), 1 deletes
    // the header's media, 3 lists (request header and items, the answer's
    // items), 4 (header, the answer's items) is refused by the handler.
    QV_MESSAGE_ROW(ChargeItem,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnChargeItem, kBillingCatalogueRights),
    QV_MESSAGE_ROW(ChargeDetails,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnChargeDetails, kBillingCatalogueRights),
    QV_MESSAGE_ROW(BusinessParm,
                   {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnBusinessParm, kCommissionRights),
    QV_MESSAGE_ROW(CdSpecs,
                   {{0, kOperReqAll},
                    {1, API_FLAG_REQ_HEADER},
                    {2, kOperReqAll},
                    {3, kOperReqAll | API_FLAG_RESP_LIST},
                    {4, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnCdSpecs, kBillingCatalogueRights),
    // Archiver registration (zekregistrationmessages.h): ZekRegister 0 lists
    // the archiver's systems for the header, 1 and 2 end or make the
    // registration from the header alone; ZekRegistrationStatus 0 changes
    // the active row from the request's item, 1 lists the rows.  Archiving
    // (zekarchivingmessages.h): StartZekArchiving 0 tests the lock (header
    // for header), 1 runs the job (header and items;
    // stored/operzekarchiving.h), both a data operator's as the stored
    // archive requests' changes are; ZekReport 0-2 the header for
    // the certificates.  The registration and the archiving server's rows
    // are the administrator's; the rows' list and the certificates any
    // operator's.
    QV_MESSAGE_ROW(ZekRegister, {{0, kOperHeaderAnswer}, {1, API_FLAG_REQ_HEADER}, {2, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnZekRegister, kAdministrator),
    QV_MESSAGE_ROW(ZekRegistrationStatus, {{0, API_FLAG_REQ_LIST}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnZekRegistrationStatus, kZekStatusRights),
    QV_MESSAGE_ROW(StartZekArchiving, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}, {1, kOperReqAll}},
                   ApiAccess::kLoggedIn, &OperOnStartZekArchiving, {{0, kDataOperatorRole}, {1, kDataOperatorRole}}),
    QV_MESSAGE_ROW(ZekReport, {{0, kOperHeaderAnswer}, {1, kOperHeaderAnswer}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnZekReport, kAnyone),
    // Billing reports, commissions and the SLA monitor
    // (billingreportmessages.h): SalesGroupsReport (0 the report, 1 refused
    // by the handler), ReportInvoice and ReportBillingPlan header for header
    // and items; ReportCredit its month for the answer's items;
    // GroupCommission 0 deletes the request's items, 1 adds or changes them
    // (header and items), 2 lists (header for the answer's items);
    // SLAConfiguration 0 clears (no body), 1 reads (the answer's items).
    // SalesGroupsReport, ReportCredit, ReportInvoice and ReportBillingPlan
    // (any operator), GroupCommission and SLAConfiguration have their
    // handlers; the others none yet.
    QV_MESSAGE_ROW(SalesGroupsReport,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnSalesGroupsReport, kAnyone),
    QV_MESSAGE_ROW(ReportCredit, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnReportCredit, kAnyone),
    QV_MESSAGE_ROW(ReportInvoice, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnReportInvoice, kAnyone),
    QV_MESSAGE_ROW(ReportBillingPlan, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnReportBillingPlan, kAnyone),
    QV_MESSAGE_ROW(GroupCommission, {{0, API_FLAG_REQ_LIST}, {1, kOperReqAll}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnGroupCommission, kCommissionRights),
    // SLAConfiguration: the clear the account managers', the read any
    // operator's.
    QV_MESSAGE_ROW(SLAConfiguration, {{0, 0}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnSLAConfiguration,
                   kBillingPlanRights),
    // Countries, the currency and the sales reports
    // (countrycurrencymessages.h): Country 0 adds, 1 deletes and 2 renames
    // the request's items, 3 lists (header for the answer's items); Currency
    // 0 sets from the request's items, 1 reads (the answer's items);
    // AdditionalChargesReport its filters for the answer's items;
    // GetSalesInfo header for header.  Only Currency (its change an account
    // manager's, its read any operator's), AdditionalChargesReport and
    // GetSalesInfo have their handlers; Country's is in places/ (changes an
    // account manager's, the list any operator's).
    QV_MESSAGE_ROW(Country,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_LIST}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnCountry, kPlacesRights),
    QV_MESSAGE_ROW(Currency, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnCurrency, {{0, COperatorServerManager::kRoleAccountManager}, {1, kRightAnyone}}),
    QV_MESSAGE_ROW(AdditionalChargesReport, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnAdditionalChargesReport, {{0, COperatorServerManager::kRoleAccountManager}}),
    QV_MESSAGE_ROW(GetSalesInfo, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnGetSalesInfo, kAnyone),
    // Media requests and backup reports (mediabackupreportmessages.h):
    // ReportBakRst its period for the company details and the clients'
    // sessions (the answer's header and items); OperatorCD the order alone
    // (a data operator's); RestoreMedia and CustomerBackupStatus the
    // request's header for the answer's items.  Both are reads, every
    // operator's: ReportBakRst's handler is reports/operreportbakrst.h,
    // CustomerBackupStatus's is in customers/.
    QV_MESSAGE_ROW(ReportBakRst, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnReportBakRst, kAnyone),
    QV_MESSAGE_ROW(OperatorCD, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn, &OperOnOperatorCD, kDataOperator),
    QV_MESSAGE_ROW(RestoreMedia, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnRestoreMedia, kAnyone),
    QV_MESSAGE_ROW(CustomerBackupStatus, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnCustomerBackupStatus, kAnyone),
    // Schedules, their speed windows and the scheduled reports
    // (schedulemessages.h): Schedule and SpeedControl 0 add, 1 delete, 2
    // update the request's items (header and items), 3 lists (header for the
    // answer's header and items); ScheduledReport 0 adds (header and items
    // for the added items), 1 deletes the request's items, 2 updates them
    // (header and items), 3 lists (header for the answer's items).
    // Schedule's and SpeedControl's bodies are in schedules/, ScheduledReport's
    // in reports/: changes a data operator's, lists any operator's.
    QV_MESSAGE_ROW(Schedule,
                   {{0, kOperReqAll},
                    {1, kOperReqAll},
                    {2, kOperReqAll},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnSchedule, kScheduleRights),
    QV_MESSAGE_ROW(SpeedControl,
                   {{0, kOperReqAll},
                    {1, kOperReqAll},
                    {2, kOperReqAll},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnSpeedControl, kScheduleRights),
    QV_MESSAGE_ROW(ScheduledReport,
                   {{0, kOperReqAll | API_FLAG_RESP_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, kOperReqAll},
                    {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnScheduledReport, kScheduledReportRights),
    // Lock schedules and deletion locks (lockschedulemessages.h):
    // LockSchedule 0 adds, 1 deletes, 2 renames the request's items, 3 lists
    // (the answer's items); LockDetail and LockPriority 0 add the request's
    // items to the header's schedule or window (header and items), 1 delete
    // and 2 change the items (LockPriority with its header), 3 list (header
    // for the answer's items); LockClient 0 moves the request's items, 1
    // lists (header for the answer's items); DeleteLock 0 sets from the
    // header alone, 1 lists (header for the answer's items).  DeleteLock's
    // handler is clients/operdeletelock.h (setting: the account manager);
    // the lock schedules' are schedules/operlockschedule.h (changes the
    // data operators', the lists any operator's).
    QV_MESSAGE_ROW(LockSchedule,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_LIST}, {3, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnLockSchedule, kScheduleRights),
    QV_MESSAGE_ROW(LockDetail,
                   {{0, kOperReqAll}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_LIST}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnLockDetail, kScheduleRights),
    QV_MESSAGE_ROW(LockPriority, {{0, kOperReqAll}, {1, kOperReqAll}, {2, kOperReqAll}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnLockPriority, kScheduleRights),
    QV_MESSAGE_ROW(LockClient, {{0, API_FLAG_REQ_LIST}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnLockClient, {{0, kDataOperatorRole}, {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(DeleteLock, {{0, API_FLAG_REQ_HEADER}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnDeleteLock, {{0, COperatorServerManager::kRoleAccountManager}, {1, kRightAnyone}}),
    // Schedule preparation (schedulesetmessages.h): ScheduleValidation 0
    // adds and 2 replaces an entry's sets (header and items), 1 removes
    // them (header), 3 lists them; ScheduleClient lists the clients (the
    // answer's items), ScheduleSet a client's sets; ScheduledReportSelection
    // 0 replaces a report's selection, 1 lists it; BackupPolicy 0 stores the
    // policy (header and text pieces; account managers), 1 reads it (the
    // answer's header and pieces; anyone).  ScheduleValidation's changes
    // are the data operators', the lists anyone's
    // (schedules/operschedulevalidation.h).
    QV_MESSAGE_ROW(ScheduleValidation,
                   {{0, kOperReqAll}, {1, API_FLAG_REQ_HEADER}, {2, kOperReqAll}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnScheduleValidation, kScheduleValidationRights),
    QV_MESSAGE_ROW(ScheduleClient, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnScheduleClient, kAnyone),
    QV_MESSAGE_ROW(ScheduleSet, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnScheduleSet, kAnyone),
    QV_MESSAGE_ROW(ScheduledReportSelection, {{0, kOperReqAll}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnScheduledReportSelection, kReportSelectionRights),
    QV_MESSAGE_ROW(BackupPolicy,
                   {{0, kOperReqAll}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnBackupPolicy,
                   {{0, COperatorServerManager::kRoleAccountManager}, {kAnyOperation, kRightAnyone}}),
    // File restores (filerestoremessages.h): RestoreFileRequest registers a
    // file's request or asks after it (header for header); RestoreFileDownload
    // 0 opens the prepared copy and 2 reads a piece of it (header for
    // header), 1 releases it (the request's header).  Data operators'
    // (filerestore/; a request is its requester's alone).
    QV_MESSAGE_ROW(RestoreFileRequest, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnRestoreFileRequest, kDataOperator),
    QV_MESSAGE_ROW(RestoreFileDownload,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {1, API_FLAG_REQ_HEADER},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnRestoreFileDownload, kDataOperator),
    // Group administration and bandwidth (groupbandwidthmessages.h):
    // GrpAdmin 0 lists the candidates (header for the answer's items), 1
    // starts the administration over the items (header and items);
    // GrpBandwidth 0 saves the request's items, 1 lists (the answer's
    // items); BandwidthSchedule 0 deletes (header), 1 lists (header for the
    // answer's items); BandwidthScheduleDetails 0 stores (header and items
    // for the answer's header), 1 reads (header for the answer's header and
    // items).  BandwidthSchedule and BandwidthScheduleDetails have their
    // bodies in billing/, the group messages in group/: lists for every
    // operator, the activity's start and the saving for administrators.
    QV_MESSAGE_ROW(GrpAdmin, {{0, kOperHeaderAnswer}, {1, kOperReqAll}}, ApiAccess::kLoggedIn, &OperOnGrpAdmin,
                   {{0, kRightAnyone}, {1, kAdministratorRole}}),
    QV_MESSAGE_ROW(GrpBandwidth, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnGrpBandwidth, {{0, kAdministratorRole}, {1, kRightAnyone}}),
    QV_MESSAGE_ROW(BandwidthSchedule, {{0, API_FLAG_REQ_HEADER}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnBandwidthSchedule, kBandwidthRights),
    QV_MESSAGE_ROW(BandwidthScheduleDetails,
                   {{0, kOperReqAll | API_FLAG_RESP_HEADER},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnBandwidthScheduleDetails, kBandwidthRights),
    // Client nodes, address ranges and the monitor
    // (clientnodeaddressmessages.h): QvBoxCluster the client for its nodes;
    // BoxIPAddr 0 replaces the ranges (header and items), 1 lists them
    // (header for the answer's items); Monitor the answer's items alone.
    // The replace is the account managers', the reads every operator's
    // (clients/operclientnodes.h, status/operactivitymonitor.h).
    QV_MESSAGE_ROW(QvBoxCluster, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnQvBoxCluster, kAnyone),
    QV_MESSAGE_ROW(BoxIPAddr, {{0, kOperReqAll}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnBoxIPAddr,
                   kBoxAddressRights),
    QV_MESSAGE_ROW(Monitor, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnMonitor, kAnyone),
    // Storage groups, the SOAP login check and role assignments
    // (storagegrouprolemessages.h): ExtStorageGroup 0 deletes, 1 adds or
    // updates and 5 checks the request's items, 2 sets the portal's group
    // (header), 3 and 4 list (the answer's items); SOAPIntegration 0 stores
    // (header), 1 tests a call (header and items for the answer's items), 2
    // reads (the answer's header); RoleAssign 0-2 change by the request's
    // items, 3-5 answer items (4 the handler refuses).  ExtStorageGroup's
    // changes (0-2) are the administrator's, its reads and the check every
    // operator's (storage/operextstoragegroup.h); SOAPIntegration's are the
    // administrator's (notify/opersoapintegration.h).
    QV_MESSAGE_ROW(ExtStorageGroup,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_HEADER},
                    {3, API_FLAG_RESP_LIST},
                    {4, API_FLAG_RESP_LIST},
                    {5, API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &OperOnExtStorageGroup,
                   {{0, kAdministratorRole},
                    {1, kAdministratorRole},
                    {2, kAdministratorRole},
                    {3, kRightAnyone},
                    {4, kRightAnyone},
                    {5, kRightAnyone}}),
    QV_MESSAGE_ROW(SOAPIntegration,
                   {{0, API_FLAG_REQ_HEADER}, {1, kOperReqAll | API_FLAG_RESP_LIST}, {2, API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnSOAPIntegration, kAdministrator),
    QV_MESSAGE_ROW(RoleAssign,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, API_FLAG_RESP_LIST},
                    {4, API_FLAG_RESP_LIST},
                    {5, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnRoleAssign,
                   {{0, kAdministratorRole},
                    {1, kAdministratorRole},
                    {2, kAdministratorRole},
                    {3, kRightAnyone},
                    {4, kRightAnyone},
                    {5, kRightAnyone}}),
    // Storage retirement, scans, filers and volumes (storageadminmessages.h):
    // ExtRetireManager 0 lists (the answer's header and items; any
    // operator), 1 sets and 2 stops (the request's header; the server-wide
    // setting is the administrator's); ExtStorageScan 0 starts (the request's
    // header; handled, data operators); StorageFiler and StorageVolume 0 add, 1 delete and 2 update
    // the request's items, 3 lists (the answer's items), StorageVolume 4
    // discovers (request items for answer items); the filers and volumes are
    // the administrator's (storage/operstoragearrays.h).
    QV_MESSAGE_ROW(ExtRetireManager,
                   {{0, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}, {1, API_FLAG_REQ_HEADER}, {2, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnExtRetireManager, kRetireManagerRights),
    QV_MESSAGE_ROW(ExtStorageScan, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn, &OperOnExtStorageScan,
                   kDataOperator),
    QV_MESSAGE_ROW(StorageFiler,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_LIST}, {3, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnStorageFiler, kAdministrator),
    QV_MESSAGE_ROW(StorageVolume,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnStorageVolume, kAdministrator),
    // Report views and the local-only capacity (reportviewmessages.h):
    // ReportView 0 lists the views (the answer's items); ReportViewColumn,
    // ReportViewData 0 and ReportLocalCapacity the request's header for the
    // answer's items; ReportViewData 1 counts (header for header).  Every
    // logged-in operator reads them.
    QV_MESSAGE_ROW(ReportView, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnReportView, kAnyone),
    QV_MESSAGE_ROW(ReportViewColumn, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnReportViewColumn,
                   kAnyone),
    QV_MESSAGE_ROW(ReportViewData, {{0, kOperHeaderAnswer}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnReportViewData, kAnyone),
    QV_MESSAGE_ROW(ReportLocalCapacity, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnReportLocalCapacity,
                   kAnyone),
    // Delta-chain configurations, their lengths and assignments
    // (deltachainconfigmessages.h, deltachaindetailmessages.h):
    // DeltaChainConfig 0 add, 1 delete, 2 rename (the request's items), 3
    // set the default (the request's header), 4 list (the answer's header
    // and items); DeltaChainInfo 0 the lengths in force (header for the
    // answer's items); DeltaChainDetail 0 to 2 change (the request's header
    // and items), 3 lists (header for the answer's items); DeltaChainAccount
    // and DeltaChainClient 0 assign (the request's header and items), 1 and
    // 2 list (header for the answer's items) (stored/operdeltachains.h): the
    // default length (3) the administrator's, the other changes the data
    // operators', the lists and the lengths in force any operator's.
    QV_MESSAGE_ROW(DeltaChainConfig,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, API_FLAG_REQ_HEADER},
                    {4, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnDeltaChainConfig,
                   {{3, kAdministratorRole}, {4, kRightAnyone}, {kAnyOperation, kDataOperatorRole}}),
    QV_MESSAGE_ROW(DeltaChainInfo, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnDeltaChainInfo, kAnyone),
    QV_MESSAGE_ROW(DeltaChainDetail,
                   {{0, kOperReqAll}, {1, kOperReqAll}, {2, kOperReqAll}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnDeltaChainDetail, kScheduleRights),
    QV_MESSAGE_ROW(DeltaChainAccount, {{0, kOperReqAll}, {1, kOperHeaderAnswer}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnDeltaChainAccount,
                   {{0, kDataOperatorRole}, {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(DeltaChainClient, {{0, kOperReqAll}, {1, kOperHeaderAnswer}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnDeltaChainClient,
                   {{0, kDataOperatorRole}, {kAnyOperation, kRightAnyone}}),
    // Storage statistics (sizebreakdownmessages.h): BreakdownSize 0 stored
    // sizes and 1 restores per group (the request's header and filter items
    // for the answer's items); BackupSetAvgSize 0 per backup set and 1 per
    // client (the request's header for the answer's items).  Critical status
    // (criticalstatusmessages.h): CriticalStatusErrors 0-2 add, delete and
    // update the request's items, 3 lists (the answer's items);
    // CriticalStatusAdminProcess 0 stores (the request's header and items),
    // 1 answers the state and list, 2 clears (the answer's header)
    // (status/opercriticalstatus.h): the changes and the clear are the
    // administrator's, the lists every operator's.  The storage statistics
    // (reports/opersizebreakdown.h, reports/operbackupsetavgsize.h) are
    // reads, every operator's.
    QV_MESSAGE_ROW(BreakdownSize, {{0, kOperReqAll | API_FLAG_RESP_LIST}, {1, kOperReqAll | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnBreakdownSize, kAnyone),
    QV_MESSAGE_ROW(BackupSetAvgSize, {{0, kOperHeaderAnswer}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnBackupSetAvgSize, kAnyone),
    QV_MESSAGE_ROW(CriticalStatusErrors,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_LIST}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnCriticalStatusErrors,
                   {{3, kRightAnyone}, {kAnyOperation, kAdministratorRole}}),
    QV_MESSAGE_ROW(CriticalStatusAdminProcess,
                   {{0, kOperReqAll}, {1, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}, {2, API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnCriticalStatusAdminProcess,
                   {{1, kRightAnyone}, {kAnyOperation, kAdministratorRole}}),
    // Restore log and restore summary (restorelogmessages.h): RestoreLog 0
    // lists, 1 lists the current term, 3 the largest rows and 5 the terms
    // (the request's header for the answer's items), 1 and 2 also filter by
    // the request's items, 4 counts (header for header); ReportRestore 0 the
    // summary (header for header and items).  Both are reads, every
    // operator's: RestoreLog's handler is in logs/, ReportRestore's is
    // reports/operreportrestore.h.
    QV_MESSAGE_ROW(RestoreLog,
                   {{0, kOperHeaderAnswer},
                    {1, kOperReqAll | API_FLAG_RESP_LIST},
                    {2, kOperReqAll | API_FLAG_RESP_LIST},
                    {3, kOperHeaderAnswer},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {5, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnRestoreLog, kAnyone),
    QV_MESSAGE_ROW(ReportRestore, {{0, kOperHeaderAnswer | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnReportRestore, kAnyone),
    // File deletion log (filedeletionlogmessages.h): DeleteLogs 0 the rows, 1
    // the distinct combinations (the request's header for the answer's
    // items); the log viewers' (logs/operdeletelogs.h).
    QV_MESSAGE_ROW(DeleteLogs, {{0, kOperHeaderAnswer}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnDeleteLogs, kViewLogs),
    // Usage report (usagereportmessages.h): ReportUsage 0 the lines (no
    // request body; the answer's header, empty, and items), any operator's
    // (reports/operreportusage.h).
    QV_MESSAGE_ROW(ReportUsage, {{0, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnReportUsage, kAnyone),
    // NOC customer and client details (nocdetailmessages.h):
    // NOCCustomerDetails and NOCClientDetails 0 list (the request's header
    // for the answer's items), any operator's.
    QV_MESSAGE_ROW(NOCCustomerDetails, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnNOCCustomerDetails,
                   kAnyone),
    QV_MESSAGE_ROW(NOCClientDetails, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnNOCClientDetails,
                   kAnyone),
    // Telemetry servers and keys (telemetrymessages.h):
    // TelemetryServerSettings and TelemetryKeys 0 delete (the request's
    // header), 1 add or update (the request's items), 2 list (header for
    // items; keys empty): the changes the administrator's, the lists anyone's
    // (monitoring/opertelemetry.h).
    QV_MESSAGE_ROW(TelemetryServerSettings,
                   {{0, API_FLAG_REQ_HEADER}, {1, API_FLAG_REQ_LIST}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnTelemetryServerSettings, kTelemetryRights),
    QV_MESSAGE_ROW(TelemetryKeys, {{0, API_FLAG_REQ_HEADER}, {1, API_FLAG_REQ_LIST}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnTelemetryKeys, kTelemetryRights),
    // The program login (licguiloginmessages.h): LicGUILogin 0 logs an
    // operator program in (header for header), also before the login
    // (login/operlogin.h).
    QV_MESSAGE_ROW(LicGUILogin, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kAny,
                   &OperOnLicGUILogin, kAnyone),
    // Encryption keys (encryptionkeymessages.h): EncryptionKeyCheck 0 checks
    // candidate keys (header and items for the answer's header);
    // EncryptionKeyConversion 0 converts a key text (header for header; the
    // data operators', keys/operkeyconversion.h).  EncryptionKeyCheck is the
    // data operators' (filerestore/).
    QV_MESSAGE_ROW(EncryptionKeyCheck, {{0, kOperReqAll | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnEncryptionKeyCheck, kDataOperator),
    QV_MESSAGE_ROW(EncryptionKeyConversion, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnEncryptionKeyConversion, kDataOperator),
    // Archiving administration (archivingadminmessages.h): ZekBillingScale 0
    // adds and 2 updates the request's items, 1 deletes the header's scale,
    // 3 lists (header for items); ZekBillingOption 0 replaces the header's
    // scale's tiers with the items (header and items), 1 lists them (header
    // for items); ZekArchiveRequests 0 deletes and 2 starts the items'
    // requests (the data operators'), 1 lists (header for items; any
    // operator's).
    QV_MESSAGE_ROW(ZekBillingScale,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_HEADER}, {2, API_FLAG_REQ_LIST}, {3, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnZekBillingScale, kBillingSetupRights),
    QV_MESSAGE_ROW(ZekBillingOption, {{0, kOperReqAll}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnZekBillingOption, kZekOptionRights),
    QV_MESSAGE_ROW(ZekArchiveRequests, {{0, API_FLAG_REQ_LIST}, {1, kOperHeaderAnswer}, {2, API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &OperOnZekArchiveRequests, {{1, kRightAnyone}, {kAnyOperation, kDataOperatorRole}}),
    // Migration (migrationmessages.h): ExportBoxInfo 0 lists (header for
    // items); MigrationExport and MigrationImport 0 start (header), 1 look
    // (header for header).  ExportBoxInfo any operator's
    // (clients/operclientlists.h); an export needs EXPORT_CRI, an import the
    // administrator.
    QV_MESSAGE_ROW(ExportBoxInfo, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnExportBoxInfo, kAnyone),
    QV_MESSAGE_ROW(MigrationExport, {{0, API_FLAG_REQ_HEADER}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnMigrationExport,
                   {{kAnyOperation, COperatorServerManager::kRoleExportCri}}),
    QV_MESSAGE_ROW(MigrationImport, {{0, API_FLAG_REQ_HEADER}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnMigrationImport, kAdministrator),
    // Customer, client and backup-set listings (salesstatisticsmessages.h):
    // CustomerSalesGroup and ClientBackupSets 0 list (the request's header
    // for the answer's items); ClientStatistics 0 per customer, 1 per
    // client, 2 per backup set (the request's header and items for the
    // answer's items).  Invoices and the billing service's address
    // (invoiceaddressmessages.h): InvoiceManage 0 lists (header for header
    // and items), 1 the request's header and items for the answer's items;
    // BillingAddr 0 stores (the request's items), 1 lists (the answer's
    // items).  CustomerSalesGroup, ClientStatistics, ClientBackupSets and
    // InvoiceManage (0; any operator) have their handlers, and BillingAddr (billing/; the set
    // the administrator's, the read any operator's).
    QV_MESSAGE_ROW(CustomerSalesGroup, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnCustomerSalesGroup,
                   kAnyone),
    QV_MESSAGE_ROW(ClientStatistics,
                   {{0, kOperReqAll | API_FLAG_RESP_LIST}, {1, kOperReqAll | API_FLAG_RESP_LIST},
                    {2, kOperReqAll | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnClientStatistics, kAnyone),
    QV_MESSAGE_ROW(ClientBackupSets, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnClientBackupSets, kAnyone),
    QV_MESSAGE_ROW(InvoiceManage,
                   {{0, kOperHeaderAnswer | API_FLAG_RESP_HEADER}, {1, kOperReqAll | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnInvoiceManage, kAnyone),
    QV_MESSAGE_ROW(BillingAddr, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnBillingAddr, kBillingAddrRights),
    // File optimisation, key escrow, import completion
    // (optimiseescrowimportmessages.h): FileOptimize 0 and SetInitCompleted
    // 0 send the request's header for an answer without body; EncKeyConfig
    // 0 stores the setting (header), 1 to 3 read a client's escrow record
    // or attributes (header for items), 4 the setting (the answer's
    // header).  FileOptimize is the data operators'; EncKeyConfig's handler
    // is clients/operenckeyconfig.h (changing the setting and reading the
    // keys: the administrator).
    QV_MESSAGE_ROW(FileOptimize, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn, &OperOnFileOptimize,
                   kDataOperator),
    QV_MESSAGE_ROW(EncKeyConfig,
                   {{0, API_FLAG_REQ_HEADER},
                    {1, kOperHeaderAnswer},
                    {2, kOperHeaderAnswer},
                    {3, kOperHeaderAnswer},
                    {4, API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnEncKeyConfig,
                   {{0, kAdministratorRole}, {1, kRightAnyone}, {2, kAdministratorRole}, {3, kRightAnyone},
                    {4, kRightAnyone}}),
    QV_MESSAGE_ROW(SetInitCompleted, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kLoggedIn, &OperOnSetInitCompleted,
                   kDataOperator),
    // Renumbering history (renumberinghistorymessages.h): BoxHistoryList and
    // CustomerHistoryList 0 list the records after the request's id (header
    // for items; operrenumberhistory.h), open to every operator.
    QV_MESSAGE_ROW(BoxHistoryList, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnBoxHistoryList, kAnyone),
    QV_MESSAGE_ROW(CustomerHistoryList, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnCustomerHistoryList, kAnyone),
    // Report brandings (brandingmessages.h): BrandingMeta 0 deletes the
    // request's items, 1 lists (no request body; the answer's items);
    // BrandingItem 0 adds and 1 replaces a branding (the request's header and
    // logo pieces), 2 fetches one (header for header and logo pieces)
    // (branding/operreportlogos.h): the changes a data operator's, the fetch
    // and the list any operator's.
    QV_MESSAGE_ROW(BrandingMeta, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnBrandingMeta, {{1, kRightAnyone}, {kAnyOperation, kDataOperatorRole}}),
    QV_MESSAGE_ROW(BrandingItem,
                   {{0, kOperReqAll},
                    {1, kOperReqAll},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnBrandingItem, {{2, kRightAnyone}, {kAnyOperation, kDataOperatorRole}}),
    // NOC monitoring and node cookies (clientmonitorcookiemessages.h):
    // ClientMonitorSettings 0 deletes an entry (the request's header), 1
    // saves one with its client rows (header and items for the answer's
    // header), 2 fetches one (header for header and items), 3 lists the
    // entries (the answer's items), all the account managers'; ClientHwCookie
    // 0 lists the nodes (header for items), the administrator's
    // (monitoring/opermonitorsettings.h).
    QV_MESSAGE_ROW(ClientMonitorSettings,
                   {{0, API_FLAG_REQ_HEADER},
                    {1, kOperReqAll | API_FLAG_RESP_HEADER},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {3, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnClientMonitorSettings, kCentreRights),
    QV_MESSAGE_ROW(ClientHwCookie, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnClientHwCookie,
                   kAdministrator),
    // Console upgrades and the rolling upgrade of clients
    // (upgrademessages.h): Upgrade 0 queries or downloads one chunk (header
    // for header); RollingUpgrade 0 sets the clients' priority (the
    // request's header and items), 1 the window (the request's header), 2
    // lists (the answer's header and items), 3 answers an empty header
    // (0 and 1 the administrator's, 2 and 3 anyone's).  The server's OS log
    // (oslogmessages.h): OSLog 0 (header for items) is known on the wire and
    // does no work.  Upgrade's handler is upgrade/operupgrade.h (any
    // operator); OSLog's server/operoslog.h (any operator, always refused).
    QV_MESSAGE_ROW(Upgrade, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn, &OperOnUpgrade,
                   kAnyone),
    QV_MESSAGE_ROW(RollingUpgrade,
                   {{0, kOperReqAll},
                    {1, API_FLAG_REQ_HEADER},
                    {2, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {3, API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnRollingUpgrade,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(OSLog, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnOSLog, kAnyone),
    // Branding and hotfix directories (brandingdirmessages.h):
    // CustomerBrandingDir 0 and HotfixDir 0 set (the request's items),
    // CustomerBrandingDir 1 and HotfixDir 1 list, HotfixDir 2 the candidate
    // directories (the request's header for the answer's items).
    // CustomerBrandingDir has its handler (branding/; the set an account
    // manager's, the list any operator's), HotfixDir too (upgrade/; the
    // save an administrator's, the lists any operator's).
    QV_MESSAGE_ROW(CustomerBrandingDir, {{0, API_FLAG_REQ_LIST}, {1, kOperHeaderAnswer}}, ApiAccess::kLoggedIn,
                   &OperOnCustomerBrandingDir, kCustomerBrandingRights),
    QV_MESSAGE_ROW(HotfixDir, {{0, API_FLAG_REQ_LIST}, {1, kOperHeaderAnswer}, {2, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnHotfixDir,
                   {{0, kAdministratorRole}, {kAnyOperation, kRightAnyone}}),
    // Stored streams and delta blocks (streaminspectmessages.h):
    // ParseStreamInfo 0 the records (header for items), FileDeltaBlock 0 the
    // stored blocks (header for header and items; any operator,
    // stored/operdeltablock.h).  ParseStreamInfo lists a download's streams
    // for its requester (filerestore/), a data operator.
    QV_MESSAGE_ROW(ParseStreamInfo, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnParseStreamInfo,
                   kDataOperator),
    QV_MESSAGE_ROW(FileDeltaBlock, {{0, kOperHeaderAnswer | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &OperOnFileDeltaBlock, kAnyone),
    // The native-archive settings (nativearchivemessages.h):
    // NativeArchiveConfig 0 test and save, 2 test (the request's items), 1
    // read (the answer's items); the administrator's
    // (archiving/opernativearchive.h).
    QV_MESSAGE_ROW(NativeArchiveConfig, {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_RESP_LIST}, {2, API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &OperOnNativeArchiveConfig, kAdministrator),
    // Standby machines and replication groups (vuvconfigmessages.h):
    // VUVConfigure 0 saves a set's machines and 3 its default target (the
    // request's header and items for the answer's header), 1 and 2 carry the
    // same parts to a handler that refuses them, 4 reads the machines and 6
    // the target (header for header and items), 5 lists the sets (header for
    // items), 7 tests a standby-VM server (header and items, no answer
    // body); VMRGroup 0 adds and 1 deletes (the request's items), 2 changes
    // (header and items), 3 lists the groups (the answer's items), 4 the
    // clients (header for header and items); VMRGroup's writes are the
    // administrator's, its lists anyone's.  VUVConfigure's writes and its
    // server test are a data operator's, its reads anyone's
    // (vuvsets/opervuvconfigure.h).
    QV_MESSAGE_ROW(VUVConfigure,
                   {{0, kOperReqAll | API_FLAG_RESP_HEADER},
                    {1, kOperReqAll | API_FLAG_RESP_HEADER},
                    {2, kOperReqAll | API_FLAG_RESP_HEADER},
                    {3, kOperReqAll | API_FLAG_RESP_HEADER},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {5, kOperHeaderAnswer},
                    {6, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {7, kOperReqAll}},
                   ApiAccess::kLoggedIn, &OperOnVUVConfigure,
                   {{0, kDataOperatorRole}, {3, kDataOperatorRole}, {7, kDataOperatorRole},
                    {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(VMRGroup,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, kOperReqAll},
                    {3, API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnVMRGroup,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kAdministratorRole},
                    {kAnyOperation, kRightAnyone}}),
    // Standby-VM servers and hosts (vuvservermessages.h): VUVServer 0 adds,
    // 1 deletes and 2 updates the request's items, 3 lists (the answer's
    // header and items), 4 tests the items' servers (items for items);
    // VDRESX 0 to 2 the same for hosts, 3 lists them (the answer's items).
    // Their handlers are in vuvregistry/: changes and tests the
    // administrator's, the lists any operator's.
    QV_MESSAGE_ROW(VUVServer,
                   {{0, API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_LIST},
                    {3, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnVUVServer,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kAdministratorRole},
                    {4, kAdministratorRole}, {kAnyOperation, kRightAnyone}}),
    QV_MESSAGE_ROW(VDRESX,
                   {{0, API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_LIST}, {2, API_FLAG_REQ_LIST}, {3, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnVDRESX,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kAdministratorRole},
                    {kAnyOperation, kRightAnyone}}),
    // Host inventories through a standby-VM server (vuvinventorymessages.h):
    // ESXInfo 0, 5 and 6 header for header, 1 to 4 header for header and
    // items; VUVHyperVInfo 0 and 1 header for header, 2 to 4 header for
    // header and items, 5 header for items.  Any operator asks them.
    QV_MESSAGE_ROW(ESXInfo,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {5, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {6, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnESXInfo, kAnyone),
    QV_MESSAGE_ROW(VUVHyperVInfo,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {5, kOperHeaderAnswer}},
                   ApiAccess::kLoggedIn, &OperOnVUVHyperVInfo, kAnyone),
    // The standby-VM usage report (vuvreportmessages.h): ReportVUV 0 lists
    // the clients' quotas and use (header for items), every operator's
    // (reports/operreportvuv.h).
    QV_MESSAGE_ROW(ReportVUV, {{0, kOperHeaderAnswer}}, ApiAccess::kLoggedIn, &OperOnReportVUV, kAnyone),
    // The group's messages that a console sends too, in the operator
    // protocol's parts (grpcustomerrecords.h, grpstatusrecords.h):
    // GrpCustomer 0 and 2 the request's header, 1 header for header;
    // GrpClient 0 and 2 the request's header, 1 header for header and
    // items; GrpReplicationStatus 0 header and items for the answer's items.
    // The directory settings (ldapsettingsrecords.h): LdapSettings 0 and 4
    // to 5 header and items, 1 to 3 the header, 6 the items, 7 to 9 header
    // for the answer's items, 10 header and items for the answer's items
    // (OperOnLdapSettings, sysrecords/ldapsettings.h).  The lists 7 to 9
    // are open to every operator; the changes and the validation need the
    // administrator.  GrpCustomer and GrpClient (renumbering/): renumbering
    // and sharing, the administrator's.
    QV_MESSAGE_ROW(GrpCustomer,
                   {{0, API_FLAG_REQ_HEADER},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},
                    {2, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnGrpCustomer, kAdministrator),
    QV_MESSAGE_ROW(GrpClient,
                   {{0, API_FLAG_REQ_HEADER},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &OperOnGrpClient, kAdministrator),
    // GrpReplicationStatus: every member's view of the clients' sets, for
    // every operator (group/opergroupadmin.h).
    QV_MESSAGE_ROW(GrpReplicationStatus, {{0, kOperReqAll | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &OperOnGrpReplicationStatus, kAnyone),
    QV_MESSAGE_ROW(LdapSettings,
                   {{0, kOperReqAll},
                    {1, API_FLAG_REQ_HEADER},
                    {2, API_FLAG_REQ_HEADER},
                    {3, API_FLAG_REQ_HEADER},
                    {4, kOperReqAll},
                    {5, kOperReqAll},
                    {6, API_FLAG_REQ_LIST},
                    {7, kOperHeaderAnswer},
                    {8, kOperHeaderAnswer},
                    {9, kOperHeaderAnswer},
                    {10, kOperReqAll | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &OperOnLdapSettings,
                   {{0, kAdministratorRole}, {1, kAdministratorRole}, {2, kAdministratorRole},
                    {3, kAdministratorRole}, {4, kAdministratorRole}, {5, kAdministratorRole},
                    {6, kAdministratorRole}, {7, kRightAnyone}, {8, kRightAnyone}, {9, kRightAnyone},
                    {10, kAdministratorRole}}),
};

// The operator protocol's login gate over the rows: before the login only
// operation 0 of a row open before it passes, everything else (an unknown
// id or version too) is -2; after it the rows decide.
class COperatorMessageTable : public CApiMessageTable {
public:
    using CApiMessageTable::CApiMessageTable;

    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override
    {
        if (pServerManager == nullptr || !pServerManager->IsLoggedIn()) {
            const ApiMessageEntry* pRow = Find(nId, nVersion);
            if (pRow == nullptr || pRow->eAccess != ApiAccess::kAny || nOperation != 0)
                return kNotAuthorised;
            const int nFlags = pRow->operations.Flags(0);
            return nFlags < 0 ? kNotAuthorised : nFlags;
        }
        return CApiMessageTable::GetOperationFlags(pServerManager, nId, nVersion, nOperation);
    }
};

// Brackets one dispatch in the busy count.
class CDispatchCall {
public:
    explicit CDispatchCall(Api_Server_Manager* pDispatcher) : m_pDispatcher(pDispatcher) { m_pDispatcher->BeginCall(); }
    ~CDispatchCall() { m_pDispatcher->EndCall(); }
    CDispatchCall(const CDispatchCall&) = delete;
    CDispatchCall& operator=(const CDispatchCall&) = delete;

private:
    Api_Server_Manager* m_pDispatcher;
};
}  // namespace

CApiMessageTable& OperatorMessages()
{
    static COperatorMessageTable s_Table({kOperatorRows});
    return s_Table;
}

COperatorCreator g_OperatorCreator;
COperatorOperationManager g_OperatorOperationManager;

Abstract_Api_Structure* COperatorCreator::Create(int nId, int nVersion, int nDirection)
{
    return OperatorMessages().Create(nId, nVersion, nDirection);
}

int COperatorOperationManager::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                                 int nOperation)
{
    return OperatorMessages().GetOperationFlags(pServerManager, nId, nVersion, nOperation);
}

COperatorServerManager::COperatorServerManager(std::shared_ptr<Api_Manager> connection,
                                               const CApiMessageTable& table)
    : Api_Server_Manager(std::move(connection)), m_Table(table)
{
}

COperatorServerManager::~COperatorServerManager()
{
    WaitForActiveCalls();
}

bool COperatorServerManager::RolesAllow(const ApiMessageEntry& row, int nOperation, int32_t nRoles)
{
    if ((nRoles & kRoleAdministrator) != 0)
        return true;
    const int32_t nNeeded = row.rights.Flags(nOperation);
    if (nNeeded == kRightAnyone)
        return true;
    // None stated: the administrator's alone.
    if (nNeeded == kRightUnstated)
        return false;
    return (nRoles & nNeeded) != 0;
}

int COperatorServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CDispatchCall call(this);
    const ApiMessageEntry* pRow = m_Table.Find(pRequest->m_nMessageId, pRequest->m_nVersion);
    if (pRow != nullptr && pRow->pfnHandler != nullptr && !RolesAllow(*pRow, nOperation, GetRoleBits())) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_USER_NOT_ALLOWED_OPERATION");
        return 0;
    }
    try {
        return DispatchByTable(m_Table, pListener, pRequest, pResponse, nOperation);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogException(std::runtime_error("unknown exception"), __FILE__, __LINE__);
    }
    // The handler's answer is incomplete: the error replaces it.
    SetKeyError(pResponse->m_Error, 0x301, "QVERR_COULD_NOT_PROCESSREQ");
    return 0;
}
