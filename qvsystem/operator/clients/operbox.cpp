// The client record requests (Box_v2, Box).
#include "qvsystem/operator/clients/operbox.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clustermanager.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "qvsystem/operator/clients/operboxlifecycle.h"
#include "qvsystem/operator/clients/saveclient.h"
#include "qvsystem/operator/customers/extgroupstorage.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/login/operlogin.h"
#include "serv/clnt/recordtext.h"
#include "sysrecords/recordfiles.h"
#include "util/configids.h"

namespace {

constexpr int kBoxAdd = 0;
constexpr int kBoxUpdate = 2;
constexpr int kBoxList = 6;
constexpr int kBoxListFromTemplate = 7;
constexpr int kBoxReadSetting = 8;
constexpr int kBoxLastOperation = 10;

constexpr int32_t kRefreshClientAdded = 6;
constexpr int32_t kRefreshClientChanged = 7;
constexpr int kClientChangedEvent = 5;

constexpr int64_t kActiveStatus = 1;
constexpr int64_t kDeactivatedStatus = 3;
// A client flag that only a confirmed change may clear.
constexpr int64_t kConfirmedFlag = 0x200;
// A client flag that an update may keep or clear but never set.
constexpr int64_t kKeepOnlyFlag = 0x100;

const char kStoredClientSQL[] =
    "SELECT b.status, b.status_date, b.activation_date, b.box_id, b.account_num, c.account_id, "
    "b.service_start_date, b.flags FROM customer c, qvbox b WHERE b.qvbox_snum = :BoxNum AND "
    "c.account_num = b.account_num";

// Box and Box_v2 items have the same fields.
template <class To, class From>
void CopyItem(To& to, const From& from)
{
    std::memcpy(to.m_szAccountNum, from.m_szAccountNum, sizeof to.m_szAccountNum);
    to.m_nStatus = from.m_nStatus;
    to.m_nStatusDate = from.m_nStatusDate;
    to.m_nConnectType = from.m_nConnectType;
    to.m_nType = from.m_nType;
    std::memcpy(to.m_Field6, from.m_Field6, sizeof to.m_Field6);
    std::memcpy(to.m_szBoxSnum, from.m_szBoxSnum, sizeof to.m_szBoxSnum);
    std::memcpy(to.m_szIpPhone, from.m_szIpPhone, sizeof to.m_szIpPhone);
    to.m_nServiceStartDate = from.m_nServiceStartDate;
    to.m_nServiceEndDate = from.m_nServiceEndDate;
    to.m_nLocationId = from.m_nLocationId;
    to.m_nBillingLocationId = from.m_nBillingLocationId;
    std::memcpy(to.m_szContact, from.m_szContact, sizeof to.m_szContact);
    to.m_nBillingScale = from.m_nBillingScale;
    to.m_nSecondBillingScale = from.m_nSecondBillingScale;
    to.m_nBillingScaleDue = from.m_nBillingScaleDue;
    std::memcpy(to.m_szBillingScaleName, from.m_szBillingScaleName, sizeof to.m_szBillingScaleName);
    std::memcpy(to.m_szSecondScaleName, from.m_szSecondScaleName, sizeof to.m_szSecondScaleName);
    to.m_nScaleEndDate = from.m_nScaleEndDate;
    to.m_nFlags = from.m_nFlags;
    to.m_nConsolidation = from.m_nConsolidation;
    to.m_nCreditScale = from.m_nCreditScale;
    to.m_sDescription = from.m_sDescription;
    to.m_nZekScaleId = from.m_nZekScaleId;
    to.m_nExtGroupId = from.m_nExtGroupId;
    to.m_nHasEncCookie = from.m_nHasEncCookie;
    to.m_nMultiple = from.m_nMultiple;
    to.m_nBoxId = from.m_nBoxId;
    to.m_nAccountID = from.m_nAccountID;
}

// What every add and update tells the rest of the system.
void AnnounceChange(Api_Server_Manager* pDispatcher, int32_t nKind, int64_t nAccountId, int64_t nRefreshAccount,
                    int64_t nBoxId, const std::string& sAccountNumber, const std::string& sNumber)
{
    CApiError ignored;
    SaveClientRecordFile(nAccountId, nBoxId, ignored);
    g_StorageGroup.Invalidate();
    CQvDirector& director = GetQvDirector();
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(nKind, static_cast<int32_t>(nRefreshAccount), static_cast<int32_t>(nBoxId),
                                  sAccountNumber.empty() ? nullptr : sAccountNumber.c_str(), sNumber.c_str());
    if (g_ClusterManager.GetClusterID() > 0)
        g_ClusterManager.BroadcastClusterEvent(kClientChangedEvent, operframe::OperatorUser(pDispatcher));
}

// The client's set root and its own directory in its storage group; false
// with the file system's first error, or the key with the path.
bool CreateClientDirectories(int64_t nAccountId, int64_t nBoxId, int64_t nGroup, CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::string sSetRoot;
    g_sPathManager.GetSetPath(sSetRoot, nAccountId, nBoxId);
    std::string sClientPath;
    g_sPathManager.GetAccountPath(sClientPath, nAccountId, nBoxId);
    for (const std::string& sPath : {sSetRoot, sClientPath}) {
        CSimpleErrorHolder holder;
        if (pFS != nullptr && pFS->CreateDirectory(sPath.c_str(), &holder, static_cast<long>(nGroup), 0, false))
            continue;
        if (holder.m_Errors.empty()) {
            operframe::SetKeyFailure(error, "QVERR_DIRECTORY_CREATION_FAILED");
            error.AddErrorText(sPath.c_str());
        } else {
            error = holder.m_Errors.front();
        }
        return false;
    }
    return true;
}

void AddClient(Api_Server_Manager* pDispatcher, ApiItems<Box_v2List>& items, Box_v2_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    if (items.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    Box_v2List item = items.front();
    if (!CheckExtGroupHasStorage(item.m_nExtGroupId, error))
        return;
    NewClientRecord record;
    record.sAccountNumber = RecordFieldText(item.m_szAccountNum);
    record.nStatus = item.m_nStatus;
    record.nConnectType = item.m_nConnectType;
    record.nType = item.m_nType;
    record.sIpPhone = RecordFieldText(item.m_szIpPhone);
    record.nFlags = item.m_nFlags;
    record.nServiceStart = item.m_nServiceStartDate;
    record.nServiceEnd = item.m_nServiceEndDate;
    record.sContact = RecordFieldText(item.m_szContact);
    record.nLocationId = item.m_nLocationId;
    record.nStorageGroupId = item.m_nExtGroupId;
    record.sDescription = item.m_sDescription;
    record.nMultiple = item.m_nMultiple;
    record.sActingUser = operframe::OperatorUser(pDispatcher);
    if (!SaveClient(record, error))
        return;
    // The row is committed: whatever the directories do, the rest of the
    // system is told of it.
    CApiError directories;
    const bool bMade = CreateClientDirectories(record.nAccountId, record.nBoxId, record.nStorageGroupId, directories);
    if (bMade) {
        CopyRecordText(item.m_szBoxSnum, record.sClientNumber);
        response.m_Items.push_back(std::move(item));
        CopyRecordText(response.m_Header.m_szBoxSnum, record.sClientNumber);
    }
    AnnounceChange(pDispatcher, kRefreshClientAdded, record.nAccountId, record.nAccountId, record.nBoxId, "",
                   record.sClientNumber);
    error = bMade ? CApiError() : directories;
}

// The stored row that an update starts from.
struct StoredClient {
    int64_t nStatus = 0;
    int64_t nStatusDate = 0;
    int64_t nActivationDate = 0;
    int64_t nBoxId = 0;
    std::string sAccountNumber;
    int64_t nAccountId = 0;
    int64_t nFlags = 0;
};

bool ReadStoredClient(const std::string& sNumber, StoredClient& stored, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kStoredClientSQL;
    query.SetString(":BoxNum", sNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sNumber);
        return false;
    }
    stored.nStatus = sysdb::ColumnLong(*rows, 0);
    stored.nStatusDate = sysdb::ColumnLong(*rows, 1);
    stored.nActivationDate = sysdb::ColumnLong(*rows, 2);
    stored.nBoxId = sysdb::ColumnLong(*rows, 3);
    stored.sAccountNumber = sysdb::ColumnText(*rows, 4);
    stored.nAccountId = sysdb::ColumnLong(*rows, 5);
    stored.nFlags = sysdb::ColumnLong(*rows, 7);
    return true;
}

void UpdateClient(Api_Server_Manager* pDispatcher, const std::shared_ptr<Api_Manager>& pManager,
                  const std::string& sPassword, const ApiItems<Box_v2List>& items, CApiError& error)
{
    if (items.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    const Box_v2List& item = items.front();
    const std::string sNumber = RecordFieldText(item.m_szBoxSnum);
    StoredClient stored;
    if (!ReadStoredClient(sNumber, stored, error))
        return;
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    const int64_t nStatusDate = item.m_nStatus == stored.nStatus ? stored.nStatusDate : nNow;
    const int64_t nActivationDate =
        item.m_nStatus == kActiveStatus && stored.nStatus == kDeactivatedStatus ? nNow : stored.nActivationDate;
    if (!CheckExtGroupHasStorage(item.m_nExtGroupId, error))
        return;
    int64_t nFlags = item.m_nFlags;
    if ((stored.nFlags & kKeepOnlyFlag) == 0)
        nFlags &= ~kKeepOnlyFlag;
    if ((stored.nFlags & kConfirmedFlag) != 0 && (nFlags & kConfirmedFlag) == 0 &&
        !ConfirmOperatorPassword(pDispatcher, pManager, sPassword, error))
        return;
    ApiPreparedStatement condition;
    condition.m_sSQL = "qvbox_snum = :BoxNum";
    condition.SetString(":BoxNum", sNumber);
    condition.SetLong(":Status", item.m_nStatus);
    condition.SetTime(":tnow", static_cast<long>(nStatusDate));
    condition.SetLong(":ConnectType", item.m_nConnectType);
    condition.SetString(":IPPhone", RecordFieldText(item.m_szIpPhone));
    condition.SetLong(":Flags", nFlags);
    condition.SetTime(":ServiceStart", static_cast<long>(item.m_nServiceStartDate));
    condition.SetTime(":ServiceEnd", static_cast<long>(item.m_nServiceEndDate));
    condition.SetString(":Contact", RecordFieldText(item.m_szContact));
    condition.SetLong(":Location", item.m_nLocationId);
    condition.SetString(":Description", item.m_sDescription);
    condition.SetLong(":ExtGroupID", item.m_nExtGroupId);
    condition.SetTime(":ActivationDate", static_cast<long>(nActivationDate));
    condition.SetLong(":Multiple", item.m_nMultiple);
    static const std::vector<std::pair<std::string, std::string>> kPairs = {
        {"status", ":Status"},
        {"status_date", ":tnow"},
        {"connect_type", ":ConnectType"},
        {"ip_phone", ":IPPhone"},
        {"flags", ":Flags"},
        {"service_start_date", ":ServiceStart"},
        {"service_end_date", ":ServiceEnd"},
        {"contact", ":Contact"},
        {"location_id", ":Location"},
        {"description", ":Description"},
        {"ext_group_id", ":ExtGroupID"},
        {"activation_date", ":ActivationDate"},
        {"multiple", ":Multiple"},
    };
    static const std::vector<std::string> kEntries = {
        "box_id",      "qvbox_snum", "ip_phone",    "service_end_date", "status",       "status_date",
        "service_start_date", "location_id", "contact", "description", "flags", "ext_group_id",
        "activation_date"};
    if (!g_sAuditManager.AuditedUpdate(error, operframe::OperatorUser(pDispatcher), condition,
                                       CAuditManager::kQvbox, kPairs, kEntries))
        return;
    AnnounceChange(pDispatcher, kRefreshClientChanged, stored.nAccountId, 0, stored.nBoxId, stored.sAccountNumber,
                   sNumber);
    error.Clear();
}

void ListClients(const Box_v2Req& header, int nOperation, Box_v2_Response_Msg& response)
{
    CApiError& error = response.m_Error;
    operframe::CBodyDatabase connection;
    ApiDatabase* pDatabase = connection.Get(error);
    if (pDatabase == nullptr)
        return;
    auto Time = [pDatabase](const char* pszColumn) {
        char szExpression[256] = {};
        pDatabase->Time2Long(szExpression, pszColumn);
        return std::string(szExpression);
    };
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT b.account_num, b.status, b.status_date, b.connect_type, b.type, b.qvbox_snum, "
                   "b.ip_phone, " + Time("b.service_start_date") + ", " + Time("b.service_end_date") +
                   ", b.location_id, b.billing_location_id, b.contact, b.billing_scale, b.second_billing_scale, " +
                   Time("b.billing_scale_due") + ", s1.name, s2.name, " +
                   (header.m_nMode == kBoxModeCreationDate ? "b.creation_date" : "s1.to_date") +
                   ", b.flags, b.consolidation, b.credit_scale, b.description, b.zek_scale_id, b.ext_group_id, "
                   "CASE WHEN b.enc_cookie IS NULL THEN 0 ELSE 1 END, b.multiple, b.box_id, c.account_id "
                   "FROM qvbox b LEFT JOIN customer c ON b.account_num = c.account_num "
                   "LEFT JOIN billing_scale s1 ON s1.scale_id = b.billing_scale "
                   "LEFT JOIN billing_scale s2 ON s2.scale_id = b.second_billing_scale";
    const std::string sNumber = RecordFieldText(header.m_szBoxSnum);
    const std::string sAccount = RecordFieldText(header.m_szAccountNum);
    if (nOperation == kBoxList) {
        if (!sNumber.empty()) {
            query.m_sSQL += " WHERE b.qvbox_snum = :BoxNum ";
            query.SetString(":BoxNum", sNumber);
        } else if (header.m_nBoxId != 0) {
            query.m_sSQL += " WHERE b.box_id = :BoxID ";
            query.SetLong(":BoxID", header.m_nBoxId);
        } else if (!sAccount.empty()) {
            query.m_sSQL += " WHERE b.account_num = :Account ";
            query.SetString(":Account", sAccount);
        }
    } else if (!sNumber.empty()) {
        query.m_sSQL += " WHERE b.template_qvbox_snum = :BoxNum ";
        query.SetString(":BoxNum", sNumber);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        Box_v2List item;
        int n = 0;
        auto Long = [&rows, &n] { return sysdb::ColumnLong(*rows, n++); };
        auto Text = [&rows, &n] { return sysdb::ColumnText(*rows, n++); };
        CopyRecordText(item.m_szAccountNum, Text());
        item.m_nStatus = static_cast<int32_t>(Long());
        item.m_nStatusDate = Long();
        item.m_nConnectType = static_cast<int32_t>(Long());
        item.m_nType = static_cast<int32_t>(Long());
        CopyRecordText(item.m_szBoxSnum, Text());
        CopyRecordText(item.m_szIpPhone, Text());
        item.m_nServiceStartDate = Long();
        item.m_nServiceEndDate = Long();
        item.m_nLocationId = Long();
        item.m_nBillingLocationId = Long();
        CopyRecordText(item.m_szContact, Text());
        item.m_nBillingScale = Long();
        item.m_nSecondBillingScale = Long();
        item.m_nBillingScaleDue = Long();
        CopyRecordText(item.m_szBillingScaleName, Text());
        CopyRecordText(item.m_szSecondScaleName, Text());
        item.m_nScaleEndDate = Long();
        item.m_nFlags = Long();
        item.m_nConsolidation = static_cast<int32_t>(Long());
        item.m_nCreditScale = Long();
        item.m_sDescription = Text();
        item.m_nZekScaleId = Long();
        item.m_nExtGroupId = Long();
        item.m_nHasEncCookie = static_cast<int32_t>(Long());
        item.m_nMultiple = Long();
        item.m_nBoxId = Long();
        item.m_nAccountID = Long();
        response.m_Items.push_back(std::move(item));
    }
}

} // namespace

int OperOnBox_v2(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pIn = dynamic_cast<Box_v2_Request_Msg*>(pRequest);
    auto* pOut = dynamic_cast<Box_v2_Response_Msg*>(pResponse);
    if (pOut == nullptr)
        return 0;
    pOut->m_Error.Clear();
    if (pIn == nullptr || nOperation < 0 || nOperation > kBoxLastOperation) {
        operframe::SetInvalidOperation(pOut->m_Error);
        return 0;
    }
    switch (nOperation) {
    case kBoxAdd:
        AddClient(pDispatcher, pIn->m_Items, *pOut);
        break;
    case kBoxUpdate:
        UpdateClient(pDispatcher, pIn->m_pManager, pIn->m_Header.m_sPassword, pIn->m_Items, pOut->m_Error);
        break;
    case kBoxList:
    case kBoxListFromTemplate:
        ListClients(pIn->m_Header, nOperation, *pOut);
        break;
    case kBoxReadSetting:
        pOut->m_Header.m_nConfigValue = g_Configure.GetLong(configid::kClientRecordSetting);
        break;
    default:
        if (IsBoxLifecycleOperation(nOperation))
            RunBoxLifecycleOperation(pDispatcher, pIn->m_pManager, pIn->m_Header, nOperation, *pOut);
        else
            operframe::SetInvalidOperation(pOut->m_Error);
        break;
    }
    return 0;
}

int OperOnBox(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
              Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pIn = dynamic_cast<Box_Request_Msg*>(pRequest);
    auto* pOut = dynamic_cast<Box_Response_Msg*>(pResponse);
    if (pOut == nullptr)
        return 0;
    if (pIn == nullptr) {
        operframe::SetInvalidOperation(pOut->m_Error);
        return 0;
    }
    Box_v2_Request_Msg request;
    request.m_pManager = pIn->m_pManager;
    Box_v2Req& header = request.m_Header;
    const BoxReq& old = pIn->m_Header;
    std::memcpy(header.m_szAccountNum, old.m_szAccountNum, sizeof header.m_szAccountNum);
    std::memcpy(header.m_szBoxSnum, old.m_szBoxSnum, sizeof header.m_szBoxSnum);
    header.m_nMode = old.m_nMode;
    header.m_nField4 = old.m_nField4;
    header.m_nBoxId = old.m_nBoxId;
    std::memcpy(header.m_szNewAccountNum, old.m_szNewAccountNum, sizeof header.m_szNewAccountNum);
    std::memcpy(header.m_szNewBoxSnum, old.m_szNewBoxSnum, sizeof header.m_szNewBoxSnum);
    header.m_sNewSystemIp = old.m_sNewSystemIp;
    header.m_nRegisterMinutes = old.m_nField9;
    for (const BoxList& item : pIn->m_Items) {
        Box_v2List copy;
        CopyItem(copy, item);
        request.m_Items.push_back(std::move(copy));
    }
    Box_v2_Response_Msg response;
    const int nResult = OperOnBox_v2(pListener, pDispatcher, &request, &response, nOperation);
    BoxResp& answer = pOut->m_Header;
    std::memcpy(answer.m_szBoxSnum, response.m_Header.m_szBoxSnum, sizeof answer.m_szBoxSnum);
    std::memcpy(answer.m_szNewAccountNum, response.m_Header.m_szNewAccountNum, sizeof answer.m_szNewAccountNum);
    std::memcpy(answer.m_szNewBoxSnum, response.m_Header.m_szNewBoxSnum, sizeof answer.m_szNewBoxSnum);
    answer.m_sNewSystemIp = response.m_Header.m_sNewSystemIp;
    answer.m_nField5 = response.m_Header.m_nConfigValue;
    pOut->m_Error = response.m_Error;
    pOut->m_Items.clear();
    for (const Box_v2List& item : response.m_Items) {
        BoxList copy;
        CopyItem(copy, item);
        pOut->m_Items.push_back(std::move(copy));
    }
    return nResult;
}
