// The client record request's lifecycle operations.
#include "qvsystem/operator/clients/operboxlifecycle.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "activity/migration/migexport.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/login/operlogin.h"
#include "qvsystem/operator/opernodecontext.h"
#include "serv/clnt/recordtext.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"

namespace boxlifecycle {
namespace {

constexpr int kBoxLifeDelete = 1;
constexpr int kBoxLifeStatus = 3;
constexpr int kBoxLifeBackupStatus = 4;
constexpr int kBoxLifeMigrationTarget = 5;
constexpr int kBoxLifeReopenRegistration = 9;
constexpr int kBoxLifeClearRegistration = 10;

constexpr int64_t kDeactivated = 3;
constexpr int64_t kAwaitingRegistration = 4;
constexpr int32_t kRefreshChanged = 7;
constexpr int32_t kDeletePurpose = 4;
constexpr int32_t kDeactivatePurpose = 28;
constexpr int32_t kRegistrationClearNumber = 4;

// Option bits of the deletion (header field 3).
constexpr int32_t kOptionCreateDirectory = 1;
constexpr int32_t kOptionPassFlags = 2;
constexpr int32_t kOptionFlag10 = 4;
constexpr int32_t kOptionFlag20 = 8;

int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// A client number that names exactly one directory below a root.
bool IsOnePathComponent(const std::string& sNumber)
{
    return !sNumber.empty() && sNumber != "." && sNumber != ".." &&
           sNumber.find_first_of("/\\") == std::string::npos;
}

struct LifeClient {
    int64_t nAccountId = 0;
    int64_t nBoxId = 0;
    int64_t nStatus = 0;
    std::string sAccountNumber;
};

// The stored client of that number; false with "QVERR_FAILED_TO_GET_QVBOX_INFO"
// when there is none, or the database error.
bool ReadLifeClient(const std::string& sNumber, LifeClient& client, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id, b.status, b.account_num FROM customer c, qvbox b "
                   "WHERE c.account_num = b.account_num AND b.qvbox_snum = :BoxSNum";
    query.SetString(":BoxSNum", sNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sNumber);
        return false;
    }
    client.nAccountId = sysdb::ColumnLong(*rows, 0);
    client.nBoxId = sysdb::ColumnLong(*rows, 1);
    client.nStatus = sysdb::ColumnLong(*rows, 2);
    client.sAccountNumber = sysdb::ColumnText(*rows, 3);
    return true;
}

// Whether the statement over :BoxSnum returns a row; false with the
// database error in bFailed.
bool HasRow(const char* pszSQL, const std::string& sNumber, bool& bFailed, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetString(":BoxSnum", sNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    bFailed = !rows;
    return rows && rows->Next() == 0;
}

int32_t ExportFlags(int32_t nOptions)
{
    int32_t nFlags = (nOptions & kOptionCreateDirectory) != 0 ? 3 : 7;
    if ((nOptions & kOptionPassFlags) != 0) {
        nFlags |= 8;
        if ((nOptions & kOptionFlag10) != 0)
            nFlags |= 0x10;
        if ((nOptions & kOptionFlag20) != 0)
            nFlags |= 0x20;
    }
    return nFlags;
}

void DeleteAfterExport(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                       const Box_v2Req& header, CApiError& error)
{
    const std::string sNumber = RecordFieldText(header.m_szBoxSnum);
    LifeClient client;
    if (!IsOnePathComponent(sNumber)) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sNumber);
        return;
    }
    if (!ReadLifeClient(sNumber, client, error))
        return;
    if (client.nStatus == kDeactivated) {
        if (!ConfirmOperatorPassword(pDispatcher, pManager, header.m_sPassword, error))
            return;
    } else {
        bool bFailed = false;
        const bool bBackedUp = HasRow("SELECT DISTINCT qvbox_snum FROM connection_log WHERE session_type = 1 "
                                      "AND qvbox_snum = :BoxSnum",
                                      sNumber, bFailed, error);
        if (bFailed)
            return;
        int64_t nStored = 0, nProtected = 0, nNative = 0;
        GetQvDirector().GetBoxSize(client.nBoxId, nStored, nProtected, nNative);
        if (bBackedUp || nStored >= 1) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_DELETE_CLIENT_ERR");
            return;
        }
    }
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(client.nAccountId, client.nBoxId, 0, kLockModeReadWrite, kDeletePurpose,
                                       g_ResourceReader.getActivityName("CLIENT_DELETE"), pLock, error))
        return;
    std::string sDirectory = g_Configure.GetDeleteRoot();
    if (sDirectory.empty() || sDirectory.back() != '/')
        sDirectory += '/';
    sDirectory += sNumber + "/";
    if ((header.m_nMode & kOptionCreateDirectory) != 0 && !CreatePathDirectories(sDirectory, error))
        return;
    // The stored account number, not the header's: the export must be of
    // the client's own customer.
    auto pExport = std::make_shared<CQvMigExport>(client.sAccountNumber, sNumber, sDirectory,
                                                  ExportFlags(header.m_nMode),
                                                  g_Configure.GetLong(configid::kMigrationExport), pLock,
                                                  operframe::OperatorUser(pDispatcher));
    if (!CQvMigExport::Start(*GetNodeRequestContext(nullptr, pDispatcher).pActivities, pExport, error))
        return;
    GetQvDirector().SetActivityOwnership(pExport->GetActivityId(), pLock);
    error.Clear();
}

void Announce(const std::string& sNumber)
{
    CQvDirector& director = GetQvDirector();
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(kRefreshChanged, 0, 0, nullptr, sNumber.c_str());
}

// The audited status change of the client (status and status date).
bool WriteStatus(Api_Server_Manager* pDispatcher, const std::string& sNumber, int64_t nStatus, CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "qvbox_snum = :boxnr";
    condition.SetString(":boxnr", sNumber);
    condition.SetLong(":stat", nStatus);
    condition.SetTime(":tnow", static_cast<long>(Now()));
    static const std::vector<std::pair<std::string, std::string>> kPairs = {{"status", ":stat"},
                                                                           {"status_date", ":tnow"}};
    static const std::vector<std::string> kEntries = {"box_id", "qvbox_snum", "status", "status_date"};
    return g_sAuditManager.AuditedUpdate(error, operframe::OperatorUser(pDispatcher), condition,
                                         CAuditManager::kQvbox, kPairs, kEntries);
}

void SetStatus(Api_Server_Manager* pDispatcher, const Box_v2Req& header, CApiError& error)
{
    const std::string sNumber = RecordFieldText(header.m_szBoxSnum);
    const int64_t nStatus = header.m_nMode;
    std::shared_ptr<CBackupSetLock> pLock;
    if (nStatus == kDeactivated) {
        static const std::pair<const char*, const char*> kOpenWork[] = {
            {"SELECT box_id FROM archive_request WHERE box_id = (SELECT box_id FROM qvbox WHERE qvbox_snum = "
             ":BoxSnum)",
             "RODOZIRIZ_FINISH_ZEKREQUEST_ERR"},
            {"SELECT boxid FROM cdrequests WHERE state <> 5 AND boxid = (SELECT box_id FROM qvbox WHERE "
             "qvbox_snum = :BoxSnum)",
             "RODOZIRIZ_FINISH_CDREQUEST_ERR"},
            {"SELECT box_id FROM process_time WHERE status <> 5 AND box_id = (SELECT box_id FROM qvbox WHERE "
             "qvbox_snum = :BoxSnum)",
             "RODOZIRIZ_FINISH_PORTABLE_ERR"},
        };
        for (const auto& check : kOpenWork) {
            bool bFailed = false;
            const bool bOpen = HasRow(check.first, sNumber, bFailed, error);
            if (bFailed)
                return;
            if (bOpen) {
                operframe::SetKeyFailure(error, check.second);
                return;
            }
        }
        LifeClient client;
        if (!ReadLifeClient(sNumber, client, error))
            return;
        // Held while the status is written: no activity can be working on
        // the client once it reads as deactivated.  Asked at once, so that a
        // running activity refuses it rather than being displaced.
        const CTranslatedLocalizedString name("DESC_BOX_DEACTIVATE", CFormattableData(sNumber));
        if (!GetQvDirector().LockBackupSetNow(client.nAccountId, client.nBoxId, 0, kLockModeReadWrite,
                                              kDeactivatePurpose, name.m_sText, pLock, error))
            return;
    }
    if (!WriteStatus(pDispatcher, sNumber, nStatus, error))
        return;
    pLock.reset();
    Announce(sNumber);
    error.Clear();
}

void SetBackupStatus(Api_Server_Manager* pDispatcher, const Box_v2Req& header, CApiError& error)
{
    const std::string sNumber = RecordFieldText(header.m_szBoxSnum);
    ApiPreparedStatement condition;
    condition.m_sSQL = "QVBOX_SNUM = :BoxNum";
    condition.SetString(":BoxNum", sNumber);
    condition.SetLong(":Status", header.m_nMode);
    std::vector<std::pair<std::string, std::string>> pairs = {{"backup_status", ":Status"}};
    std::vector<std::string> entries = {"box_id", "qvbox_snum", "backup_status"};
    if (header.m_nMode == 0) {
        condition.SetLong(":ClearDate", Now());
        pairs.emplace_back("clear_date", ":ClearDate");
        entries.emplace_back("clear_date");
    }
    if (!g_sAuditManager.AuditedUpdate(error, operframe::OperatorUser(pDispatcher), condition,
                                       CAuditManager::kQvbox, pairs, entries))
        return;
    Announce(sNumber);
    error.Clear();
}

void MigrationTarget(const Box_v2Req& header, Box_v2_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    const std::string sNumber = RecordFieldText(header.m_szBoxSnum);
    const std::string sNewNumber = RecordFieldText(header.m_szNewBoxSnum);
    ApiPreparedStatement statement;
    statement.SetString(":QVBoxNumber", sNumber);
    if (!sNewNumber.empty()) {
        statement.m_sSQL = "UPDATE qvbox SET new_account_num = :NewAccountNum, new_qvbox_snum = :NewSnum, "
                           "new_system_ip = :NewSystemIP WHERE qvbox_snum = :QVBoxNumber";
        statement.SetString(":NewAccountNum", RecordFieldText(header.m_szNewAccountNum));
        statement.SetString(":NewSnum", sNewNumber);
        statement.SetString(":NewSystemIP", header.m_sNewSystemIp);
        operframe::CBodyDatabase connection;
        ApiDatabase* pDatabase = connection.Get(error);
        if (pDatabase == nullptr || !sysdb::Execute(*pDatabase, statement, error))
            return;
    } else {
        statement.m_sSQL = "SELECT new_account_num, new_qvbox_snum, new_system_ip FROM qvbox "
                           "WHERE qvbox_snum = :QVBoxNumber";
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
        if (!rows)
            return;
        if (rows->Next() == 0) {
            CopyRecordText(response.m_Header.m_szNewAccountNum, sysdb::ColumnText(*rows, 0));
            CopyRecordText(response.m_Header.m_szNewBoxSnum, sysdb::ColumnText(*rows, 1));
            response.m_Header.m_sNewSystemIp = sysdb::ColumnText(*rows, 2);
            response.m_Items.emplace_back();
        }
    }
    GetQvDirector().InvalidateInternalCustomerList();
    error.Clear();
}

void ReopenRegistration(Api_Server_Manager* pDispatcher, const Box_v2Req& header, Box_v2_Response_Msg& response)
{
    const std::string sNumber = RecordFieldText(header.m_szBoxSnum);
    const std::string sAccount = RecordFieldText(header.m_szAccountNum);
    if (!WriteStatus(pDispatcher, sNumber, kAwaitingRegistration, response.m_Error))
        return;
    CQvDirector& director = GetQvDirector();
    director.BoxRegistration(sAccount, sNumber, false, 0, 0);
    response.m_Items.emplace_back();
    director.InvalidateInternalCustomerList();
    director.BoxRegistration(sAccount, sNumber, true, 0, static_cast<int32_t>(header.m_nRegisterMinutes));
    response.m_Error.Clear();
}

void ClearRegistration(const Box_v2Req& header, Box_v2_Response_Msg& response)
{
    response.m_Items.emplace_back();
    CQvDirector& director = GetQvDirector();
    director.InvalidateInternalCustomerList();
    director.BoxRegistration(RecordFieldText(header.m_szAccountNum), RecordFieldText(header.m_szBoxSnum), false,
                             kRegistrationClearNumber, 0);
}

} // namespace
} // namespace boxlifecycle

bool IsBoxLifecycleOperation(int nOperation)
{
    using namespace boxlifecycle;
    return nOperation == kBoxLifeDelete || nOperation == kBoxLifeStatus || nOperation == kBoxLifeBackupStatus ||
           nOperation == kBoxLifeMigrationTarget || nOperation == kBoxLifeReopenRegistration ||
           nOperation == kBoxLifeClearRegistration;
}

void RunBoxLifecycleOperation(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                              const Box_v2Req& header, int nOperation, Box_v2_Response_Msg& response)
{
    using namespace boxlifecycle;
    switch (nOperation) {
    case kBoxLifeDelete:
        DeleteAfterExport(pDispatcher, pManager, header, response.m_Error);
        break;
    case kBoxLifeStatus:
        SetStatus(pDispatcher, header, response.m_Error);
        break;
    case kBoxLifeBackupStatus:
        SetBackupStatus(pDispatcher, header, response.m_Error);
        break;
    case kBoxLifeMigrationTarget:
        MigrationTarget(header, response);
        break;
    case kBoxLifeReopenRegistration:
        ReopenRegistration(pDispatcher, header, response);
        break;
    case kBoxLifeClearRegistration:
        ClearRegistration(header, response);
        break;
    default:
        operframe::SetInvalidOperation(response.m_Error);
        break;
    }
}
