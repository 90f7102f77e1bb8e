#include "serv/clnt/restorerequest.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/media/cdrestoreactivity.h"
#include "activity/archiving/archiverequests.h"
#include "activity/archiving/nativearchive.h"
#include "activity/validation/qvvalidation.h"
#include "activity/restore/restoreactivity.h"
#include "api/apimanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/auditedinsert.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"
#include "system/chain/clientfilequeue.h"
#include "system/notify/snmpmanager.h"
#include "activity/archiving/zekarchivingactivity.h"
#include "activity/archiving/zekrequestactivity.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kRestoreErrorType = 0x301;
constexpr int32_t kDisabledSetOptions = kRestoreOptDisabledA | kRestoreOptDisabledB;
// Holder kinds of the set's locks: a restore session (also the kind a media
// order's persistent lock names), a validation, a native-archive transfer.
constexpr int32_t kRestoreLockType = 3;
constexpr int32_t kValidationLockType = 7;
constexpr int32_t kNativeArchiveLockType = 34;
// The director's id sequence of media orders (cdrequests.id).
constexpr int32_t kMediaOrderIdKind = 9;
// cdrequests in the audit table list.
constexpr int kMediaOrderAuditTable = 25;
// The SNMP event of a media order.
constexpr int64_t kSnmpEventMediaOrder = 0x2;
constexpr int kArchiveRequestFlag = 0;
// Bit 0 of a client's archive options: every generation of each listed file.
constexpr int64_t kArchiveAllGenerations = 0x1;
constexpr const char kMediaOrderProduceTime[] = "00/00/0000 00:00:00";
constexpr const char kMediaOrderClientSQL[] = "SELECT account_num, qvbox_snum FROM qvbox WHERE box_id = :BoxID";
constexpr const char kMediaOrderPriceSQL[] = "SELECT unitprice, fixedprice FROM cdspecs WHERE media = :Media";
constexpr const char kMediaOrderStoppedSQL[] =
    "UPDATE cdrequests SET state = :State, requestfinishtime = :FinishTime WHERE id = :ID";

bool Refuse(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kRestoreErrorType, pszKey);
    return false;
}

// A fixed text field of the request up to its first NUL.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// What every path of a request shares.
struct RestoreStart {
    Api_Server_Manager* pDispatcher = nullptr;
    IClientSession* pSession = nullptr;
    ClientSessionIds ids;
    const RestoreRequestReq* pRequest = nullptr;
    int64_t nStatus = 0;
    // The set's description as the synchronisation check loaded it (empty
    // when it could not be loaded).
    std::unique_ptr<CDirDesc> pDesc;
    // The client's connection and its file queue (the session), once the
    // connection check has passed.
    std::shared_ptr<Api_Manager> pConnection;
    std::shared_ptr<IClientFileQueue> pFileQueue;
};

// The set's description is in step with the client's time.  A failure
// ends the request only with strict synchronisation; otherwise, and on
// success, the error is cleared.
bool CheckSetSync(RestoreStart& start, CApiError& error)
{
    const RestoreRequestReq& request = *start.pRequest;
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, start.ids.nAccountId, start.ids.nClientId, request.m_nBackupSetId);
    start.pDesc = std::make_unique<CDirDesc>(g_sPathManager.GetExtendFS());
    CApiError loadError;
    bool bInStep = false;
    if (!start.pDesc->Load(sFolder, loadError)) {
        SetKeyError(error, kRestoreErrorType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
        error.AddErrorText(loadError.m_sText.c_str());
    } else {
        bInStep = CheckBackupSetSync(*start.pDesc, sFolder, request.m_nSyncTime, (start.nStatus & 1) != 0, error);
    }
    if (bInStep || request.m_nStrictSync == 0) {
        error = CApiError();
        return true;
    }
    return false;
}

// The request's connection is still open; its handles are kept.
bool CheckConnection(RestoreStart& start, CApiError& error)
{
    start.pConnection = start.pDispatcher->GetConnection();
    // The sessions send through the connection's file queue: the dispatcher.
    start.pFileQueue = std::dynamic_pointer_cast<IClientFileQueue>(start.pDispatcher->GetSelf().lock());
    if (!start.pConnection || !start.pConnection->IsConnected() || !start.pFileQueue)
        return Refuse(error, "ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START");
    return true;
}

// ---- media order

// The client's account and client numbers; no row leaves both empty.
bool ReadClientNumbers(int64_t nClientId, std::string& sAccountNumber, std::string& sClientNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kMediaOrderClientSQL;
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        sAccountNumber = sysdb::ColumnText(*rows, 0);
        sClientNumber = sysdb::ColumnText(*rows, 1);
    }
    return true;
}

// The media kind's unit and fixed price added up.  A kind that cdspecs does
// not offer is refused: the order could not be priced or produced.
bool ReadMediaPrice(const std::string& sMedia, double& dPrice, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kMediaOrderPriceSQL;
    query.SetString(":Media", sMedia);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kRestoreErrorType, "QVERR_UNKNOWN_MEDIA", sMedia);
        return false;
    }
    double dUnit = 0;
    double dFixed = 0;
    rows->getDouble(0, dUnit);
    rows->getDouble(1, dFixed);
    dPrice = dUnit + dFixed;
    return true;
}

std::string LocalTimeText(time_t tNow)
{
    struct tm local {};
    localtime_r(&tNow, &local);
    char sz[32] = {};
    std::strftime(sz, sizeof sz, "%m/%d/%Y %H:%M:%S", &local);
    return sz;
}

// The order's cdrequests row through the audited insert, the session's
// login name as the acting user.
bool InsertMediaOrder(const RestoreStart& start, int64_t nOrderId, const std::string& sAccountNumber,
                      const std::string& sClientNumber, double dPrice, CApiError& error)
{
    const ClientAuditedInsertFn pfnInsert = ClientAuditedInsert();
    if (pfnInsert == nullptr) {
        SetKeyError(error, kRestoreErrorType, "QVERR_RESTORE_KIND_NOT_AVAILABLE", "media order");
        return false;
    }
    const RestoreRequestReq& request = *start.pRequest;
    ApiPreparedStatement values;
    values.SetLong(":CDID", nOrderId);
    values.SetString(":UserName", FieldText(request.m_szUserName));
    values.SetLong(":AccountID", start.ids.nAccountId);
    values.SetString(":AccountNum", sAccountNumber);
    values.SetLong(":BoxID", start.ids.nClientId);
    values.SetString(":BoxNum", sClientNumber);
    values.SetLong(":SetID", request.m_nBackupSetId);
    values.SetLong(":SetType", 0);
    values.SetString(":SetName", request.m_sBackupSetName);
    values.SetString(":ReceivedTime", LocalTimeText(std::time(nullptr)));
    values.SetString(":ProduceTime", kMediaOrderProduceTime);
    values.SetLong(":State", 0);
    values.SetDouble(":Price", dPrice);
    values.SetLong(":DiskNums", 0);
    values.SetString(":Media", FieldText(request.m_szMedia));
    values.SetLong(":Options", request.m_nRequestOptions);
    values.SetString(":Mailing", "");
    values.SetString(":Telephone", "");
    values.SetString(":Person", "");
    values.SetLong(":NumFiles", 0);
    values.SetDouble(":FBytes", 0.0);
    values.SetDouble(":VBytes", 0.0);
    values.SetLong(":FailedFiles", 0);
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"id", ":CDID"},           {"username", ":UserName"},         {"accountid", ":AccountID"},
        {"accountnum", ":AccountNum"}, {"boxid", ":BoxID"},           {"qvboxnumber", ":BoxNum"},
        {"setid", ":SetID"},       {"settype", ":SetType"},           {"bsetname", ":SetName"},
        {"receivedtime", ":ReceivedTime"}, {"producetime", ":ProduceTime"}, {"state", ":State"},
        {"price", ":Price"},       {"disknums", ":DiskNums"},         {"media", ":Media"},
        {"options", ":Options"},   {"mailing", ":Mailing"},           {"telephone", ":Telephone"},
        {"person", ":Person"},     {"numfiles", ":NumFiles"},         {"fbytes", ":FBytes"},
        {"vbytes", ":VBytes"},     {"failedfiles", ":FailedFiles"},
    };
    return pfnInsert(error, start.pDispatcher->GetUserName(), values, kMediaOrderAuditTable, columns,
                     {"id", "accountnum", "qvboxnumber", "setid", "bsetname"});
}

// An order whose activity never ran is closed as stopped at once (as the
// next start of the server would), so that it is not left waiting.
void MarkMediaOrderStopped(int64_t nOrderId)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = kMediaOrderStoppedSQL;
    update.SetLong(":State", CCDRestoreActivity::kStateStopped);
    update.SetLong(":FinishTime", static_cast<int64_t>(std::time(nullptr)));
    update.SetLong(":ID", nOrderId);
    sysdb::Execute(*pDatabase, update, error);
}

// The steps of a media order after its persistent lock: the caller removes
// the lock when this fails.
bool PlaceMediaOrder(RestoreStart& start, CApiError& error)
{
    const RestoreRequestReq& request = *start.pRequest;
    if (!CheckSetSync(start, error))
        return false;
    std::string sAccountNumber;
    std::string sClientNumber;
    if (!ReadClientNumbers(start.ids.nClientId, sAccountNumber, sClientNumber, error))
        return false;
    double dPrice = 0;
    if (!ReadMediaPrice(FieldText(request.m_szMedia), dPrice, error))
        return false;
    const int64_t nOrderId = GetQvDirector().getNextSysID(kMediaOrderIdKind);
    if (!InsertMediaOrder(start, nOrderId, sAccountNumber, sClientNumber, dPrice, error))
        return false;
    if (!CheckConnection(start, error)) {
        MarkMediaOrderStopped(nOrderId);
        return false;
    }
    auto pActivity = std::make_shared<CCDRestoreActivity>(start.pDesc->text1, nOrderId, start.ids.nAccountId,
                                                          start.ids.nClientId, request.m_nBackupSetId,
                                                          request.m_nRequestOptions, start.pFileQueue);
    if (!start.pSession->StartSessionActivity(pActivity, error)) {
        MarkMediaOrderStopped(nOrderId);
        return false;
    }
    return true;
}

bool StartMediaOrder(RestoreStart& start, CApiError& error)
{
    const RestoreRequestReq& request = *start.pRequest;
    g_SnmpManager.SendTrap(kSnmpEventMediaOrder, 0);
    if (request.m_nRequestOptions != 0 && Settings().GetBool(configid::kReadOnlyServer))
        return Refuse(error, "QVERR_QVSYS_READ_ONLY");
    const ClientSessionIds& ids = start.ids;
    if (!GetQvDirector().PersistentLock(ids.nAccountId, ids.nClientId, request.m_nBackupSetId,
                                        kPersistentLockMediaRequest, kRestoreLockType,
                                        g_ResourceReader.getActivityName("CDREQUEST"), error, false))
        return false;
    if (PlaceMediaOrder(start, error))
        return true;
    // The order did not start: its lock goes, its error stays.
    GetQvDirector().PersistentUnlock(ids.nAccountId, ids.nClientId, request.m_nBackupSetId,
                                     kPersistentLockMediaRequest);
    return false;
}

// ---- archive request

bool StartArchiveRequest(RestoreStart& start, CApiError& error)
{
    const RestoreRequestReq& request = *start.pRequest;
    if (!CheckSetSync(start, error) || !CheckConnection(start, error))
        return false;
    // The bits only the server sets are never taken from the client.
    const int64_t nOptions =
        ClientArchiveRequestOptions(request.m_nRequestOptions, Settings().GetBool(configid::kClientToolsFlag));
    const std::shared_ptr<CZekArchivingActivity> pArchiving =
        CreateZekArchivingActivity(start.ids.nAccountId, start.ids.nClientId, request.m_nBackupSetId,
                                   request.m_sArchiveText, nOptions, start.pDispatcher->GetUserName(),
                                   kArchiveRequestFlag, error);
    if (!pArchiving)
        return false;
    if (!CheckConnection(start, error)) {
        pArchiving->CompleteRequest();
        pArchiving->EndJob();
        return false;
    }
    // The request activity is the job's request activity before the job
    // runs, so that its first messages reach the client.
    auto pRequestActivity = std::make_shared<CZekRequestActivity>(
        request.m_sBackupSetName, start.ids.nAccountId, start.ids.nClientId, start.pDispatcher->GetUserName(),
        request.m_nBackupSetId, (request.m_nRequestOptions & kArchiveAllGenerations) != 0, pArchiving,
        start.pConnection);
    pArchiving->SetRequestActivity(pRequestActivity);
    if (!StartZekArchivingActivity(pArchiving, error))
        return false;
    if (start.pSession->StartSessionActivity(pRequestActivity, error))
        return true;
    // Without its feeder the job would wait for items forever: it is
    // stopped and its input closed; its row stays for a later run.
    pArchiving->StopFromRequest();
    CApiError ignored;
    pArchiving->WaitForCompletion(ignored);
    return false;
}

// ---- restore session, validation, native-archive transfer

struct LockChoice {
    int32_t nMode;
    int32_t nLockType;
    const char* pszNameKey;
};

LockChoice LockFor(int64_t nKind)
{
    if (nKind == kRestoreKindNativeTransfer)
        return {kLockModeReadOnly, kNativeArchiveLockType, "NATIVE_ARCHIVE"};
    if (nKind == kRestoreKindValidate)
        return {kLockModeReadWrite, kValidationLockType, "VALIDATION"};
    return {kLockModeReadOnly, kRestoreLockType, "RESTORE"};
}

bool StartSetSession(RestoreStart& start, CApiError& error)
{
    const RestoreRequestReq& request = *start.pRequest;
    const LockChoice choice = LockFor(request.m_nRequestKind);
    const std::string sLockName = g_ResourceReader.getActivityName(choice.pszNameKey);
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockClientSet(start.ids.nAccountId, start.ids.nClientId, request.m_nBackupSetId, choice.nMode,
                       choice.nLockType, sLockName, pLock, error))
        return false;
    if (!CheckSetSync(start, error) || !CheckConnection(start, error))
        return false;

    if (request.m_nRequestKind == kRestoreKindNativeTransfer) {
        NativeArchiveStartRequest transfer;
        transfer.nAccountId = start.ids.nAccountId;
        transfer.nClientId = start.ids.nClientId;
        transfer.sClientNumber = start.pDispatcher->GetUserName();
        transfer.pConnection = start.pConnection;
        transfer.pFileQueue = start.pFileQueue;
        transfer.nSetId = request.m_nBackupSetId;
        transfer.sRequestText = request.m_sBackupSetName;
        transfer.nRequestNumber = request.m_nSyncTime;
        transfer.nAccountKeyType = request.m_nKeyValue1;
        transfer.pAccountBlock = request.m_KeyBlock1;
        transfer.pClientBlock = request.m_KeyBlock2;
        transfer.pSetLock = pLock;
        std::shared_ptr<CClientActivity> pTransfer;
        if (!StartNativeArchiveActivity(transfer, error, pTransfer))
            return false;
        if (!pTransfer || !start.pSession->StartSessionActivity(pTransfer, error))
            return false;
        GetQvDirector().SetActivityOwnership(pTransfer->GetActivityId(), pLock);
        return true;
    }
    if (request.m_nRequestKind == kRestoreKindValidate) {
        ValidationSessionStart session;
        session.sDescription = request.m_sBackupSetName;
        session.nAccountId = start.ids.nAccountId;
        session.nClientId = start.ids.nClientId;
        session.nSetId = request.m_nBackupSetId;
        session.nAccountKeyType = request.m_nKeyValue1;
        std::memcpy(session.accountKeyBlock, request.m_KeyBlock1, sizeof(session.accountKeyBlock));
        std::memcpy(session.privateKeyBlock, request.m_KeyBlock2, sizeof(session.privateKeyBlock));
        session.sClientNumber = start.pDispatcher->GetUserName();
        auto pValidation = std::make_shared<CQvValidation>(session, start.pConnection, start.pFileQueue);
        explicit_bzero(session.accountKeyBlock, sizeof(session.accountKeyBlock));
        explicit_bzero(session.privateKeyBlock, sizeof(session.privateKeyBlock));
        // Keys that cannot be proven refuse the request itself: the client
        // learns why, and nothing of the set is read.
        if (!pValidation->PrepareKeys(error))
            return false;
        pValidation->HoldSetLock(pLock);
        if (!start.pSession->StartSessionActivity(pValidation, error))
            return false;
        GetQvDirector().SetActivityOwnership(pValidation->GetActivityId(), pLock);
        return true;
    }

    RestoreSessionStart session;
    session.nRequestFlags = static_cast<uint32_t>(request.m_nOptions);
    session.sDescription = request.m_sBackupSetName;
    session.nAccountId = start.ids.nAccountId;
    session.nClientId = start.ids.nClientId;
    session.nSetId = request.m_nBackupSetId;
    session.nThreadCount = request.m_nRestoreThreads;
    session.nReason = request.m_nRestoreReason;
    session.sClientNumber = start.pDispatcher->GetUserName();
    auto pActivity = std::make_shared<CRestoreActivity>(session, start.pConnection, start.pFileQueue);
    pActivity->HoldSetLock(pLock);
    if (!start.pSession->StartSessionActivity(pActivity, error))
        return false;
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    return true;
}

}  // namespace

bool StartRestoreRequest(Api_Server_Manager* pDispatcher, const RestoreRequestReq& request, int64_t nStatus,
                         CApiError& error)
{
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (pSession == nullptr)
        return Refuse(error, "QVERR_INVALID_OPERATION");
    if ((request.m_nOptions & kDisabledSetOptions) != 0) {
        SetKeyError(error, kRestoreErrorType, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        return false;
    }
    const bool bMediaOrder = (request.m_nOptions & kRestoreOptMediaOrder) != 0;
    if (!bMediaOrder && (request.m_nOptions & kRestoreOptRefused) != 0)
        return Refuse(error, "QVERR_INVALID_OPERATION");
    // One activity at a time on a connection: a start while one runs would
    // end the running one.
    if (pSession->HasRunningActivity())
        return Refuse(error, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
    // The set's number names a directory of the client's tree.
    if (request.m_nBackupSetId < 1)
        return Refuse(error, "QVERR_INVALID_DIR_LOCATION");

    RestoreStart start;
    start.pDispatcher = pDispatcher;
    start.pSession = pSession;
    start.ids = pSession->SessionIds();
    start.pRequest = &request;
    start.nStatus = nStatus;
    if (bMediaOrder)
        return StartMediaOrder(start, error);
    if ((request.m_nOptions & kRestoreOptArchive) != 0)
        return StartArchiveRequest(start, error);
    return StartSetSession(start, error);
}

int SysOnRestoreRequest(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pRestore = dynamic_cast<RestoreRequest_Request_Msg*>(pRequest);
    if (nOperation != 0 || pRestore == nullptr || ClientSessionOf(pDispatcher) == nullptr) {
        SetKeyError(pResponse->m_Error, kRestoreErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    StartRestoreRequest(pDispatcher, pRestore->m_Header, pRequest->m_nStatus, pResponse->m_Error);
    return 0;
}
