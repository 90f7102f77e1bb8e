#include "qvsystem/listeners/clientmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/adminfilerecords.h"
#include "ombrixapi/records/backuppolicyrecords.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/clientcontactrecords.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "ombrixapi/records/clientinforecords.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "ombrixapi/records/enabletoolsrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/initialimportrecords.h"
#include "ombrixapi/records/keyescrowrecords.h"
#include "ombrixapi/records/ldapcredentialsrecords.h"
#include "ombrixapi/records/localdeletelogrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/restorereasonrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "ombrixapi/records/setinforecords.h"
#include "ombrixapi/records/sizecookierecords.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/twofactorrecords.h"
#include "ombrixapi/records/usermessagerecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "process/transportmessages.h"
#include "qvsystem/listeners/clientclassifier.h"
#include "serv/clnt/activitystatus.h"
#include "serv/clnt/adminfile.h"
#include "serv/clnt/appupgrades.h"
#include "serv/clnt/autoupgrade.h"
#include "serv/clnt/backupfile.h"
#include "serv/clnt/billingrequests.h"
#include "serv/clnt/checkver.h"
#include "serv/clnt/clientcontact.h"
#include "serv/clnt/clientidentity.h"
#include "serv/clnt/telemetryinfo.h"
#include "serv/clnt/clientinfo.h"
#include "serv/clnt/clientsettings.h"
#include "serv/clnt/complete.h"
#include "serv/clnt/deleterequest.h"
#include "serv/clnt/deletionlogs.h"
#include "serv/clnt/devicerequests.h"
#include "serv/clnt/enabletools.h"
#include "serv/clnt/keyescrow.h"
#include "serv/clnt/logincookie.h"
#include "serv/clnt/mediarequests.h"
#include "serv/clnt/processtime.h"
#include "serv/clnt/quotarequests.h"
#include "serv/clnt/recovery.h"
#include "serv/clnt/restorefile.h"
#include "serv/clnt/restorefilelists.h"
#include "serv/clnt/restorerequest.h"
#include "serv/clnt/setchecks.h"
#include "serv/clnt/loginw.h"
#include "serv/clnt/startbackup.h"
#include "serv/clnt/startdelete.h"
#include "serv/clnt/syncdir.h"
#include "serv/clnt/twofactor.h"
#include "serv/clnt/ldapcredentials.h"
#include "serv/clnt/userbranding.h"

namespace {

// FileQueue: operation 0 only; the request carries its header (the value),
// the response nothing.  The client listener takes it before the dispatcher
// (clientserver.h).
// ErrorReport: only the server sends it (operation 0, the error as the one
// item), so the dispatcher has no handler.
// QvCheckVer: the version check; operation 0 carries the request's header,
// the response's header and its (empty) item list.
// QvClientInfo: operation 0 stores the request's attributes and answers
// nothing but the frame; operation 1 (request header, response items) is
// refused by the handler.
// RestoreRequest: starts a restore session, a media order or the other
// kinds (serv/clnt/restorerequest.h); every operation reaches the handler,
// which serves only 0.
// RestoreReqFiles, RestoreReqFLR and RestoreResumeFiles are taken by the
// running restore session (the bound activity is offered every request
// first; a media order's activity takes RestoreReqFiles); without one their
// handlers refuse them whatever the operation (serv/clnt/restorefilelists.h,
// serv/clnt/deletionlogs.h).
// CDRstRequest: the client's media orders (serv/clnt/mediarequests.h).
// UserMsg lists the notices not expired; QvMedia the media kinds
// (serv/clnt/clientidentity.h, serv/clnt/clientinfo.h).
// Complete: the session's completion code and the client's event records;
// a running backup session takes it, else its handler stores them.  Every
// operation reaches the handler, which serves only 0.
// ActivityStatus: operation 1 announces the client's session number,
// operation 0 reports its outcome (request header only, nothing back but
// the frame); other operations are unknown to the table and never reach
// the handler.
// UserMsg lists the operator's operations too, which the client side refuses.
// EnableTools to EnableTools_v5: reports send the request's header, tools
// queries answer with the response's header, the source-port report does
// both (serv/clnt/enabletools.h); no operation carries items.
// SyncDir: operation 2 answers the set's stamp, 1 starts a synchronisation
// session; SyncUnconfirmed: the stored state of files the client sent
// without a confirmation (serv/clnt/syncdir.h).  InitBackupStatus and the
// size cookie are answered by serv/clnt/setchecks.h.
// BackupDir and FullSyncInfo are sent by the server during a
// synchronisation (operation 1 and 0); ResumeFiles, ResumeAclBuffer and
// GetFileSignature are taken by the running backup.  These rows have no
// handler: without an activity that takes them the dispatcher answers
// "QVERR_OPERATION_UNKNOWN".
// LoginW: the only request besides KeepAlive, MessageStatus and LoginCookie
// that a connection may send before it has logged in; the request's header
// goes, the response's header and its (always empty) list come back.
// Its handler is the two-step login (serv/clnt/loginw.h).
// LoginCookie: the data the next LoginW hands to the director, before the
// login too; the request's header goes, nothing comes back but the frame.
// UserID: a logged-in client's list of the other clients of its customer
// (operation 6; serv/clnt/clientidentity.h).
constexpr int kLoginWParts = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;
constexpr int kUserIdRequestList = API_FLAG_REQ_LIST;
constexpr int kUserIdAnswerList = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
constexpr int kToolsReport = API_FLAG_REQ_HEADER;
constexpr int kToolsQuery = API_FLAG_RESP_HEADER;
constexpr int kToolsBoth = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
// BackupFile: the server sends files to a client with it (0 a middle block,
// 2 the first, 5 the last); one a client sends is answered with nothing.
// BackupFileW: a client's file parts and directories, taken by the running
// backup session (operation 1, a library question, goes to the library
// lookup service, which answers the entries it lists); one
// that no session takes is answered with nothing, as BackupFile.
// DeleteRequest: 0 to 3 are a backup session's, 5 a deletion session's (in
// both directions); 4 starts a deletion as StartDelete.
// StartDelete: opens a deletion session on a backup set.  StartDelete_v2
// opens one whose log rows carry the request's type and user.  LocalDeleteLogs: the files the client deleted itself go as
// request items, nothing comes back but the frame
// (serv/clnt/deletionlogs.h).  Client2FA: 0 replaces the client's users
// (both headers and lists), 1 lists them (response items), 2 to 7 send or
// check a passcode (header for header) (serv/clnt/twofactor.h).
constexpr int kReqHeader = API_FLAG_REQ_HEADER;
constexpr int kReqAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
// StartBackup, StartBackup_v2: operation 0 carries the request's header and
// items (read, not used) and the response's one item; the listener runs the
// first on its job pool, the second directly.
constexpr int kStartBackupParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;
// Sizes, shared library files, SLA data, versions and process times: each
// sent by a logged-in client (serv/clnt/quotarequests.h, mediarequests.h,
// billingrequests.h, processtime.h; Version answers the version list,
// serv/clnt/clientidentity.h).  StoredSize and DetailedSetSize answer with the
// sets' sizes, PubFile (run on the asynchronous worker) with the shared
// library files; ProcessTime 0 create, 1
// delete, 2 update, 3 list (other codes are unknown operations);
// SystemCalendar 0 read, 1 the monitoring client's upload; SLACreditScale
// lists the client's scales with operation 3 (0 to 2 are the operators' and
// are refused by the handler).
constexpr int kRespList = API_FLAG_RESP_LIST;
constexpr int kHeaderAnswer = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
// AdminFile: the client's backup sets go, the merged list comes back
// (operations 0 and 2; 1 carries the request's header only); the handler
// serves 0 and refuses the others (serv/clnt/adminfile.h).  Recovery: the
// names of the database files wanted go, nothing comes back but the frame
// (serv/clnt/recovery.h).  Both run on the job pool.
constexpr int kAdminFileParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;
// RestoreReason: 0 the client's report (request header and items), 1 an
// operator's listing (request header; response header and items), 2 refused
// on both ports (request header; response items), 3 an operator's count
// (header for header).  BoxGeoLocInfo, BoxRemoteWipe and BoxDeviceLock: 0
// the client's report (request header and items), 1 a monitoring centre's
// orders (request header and items), 2 what changed since a time (request
// header; response header and items); the client asks for its tracing with
// 4 (BoxGeoLocInfo; 3 switches a centre's tracing off, request header) and
// for its order with 3 (response items).  The operator table gives the same
// parts.
constexpr ApiOperations kRestoreReasonOperations = {
    {0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}};
constexpr ApiOperations kGeoLocOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                             {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                             {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                                             {3, API_FLAG_REQ_HEADER},
                                             {4, API_FLAG_RESP_LIST}};
constexpr ApiOperations kBoxOrderOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                               {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                                               {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                                               {3, API_FLAG_RESP_LIST}};
// CustomerQuota and ClientQuota: 0 an operator's update (request header
// and items, the answer's items), 1 and 2 a read (request header, the
// answer's items); a client reads with 1.  SLAEvent: 1 the operator's
// listing (the thresholds as request items).  The operator table gives the
// same parts.
constexpr ApiOperations kQuotaOperations = {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                                            {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                                            {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}};
constexpr ApiOperations kSLAEventOperations = {{0, API_FLAG_REQ_LIST},
                                               {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                                               {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}};
constexpr ApiMessageEntry kClientRows[] = {
    QV_MESSAGE_ROW(LoginW, {{0, kLoginWParts}}, ApiAccess::kAny, &SysOnLoginW),
    QV_MESSAGE_ROW(LoginCookie, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kAny, &SysOnLoginCookie),
    QV_MESSAGE_ROW(UserID,
                   {{0, kUserIdRequestList},
                    {1, kUserIdRequestList},
                    {2, kUserIdRequestList},
                    {3, kUserIdRequestList},
                    {4, API_FLAG_RESP_LIST},
                    {5, kUserIdRequestList},
                    {6, kUserIdAnswerList},
                    {7, kUserIdAnswerList},
                    {8, kUserIdAnswerList},
                    {9, kUserIdAnswerList}},
                   ApiAccess::kLoggedIn, &SysOnUserID),
    QV_MESSAGE_ROW(FileQueue, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ErrorReport, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvCheckVer, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnQvCheckVer),
    QV_MESSAGE_ROW(QvClientInfo,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnQvClientInfo),
    QV_MESSAGE_ROW(RestoreReqFiles,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                    {kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &SysOnRestoreReqFiles),
    QV_MESSAGE_ROW(RestoreRequest, {{0, API_FLAG_REQ_HEADER}, {kAnyOperation, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &SysOnRestoreRequest),
    QV_MESSAGE_ROW(RestoreResumeFiles, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &SysOnRestoreResumeFiles),
    QV_MESSAGE_ROW(UserMsg,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {2, API_FLAG_RESP_LIST},
                    {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                    {4, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &SysOnUserMsg),
    QV_MESSAGE_ROW(Complete, {{0, kReqAll}, {kAnyOperation, kReqAll}}, ApiAccess::kLoggedIn, &SysOnComplete),
    QV_MESSAGE_ROW(ActivityStatus, {{0, kReqHeader}, {1, kReqHeader}}, ApiAccess::kLoggedIn, &SysOnActivityStatus),
    QV_MESSAGE_ROW(CDRstRequest,
                   {{0, API_FLAG_REQ_HEADER}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}, {2, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &SysOnCDRstRequest),
    QV_MESSAGE_ROW(QvMedia, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &SysOnQvMedia),
    QV_MESSAGE_ROW(RestoreReqFLR,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                    {1, API_FLAG_REQ_LIST},
                    {kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, &SysOnRestoreReqFLR),
    QV_MESSAGE_ROW(EnableTools, {{0, kToolsReport}, {1, kToolsReport}, {2, kToolsQuery}}, ApiAccess::kLoggedIn,
                   &SysOnEnableTools),
    QV_MESSAGE_ROW(EnableTools_v2, {{0, kToolsReport}, {1, kToolsReport}, {2, kToolsBoth}, {3, kToolsQuery}},
                   ApiAccess::kLoggedIn, &SysOnEnableTools_v2),
    QV_MESSAGE_ROW(EnableTools_v3,
                   {{0, kToolsReport}, {1, kToolsReport}, {2, kToolsBoth}, {3, kToolsReport}, {4, kToolsQuery}},
                   ApiAccess::kLoggedIn, &SysOnEnableTools_v3),
    QV_MESSAGE_ROW(EnableTools_v4,
                   {{0, kToolsReport}, {1, kToolsReport}, {2, kToolsBoth}, {3, kToolsReport}, {4, kToolsQuery}},
                   ApiAccess::kLoggedIn, &SysOnEnableTools_v4),
    QV_MESSAGE_ROW(EnableTools_v5,
                   {{0, kToolsReport}, {1, kToolsReport}, {2, kToolsBoth}, {3, kToolsReport}, {4, kToolsQuery}},
                   ApiAccess::kLoggedIn, &SysOnEnableTools_v5),
    QV_MESSAGE_ROW(BackupFile,
                   {{0, API_FLAG_REQ_LIST},
                    {1, kReqHeader | API_FLAG_RESP_LIST},
                    {2, kReqAll},
                    {3, kReqHeader},
                    {4, kReqHeader},
                    {5, kReqAll}},
                   ApiAccess::kLoggedIn, &SysOnBackupFile),
    QV_MESSAGE_ROW(BackupFileW,
                   {{0, kReqAll},
                    {1, kReqHeader | API_FLAG_RESP_LIST},
                    {2, kReqAll},
                    {3, kReqHeader},
                    {4, kReqHeader},
                    {5, kReqAll}},
                   ApiAccess::kLoggedIn, &SysOnBackupFile),
    QV_MESSAGE_ROW(DeleteRequest,
                   {{kDeleteOpAddZek, kReqAll},
                    {kDeleteOpDeleteLast, kReqAll},
                    {kDeleteOpDeleteGeneration, kReqAll | API_FLAG_RESP_LIST},
                    {kDeleteOpRequest, kReqHeader | API_FLAG_RESP_LIST},
                    {kDeleteOpStartDelete, kReqHeader},
                    {kDeleteOpPosted, kReqAll | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &SysOnDeleteRequest),
    QV_MESSAGE_ROW(StartDelete, {{0, kReqAll | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &SysOnStartDelete),
    QV_MESSAGE_ROW(StartDelete_v2, {{0, kReqAll | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &SysOnStartDelete_v2),
    QV_MESSAGE_ROW(LocalDeleteLogs, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &SysOnLocalDeleteLogs),
    QV_MESSAGE_ROW(Client2FA,
                   {{kClient2FAOpReplaceUsers, kReqAll | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
                    {kClient2FAOpListUsers, API_FLAG_RESP_LIST},
                    {kClient2FAOpSendAdminCode, kReqHeader | API_FLAG_RESP_HEADER},
                    {kClient2FAOpSendUserCode, kReqHeader | API_FLAG_RESP_HEADER},
                    {kClient2FAOpUseAdminCode, kReqHeader | API_FLAG_RESP_HEADER},
                    {kClient2FAOpUseUserCode, kReqHeader | API_FLAG_RESP_HEADER},
                    {kClient2FAOpMarkUserCode, kReqHeader | API_FLAG_RESP_HEADER},
                    {kClient2FAOpMarkAdminCode, kReqHeader | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &SysOnClient2FA),
    QV_MESSAGE_ROW(StartBackup, {{0, kStartBackupParts}}, ApiAccess::kLoggedIn, &SysOnStartBackup),
    QV_MESSAGE_ROW(StartBackup_v2, {{0, kStartBackupParts}}, ApiAccess::kLoggedIn, &SysOnStartBackup_v2),
    QV_MESSAGE_ROW(BackupDir,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}, {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kLoggedIn, nullptr),
    // Asked of the client by the synchronisation session; no handler here.
    QV_MESSAGE_ROW(FullSyncInfo, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(SyncDir,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                    {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnSyncDir),
    QV_MESSAGE_ROW(ResumeAclBuffer, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(ResumeFiles, {{0, API_FLAG_REQ_HEADER}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(GetFileSignature, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}, {1, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(SyncUnconfirmed, {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnSyncUnconfirmed),
    QV_MESSAGE_ROW(InitBackupStatus, {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &SysOnInitBackupStatus),
    QV_MESSAGE_ROW(BackupSizeCookie, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &SysOnBackupSizeCookie),
    QV_MESSAGE_ROW(QvClientContact, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn, &SysOnQvClientContact),
    QV_MESSAGE_ROW(StoredSize, {{0, kHeaderAnswer | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn, &SysOnStoredSize),
    QV_MESSAGE_ROW(DetailedSetSize, {{0, kHeaderAnswer}}, ApiAccess::kLoggedIn, &SysOnDetailedSetSize),
    QV_MESSAGE_ROW(PubFile, {{0, kHeaderAnswer}}, ApiAccess::kLoggedIn, &SysOnPubFile),
    QV_MESSAGE_ROW(SLACreditScale,
                   {{0, API_FLAG_REQ_LIST | kRespList},
                    {1, API_FLAG_REQ_HEADER},
                    {2, API_FLAG_REQ_LIST},
                    {3, kHeaderAnswer}},
                   ApiAccess::kLoggedIn, &SysOnSLACreditScale),
    QV_MESSAGE_ROW(SystemCalendar, {{0, kHeaderAnswer}, {1, API_FLAG_REQ_LIST}}, ApiAccess::kLoggedIn,
                   &SysOnSystemCalendar),
    QV_MESSAGE_ROW(Version, {{0, kRespList}}, ApiAccess::kLoggedIn, &SysOnVersion),
    QV_MESSAGE_ROW(ProcessTime,
                   {{0, kReqAll}, {1, kReqHeader}, {2, kReqAll}, {3, kHeaderAnswer}},
                   ApiAccess::kLoggedIn, &SysOnProcessTime),
    // AutoUpgrade: the version report goes, the verdict and its (empty) list
    // come back (serv/clnt/autoupgrade.h).  ConfigUpdate and
    // ConfigUpdateData: header for header, no item count either way
    // (serv/clnt/clientsettings.h).  CheckResendLib: the set goes, the files
    // to send again come back (serv/clnt/setchecks.h).
    QV_MESSAGE_ROW(AutoUpgrade, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnAutoUpgrade),
    QV_MESSAGE_ROW(ConfigUpdate, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &SysOnConfigUpdate),
    QV_MESSAGE_ROW(ConfigUpdateData, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &SysOnConfigUpdateData),
    QV_MESSAGE_ROW(CheckResendLib, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &SysOnCheckResendLib),
    QV_MESSAGE_ROW(AdminFile, {{0, kAdminFileParts}, {1, API_FLAG_REQ_HEADER}, {2, kAdminFileParts}},
                   ApiAccess::kLoggedIn, SysOnAdminFile),
    QV_MESSAGE_ROW(Recovery, {{0, kReqAll}}, ApiAccess::kLoggedIn, &SysOnRecovery),
    // Restore reasons, the box's location, wipe and lock orders and status,
    // the branding package, one stored file, the telemetry servers with the
    // client's keys (serv/clnt/telemetryinfo.h) and the LDAP credentials
    // (serv/clnt/).  UserBranding and RestoreFile: the
    // request's header goes, the response's header and pieces come back;
    // LdapCredentials 0 submits (header for header), 1 asks for a check
    // with the stored settings (the response's header).
    QV_MESSAGE_ROW(RestoreReason, kRestoreReasonOperations, ApiAccess::kLoggedIn, &SysOnRestoreReason),
    QV_MESSAGE_ROW(BoxGeoLocInfo, kGeoLocOperations, ApiAccess::kLoggedIn, &SysOnBoxGeoLocInfo),
    QV_MESSAGE_ROW(BoxRemoteWipe, kBoxOrderOperations, ApiAccess::kLoggedIn, &SysOnBoxRemoteWipe),
    QV_MESSAGE_ROW(BoxDeviceLock, kBoxOrderOperations, ApiAccess::kLoggedIn, &SysOnBoxDeviceLock),
    QV_MESSAGE_ROW(BoxStatus, {{0, API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn, &SysOnBoxStatus),
    QV_MESSAGE_ROW(UserBranding, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnUserBranding),
    QV_MESSAGE_ROW(TelemetryServerInfo, {{0, API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &SysOnTelemetryServerInfo),
    QV_MESSAGE_ROW(RestoreFile, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnRestoreFile),
    // LdapCredentials: serv/clnt/ldapcredentials.h.
    QV_MESSAGE_ROW(LdapCredentials, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}, {1, API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &SysOnLdapCredentials),
    // Billing parameters and quotas (serv/clnt/billingrequests.h,
    // quotarequests.h).  SLAEvent is answered on the operator port only; the
    // client side builds it.
    QV_MESSAGE_ROW(BillingParameters, {{0, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &SysOnBillingParameters),
    QV_MESSAGE_ROW(SLAEvent, kSLAEventOperations, ApiAccess::kLoggedIn, nullptr),
    QV_MESSAGE_ROW(CustomerQuota, kQuotaOperations, ApiAccess::kLoggedIn, &SysOnCustomerQuota),
    QV_MESSAGE_ROW(ClientQuota, kQuotaOperations, ApiAccess::kLoggedIn, &SysOnClientQuota),
    // Application upgrades (serv/clnt/appupgrades.h), the backup policy and
    // the monitoring centres (serv/clnt/clientcontact.h), the client's nodes
    // (serv/clnt/clientidentity.h) and bandwidth (serv/clnt/clientsettings.h)
    // are answered.
    // Key escrow (serv/clnt/keyescrow.h), the backup sets' figures and their
    // check (serv/clnt/setchecks.h) are answered.
    // EscrowEncKey: 0 and 2 escrow the request's keys, 1 asks for the state,
    // 3 withdraws.  NativeSetInfo: 0 reports the sets' figures as request
    // items, 1 answers the native-size setting, 2 the figures held as items.
    // CheckBackupSet runs on the asynchronous worker.  AppUpgrades: 0 lists
    // the packages, 1 pushes the one the request names
    // (serv/clnt/appupgrades.h).  NOCSettings lists
    // 1 and 2, which the server is to refuse.
    QV_MESSAGE_ROW(EscrowEncKey,
                   {{kEscrowOpStore, kReqHeader | API_FLAG_RESP_HEADER},
                    {kEscrowOpQuery, API_FLAG_RESP_HEADER},
                    {kEscrowOpStoreAgain, kReqHeader | API_FLAG_RESP_HEADER},
                    {kEscrowOpWithdraw, kReqHeader}},
                   ApiAccess::kLoggedIn, &SysOnEscrowEncKey),
    QV_MESSAGE_ROW(NativeSetInfo,
                   {{kNativeSetInfoOpReport, API_FLAG_REQ_LIST},
                    {kNativeSetInfoOpSetting, API_FLAG_RESP_HEADER},
                    {kNativeSetInfoOpFigures, API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnNativeSetInfo),
    QV_MESSAGE_ROW(CheckBackupSet, {{0, kReqHeader | API_FLAG_RESP_HEADER}}, ApiAccess::kLoggedIn,
                   &SysOnCheckBackupSet),
    QV_MESSAGE_ROW(RegisterClientCluster, {{0, kReqAll}}, ApiAccess::kLoggedIn, &SysOnRegisterClientCluster),
    QV_MESSAGE_ROW(AppUpgrades,
                   {{kAppUpgradesOpList, API_FLAG_RESP_LIST}, {kAppUpgradesOpPush, kReqHeader | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, &SysOnAppUpgrades),
    QV_MESSAGE_ROW(BandwidthBox, {{0, kReqAll | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn,
                   &SysOnBandwidthBox),
    QV_MESSAGE_ROW(QvSBackupPolicy,
                   {{kBackupPolicyOpHeader, API_FLAG_RESP_HEADER},
                    {kBackupPolicyOpWithText, API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnQvSBackupPolicy),
    QV_MESSAGE_ROW(NOCSettings,
                   {{0, API_FLAG_RESP_LIST}, {1, API_FLAG_RESP_LIST}, {2, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnNOCSettings),
};

}  // namespace

std::span<const ApiMessageEntry> ClientMessageRows()
{
    return kClientRows;
}

CClientCreator g_ClientCreator({TransportMessageRows(), kClientRows});
