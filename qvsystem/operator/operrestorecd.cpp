#include "qvsystem/operator/operrestorecd.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "activity/media/mediaorderactivities.h"
#include "api/encryptedvalue.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/noderoots.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/chain/activitymanager.h"
#include "system/streams/filestream.h"
#include "system/streams/pathdirectories.h"

namespace operrestorecd {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr int32_t kPersistentLockType = 2;
constexpr int32_t kStateCancelled = -3;
constexpr int32_t kStateMarked = -4;
constexpr size_t kCookieBytes = 16;

// Only an order that no activity works on and that is not already mailed
// changes; RETURNING tells whether this statement was the one that changed it.
// A mailed order (5) is refused too: the operator's copy of its state may be
// from before another operator marked it produced.
constexpr const char kCancelSQL[] =
    "UPDATE cdrequests SET state = :State WHERE id = :ID AND state NOT IN (3, 5, -3, -4) RETURNING id";
constexpr const char kMarkSQL[] =
    "UPDATE cdrequests SET state = :State, price = :Price, disknums = :Disks, producetime = :ProduceTime, "
    "copies = :Copies, unitprice = :UnitPrice, fixedprice = :FixedPrice "
    "WHERE id = :ID AND state NOT IN (3, 5, -3, -4) RETURNING id";
constexpr const char kHistorySQL[] = "INSERT INTO cdrequests_history SELECT * FROM cdrequests WHERE id = :ID";
constexpr const char kStateOfSQL[] = "SELECT state FROM cdrequests WHERE id = :ID";
constexpr const char kNodeOfSQL[] = "SELECT cluster_id FROM cdrequests WHERE id = :ID";
constexpr const char kListSQL[] =
    "SELECT c.id, c.username, c.accountid, c.accountnum, c.boxid, c.qvboxnumber, c.setid, "
    "CASE WHEN EXISTS (SELECT 1 FROM cdspecs s WHERE s.media = c.media AND s.capacity > 0) THEN 0 ELSE 1 END, "
    "c.bsetname, c.receivedtime, c.producetime, c.state, c.price, c.disknums, c.media, c.options, c.mailing, "
    "c.telephone, c.person, c.numfiles, c.fbytes, c.vbytes, c.failedfiles, c.writing_time_in_min, c.buf_dir, "
    "c.cluster_id FROM cdrequests c ORDER BY c.id";
constexpr const char kBufferPathSQL[] = "SELECT buffer_path FROM cd_buffer_path WHERE cluster_id = :Node";
constexpr const char kOrderIdsSQL[] = "SELECT accountid, boxid, setid FROM cdrequests WHERE id = :ID";
constexpr const char kOrderBufferSQL[] = "SELECT cluster_id, buf_dir FROM cdrequests WHERE id = :ID";
constexpr const char kStoreBufferSQL[] = "UPDATE cdrequests SET cluster_id = :Node, buf_dir = :Dir WHERE id = :ID";
constexpr const char kRecordBufferSQL[] =
    "INSERT INTO cd_buffer_path (cluster_id, buffer_path) VALUES (:Node, :Dir) "
    "ON CONFLICT (cluster_id) DO UPDATE SET buffer_path = EXCLUDED.buffer_path "
    "WHERE cd_buffer_path.buffer_path <> EXCLUDED.buffer_path";
constexpr const char kCookieSQL[] = "SELECT enc_cookie FROM qvbox WHERE box_id = :BoxID";

// The rows of a query, or null with the database's error.
std::unique_ptr<ApiResultSet> Rows(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

bool PathExists(const std::string& sPath)
{
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0;
}

std::string WithSlash(std::string sPath)
{
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    return sPath;
}

// The refusal of an order that did not change: gone, or another
// operation's.
void SetUnchangedError(ApiDatabase& database, int64_t nRequestId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kStateOfSQL;
    query.SetLong(":ID", nRequestId);
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    if (!rows)
        return;
    if (rows->Next() == 0)
        SetKeyError(error, kKeyType, "QVERR_CD_USED_BY_ANOTHER_ACTIVITY");
    else
        SetKeyError(error, kKeyType, "QVERR_CD_REQUEST_NOT_FOUND", static_cast<int32_t>(nRequestId));
}

bool StartRemoval(CActivityManager& activities, const RestoreCD_Request_Msg& request, int32_t nMode,
                  CApiError& error)
{
    auto pActivity = std::make_shared<CDelCDActivity>(request.m_Header.m_nRequestId,
                                                      RecordFieldText(request.m_Header.m_szUserName), nMode);
    return activities.StartActivity(pActivity, error);
}

void Cancel(ApiDatabase& database, CActivityManager& activities, const RestoreCD_Request_Msg& request,
            CApiError& error)
{
    ApiPreparedStatement update;
    update.m_sSQL = kCancelSQL;
    update.SetLong(":State", kStateCancelled);
    update.SetLong(":ID", request.m_Header.m_nRequestId);
    std::unique_ptr<ApiResultSet> rows = Rows(database, update, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        rows.reset();
        SetUnchangedError(database, request.m_Header.m_nRequestId, error);
        return;
    }
    rows.reset();
    StartRemoval(activities, request, CDelCDActivity::kModeDelete, error);
}

void MarkProduced(ApiDatabase& database, CActivityManager& activities, RestoreCD_Request_Msg& request,
                  CApiError& error)
{
    RestoreCDReq& header = request.m_Header;
    char szTime[32] = {};
    const time_t tNow = time(nullptr);
    struct tm local {};
    localtime_r(&tNow, &local);
    strftime(szTime, sizeof(szTime), "%m/%d/%Y %H:%M:%S", &local);
    CopyRecordText(header.m_szProduceTime, szTime);
    {
        sysdb::CTransaction transaction(database);
        if (!transaction.Begin(error))
            return;
        ApiPreparedStatement update;
        update.m_sSQL = kMarkSQL;
        update.SetLong(":State", kStateMarked);
        update.SetDouble(":Price", header.m_dPrice);
        update.SetLong(":Disks", header.m_nDiskCount);
        update.SetString(":ProduceTime", RecordFieldText(header.m_szProduceTime));
        update.SetLong(":Copies", header.m_nCopies);
        update.SetDouble(":UnitPrice", header.m_dUnitPrice);
        update.SetDouble(":FixedPrice", header.m_dFixedPrice);
        update.SetLong(":ID", header.m_nRequestId);
        std::unique_ptr<ApiResultSet> rows = Rows(database, update, error);
        if (!rows)
            return;
        const bool bChanged = rows->Next() == 0;
        rows.reset();
        if (!bChanged) {
            SetUnchangedError(database, header.m_nRequestId, error);
            return;
        }
        ApiPreparedStatement history;
        history.m_sSQL = kHistorySQL;
        history.SetLong(":ID", header.m_nRequestId);
        if (!sysdb::Execute(database, history, error) || !transaction.Commit(error))
            return;
    }
    StartRemoval(activities, request, CDelCDActivity::kModeMailed, error);
}

void List(ApiDatabase& database, RestoreCD_Response_Msg& response, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kListSQL;
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        RestoreCDList& item = response.m_Items.emplace_back();
        item.m_nRequestId = sysdb::ColumnLong(*rows, 0);
        CopyRecordText(item.m_szUserName, sysdb::ColumnText(*rows, 1));
        item.m_nAccountID = sysdb::ColumnLong(*rows, 2);
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 3));
        item.m_nBoxId = sysdb::ColumnLong(*rows, 4);
        CopyRecordText(item.m_szBoxNumber, sysdb::ColumnText(*rows, 5));
        item.m_nSetId = sysdb::ColumnLong(*rows, 6);
        item.m_nMediaWithoutCapacity = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        item.m_sSetName = sysdb::ColumnText(*rows, 8);
        CopyRecordText(item.m_szReceivedTime, sysdb::ColumnText(*rows, 9));
        CopyRecordText(item.m_szProduceTime, sysdb::ColumnText(*rows, 10));
        item.m_nState = static_cast<int32_t>(sysdb::ColumnLong(*rows, 11));
        item.m_dPrice = sysdb::ColumnDouble(*rows, 12);
        item.m_nDiskCount = static_cast<int32_t>(sysdb::ColumnLong(*rows, 13));
        CopyRecordText(item.m_szMedia, sysdb::ColumnText(*rows, 14));
        item.m_nOptions = sysdb::ColumnLong(*rows, 15);
        CopyRecordText(item.m_szMailing, sysdb::ColumnText(*rows, 16));
        CopyRecordText(item.m_szTelephone, sysdb::ColumnText(*rows, 17));
        CopyRecordText(item.m_szPerson, sysdb::ColumnText(*rows, 18));
        item.m_nFileCount = sysdb::ColumnLong(*rows, 19);
        item.m_dFileKBytes = sysdb::ColumnDouble(*rows, 20) / 1024.0;
        item.m_dVolumeKBytes = sysdb::ColumnDouble(*rows, 21) / 1024.0;
        item.m_nFailedFiles = sysdb::ColumnLong(*rows, 22);
        item.m_nWritingMinutes = static_cast<int64_t>(sysdb::ColumnDouble(*rows, 23));
        item.m_sBufferDir = sysdb::ColumnText(*rows, 24);
        item.m_nNodeId = sysdb::ColumnLong(*rows, 25);
    }
}

// The buffer path recorded for the node; false when it has none (or with
// the database's error).
bool RecordedBufferPath(ApiDatabase& database, int64_t nNode, std::string& sPath, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kBufferPathSQL;
    query.SetLong(":Node", nNode);
    std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
    if (!rows || rows->Next() != 0)
        return false;
    sPath = sysdb::ColumnText(*rows, 0);
    return true;
}

void BufferPath(ApiDatabase& database, const RestoreCD_Request_Msg& request, RestoreCD_Response_Msg& response,
                CApiError& error)
{
    std::string sPath;
    if (RecordedBufferPath(database, request.m_Header.m_nNodeId, sPath, error))
        response.m_Items.emplace_back().m_sBufferDir = sPath;
}

// The key the writer gets: the client's cookie (mode 1), the decoded key
// text (mode 2), none otherwise.
bool MediaKey(ApiDatabase& database, const RestoreCDReq& header, std::string& sKey, CApiError& error)
{
    if (header.m_nKeyMode == 1) {
        ApiPreparedStatement query;
        query.m_sSQL = kCookieSQL;
        query.SetLong(":BoxID", header.m_nBoxId);
        std::unique_ptr<ApiResultSet> rows = Rows(database, query, error);
        if (!rows)
            return false;
        if (rows->Next() == 0) {
            char cookie[kCookieBytes] = {};
            if (rows->getBinary(0, cookie, sizeof(cookie)) == 0)
                sKey.assign(cookie, sizeof(cookie));
        }
        return true;
    }
    if (header.m_nKeyMode == 2) {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        return value.SetValue(header.m_sKeyText.c_str(), true, error) && value.GetPlainValue(sKey, false, error);
    }
    return true;
}

void Produce(ApiDatabase& database, CActivityManager& activities, int64_t nOwnNode, RestoreCD_Request_Msg& request,
             CApiError& error)
{
    RestoreCDReq& header = request.m_Header;
    // Where this node's orders go, besides the configured media roots.
    std::vector<std::string> roots = noderoots::MediaRoots();
    std::string sRecorded;
    if (RecordedBufferPath(database, header.m_nNodeId > 0 ? header.m_nNodeId : nOwnNode, sRecorded, error))
        roots.push_back(sRecorded);
    if (error.m_nNumber != 0)
        return;
    if (!noderoots::CheckUnderRoots(header.m_sBufferDir, roots, error))
        return;

    ApiPreparedStatement stored;
    stored.m_sSQL = kOrderBufferSQL;
    stored.SetLong(":ID", header.m_nRequestId);
    std::unique_ptr<ApiResultSet> rows = Rows(database, stored, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        SetKeyError(error, kKeyType, "QVERR_CD_REQUEST_NOT_FOUND", static_cast<int32_t>(header.m_nRequestId));
        return;
    }
    const int64_t nStoredNode = sysdb::ColumnLong(*rows, 0);
    const std::string sStoredDir = sysdb::ColumnText(*rows, 1);
    rows.reset();

    header.m_sBufferDir = WithSlash(header.m_sBufferDir);
    if (!CreatePathDirectories(header.m_sBufferDir, error))
        return;
    {
        const std::string sTest = header.m_sBufferDir + "test_" + std::to_string(static_cast<long>(time(nullptr)));
        CQvBinaryFileStream test;
        if (!test.Open(sTest.c_str(), CQvBinaryFileStream::OPEN_WRITE, error) || !test.Close(error) ||
            !test.DeleteFile(sTest.c_str(), error))
            return;
    }
    if (nStoredNode != header.m_nNodeId || sStoredDir != header.m_sBufferDir) {
        ApiPreparedStatement update;
        update.m_sSQL = kStoreBufferSQL;
        update.SetLong(":Node", header.m_nNodeId);
        update.SetString(":Dir", header.m_sBufferDir);
        update.SetLong(":ID", header.m_nRequestId);
        if (!sysdb::Execute(database, update, error))
            return;
    }
    ApiPreparedStatement record;
    record.m_sSQL = kRecordBufferSQL;
    record.SetLong(":Node", header.m_nNodeId);
    record.SetString(":Dir", header.m_sBufferDir);
    if (!sysdb::Execute(database, record, error))
        return;

    std::string sKey;
    if (!MediaKey(database, header, sKey, error))
        return;
    auto pWriter = std::make_shared<CCDWriterActivity>(
        header.m_nRequestId, header.m_nWriterThreads, header.m_nReason, header.m_nOptions, header.m_nKeyMode,
        reinterpret_cast<const unsigned char*>(sKey.data()), sKey.size());
    activities.StartActivity(pWriter, error);
}

void CheckImage(const RestoreCD_Request_Msg& request, RestoreCD_Response_Msg& response)
{
    const std::string sImage = MediaOrderImagePath(request.m_Header.m_sBufferDir, request.m_Header.m_nRequestId);
    if (PathExists(sImage))
        response.m_Header.m_nImageState = -3;
    if (PathExists(sImage + "/meta.db"))
        response.m_Header.m_nImageState = -1;
}

}  // namespace
}  // namespace operrestorecd

bool PrepareRestoreCD(RestoreCD_Request_Msg& request, int nOperation, int64_t nOwnNode,
                      const std::string& sConnectionUser, int64_t& nNode, CApiError& error)
{
    using namespace operrestorecd;
    RestoreCDReq& header = request.m_Header;
    nNode = 0;
    if (header.m_szUserName[0] == '\0')
        CopyRecordText(header.m_szUserName, sConnectionUser);
    if (nOperation == 0 || nOperation == 1) {
        if (header.m_nState == kStateCancelled || header.m_nState == kStateMarked) {
            SetKeyError(error, kKeyType, "QVERR_CD_USED_BY_ANOTHER_ACTIVITY");
            return false;
        }
        if (nOwnNode < 1)
            return true;
        ApiPreparedStatement query;
        query.m_sSQL = kNodeOfSQL;
        query.SetLong(":ID", header.m_nRequestId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        if (rows->Next() == 0) {
            const int64_t nStored = sysdb::ColumnLong(*rows, 0);
            if (nStored >= 1 && nStored != nOwnNode)
                nNode = nStored;
        }
        return true;
    }
    if (nOperation == 4) {
        ApiPreparedStatement query;
        query.m_sSQL = kOrderIdsSQL;
        query.SetLong(":ID", header.m_nRequestId);
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        if (rows->Next() == 0) {
            const int64_t nAccountId = sysdb::ColumnLong(*rows, 0);
            const int64_t nClientId = sysdb::ColumnLong(*rows, 1);
            const int64_t nSetId = sysdb::ColumnLong(*rows, 2);
            rows.reset();
            if (!GetQvDirector().IsPersistentLockValid(nAccountId, nClientId, nSetId, kPersistentLockType, error))
                return false;
        }
    }
    if ((nOperation == 4 || nOperation == 5) && nOwnNode >= 1 && header.m_nNodeId >= 1 && header.m_nNodeId != nOwnNode)
        nNode = header.m_nNodeId;
    return true;
}

int RunRestoreCD(CActivityManager& activities, int64_t nOwnNode, RestoreCD_Request_Msg& request,
                 RestoreCD_Response_Msg& response, int nOperation)
{
    using namespace operrestorecd;
    CApiError& error = response.m_Error;
    if (nOperation < 0 || nOperation > 5) {
        SetKeyError(error, kKeyType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (nOperation == 5) {
        response.m_Header.m_nImageState = 0;
        CheckImage(request, response);
        return 0;
    }
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    switch (nOperation) {
    case 0:
        Cancel(*pDatabase, activities, request, error);
        break;
    case 1:
        MarkProduced(*pDatabase, activities, request, error);
        break;
    case 2:
        List(*pDatabase, response, error);
        break;
    case 3:
        BufferPath(*pDatabase, request, response, error);
        break;
    default:
        Produce(*pDatabase, activities, nOwnNode, request, error);
        break;
    }
    return 0;
}

int OperOnRestoreCD(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation)
{
    auto& request = static_cast<RestoreCD_Request_Msg&>(*pRequest);
    auto& response = static_cast<RestoreCD_Response_Msg&>(*pResponse);
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    const int64_t nOwnNode = context.pCluster->GetClusterID();
    // A forwarded request must come from the director before anything is
    // read for it; it then runs here.
    if (context.bForwarded && !RouteNodeRequest(*context.pCluster, pDispatcher, nOwnNode, NodeIdZero::kReceiver,
                                                pRequest, pResponse, nOperation))
        return 0;
    int64_t nNode = 0;
    if (!PrepareRestoreCD(request, nOperation, nOwnNode, pDispatcher->GetUserName(), nNode, response.m_Error))
        return 0;
    // A cancel or mark whose node has no link runs here.
    bool bRoute = !context.bForwarded && nNode != 0;
    if (bRoute && (nOperation == 0 || nOperation == 1)) {
        std::vector<int64_t> linked;
        CApiError linkError;
        bRoute = context.pCluster->GetConnectedNodeIds(linked, linkError) &&
                 std::find(linked.begin(), linked.end(), nNode) != linked.end();
    }
    if (bRoute &&
        !RouteNodeRequest(*context.pCluster, pDispatcher, nNode, NodeIdZero::kReceiver, pRequest, pResponse, nOperation))
        return 0;
    return RunRestoreCD(*context.pActivities, nOwnNode, request, response, nOperation);
}
