// The billing service's configuration values and tool block.
#include "qvsystem/billing/billingconfig.h"

#include <cstring>
#include <memory>
#include <string>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/records/tovconfigrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/server/opersysinfo.h"
#include "serv/clnt/toolsword.h"

namespace billingconfig {
namespace {

// Serves two billing requests: reading or changing configuration values, and reporting the tool
// block with the storage figures. Each handler checks the operation number and the message types
// first, then fills the response. Both return 0 in each branch, so a refusal or a database failure
// shows only in the response's error. Reads go straight to qv_config with one query per requested
// id, while writes are filtered here and handed to the operator's own handler.
constexpr int kConfigWrite = 0;
constexpr int kConfigRead = 1;
// Operation numbers belong to their message: 0 is the write of the configuration request but the
// read of the tool request.
constexpr int kToolsRead = 0;
// The one setting the billing service may change.
constexpr int64_t kWritableConfigId = 20;

// The settings the server takes into use only when it starts: their state
// is 2 while the stored value is the one in use.
constexpr int64_t kAtStartIds[] = {4, 9, 10, 13, 18, 40, 55, 56, 65, 92};

// 1 when the stored text differs from the value in use; otherwise 2 for a
// setting taken into use at the start, else 0.
int32_t ValueState(int64_t nId, const std::string& sStored)
{
    // A differing value wins over the start list. Id 9 gives 1 while its stored text differs and 2
    // once it matches; id 20 gives 1 or 0, as it is not in the list.
    if (g_Configure.CompareValue(static_cast<int>(nId), sStored) == 1)
        return 1;
    for (const int64_t nAtStart : kAtStartIds) {
        if (nAtStart == nId)
            return 2;
    }
    return 0;
}

constexpr const char* kConfigRowSQL =
    "SELECT cfg_name, cfg_value, cfg_constraint, cfg_text FROM qv_config WHERE cfg_id = :cfg_id";

void ReadConfig(const ApiItems<TovAdvConfigList>& wanted, ApiItems<TovAdvConfigList>& answer, CApiError& error)
{
    // An empty request ends before a connection is asked for, with answer and error untouched.
    if (wanted.empty())
        return;
    // Declared first, so it is destroyed after the result sets that run on the connection obtained
    // through it.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    for (const TovAdvConfigList& item : wanted) {
        ApiPreparedStatement query;
        query.m_sSQL = kConfigRowSQL;
        query.SetLong(":cfg_id", item.m_nConfigId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        // A null result set means the query failed, which is different from an id without a row.
        // Items found so far stay in answer beside the error.
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return;
        }
        // Next gives 0 when it stands on a row. Asking for ids 4, 999 and 20 with no row for 999
        // yields two items, so results must be matched by id and not by position.
        if (rows->Next() != 0)
            continue;
        // Starting from a copy of the request item is what returns the id and the spare value as
        // sent; the other fields are overwritten below.
        TovAdvConfigList found = item;
        found.m_sName = sysdb::ColumnText(*rows, 0);
        found.m_sValue = sysdb::ColumnText(*rows, 1);
        found.m_sConstraint = sysdb::ColumnText(*rows, 2);
        found.m_sText = sysdb::ColumnText(*rows, 3);
        found.m_nState = ValueState(item.m_nConfigId, found.m_sValue);
        answer.push_back(std::move(found));
    }
}

void WriteConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, const ApiItems<TovAdvConfigList>& items)
{
    AdvConfig_Request_Msg request;
    for (const TovAdvConfigList& item : items) {
        // Other ids are dropped without an error. Ids 4, 20, 20 pass on two settings, in request
        // order.
        if (item.m_nConfigId != kWritableConfigId)
            continue;
        AdvConfigList setting;
        setting.m_nConfigId = item.m_nConfigId;
        setting.m_sName = item.m_sName;
        setting.m_nField3 = item.m_nSpareValue;
        setting.m_sValue = item.m_sValue;
        setting.m_sConstraint = item.m_sConstraint;
        setting.m_sDescription = item.m_sText;
        setting.m_nStatus = item.m_nState;
        request.m_Items.push_back(std::move(setting));
    }
    // With nothing left to write, the operator handler is not called at all.
    if (request.m_Items.empty())
        return;
    // The operator handler's outcome stays its own: the billing service is
    // answered without an error whatever it reports.
    AdvConfig_Response_Msg response;
    OperOnAdvConfig(pListener, pDispatcher, &request, &response, kConfigWrite);
}

}  // namespace
}  // namespace billingconfig

uint32_t BillingServerToolMask()
{
    return toolbit::kAlwaysOn | toolbit::kLocalCapacity | toolbit::kVuvLocal | toolbit::kVuvRemote |
           toolbit::kVmRepNative | toolbit::kVmRepCount;
}

int BillingOnTovAdvConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pWanted = MessageItems<TovAdvConfigList>(pRequest);
    auto* pAnswer = MessageItems<TovAdvConfigList>(pResponse);
    if ((nOperation != billingconfig::kConfigRead && nOperation != billingconfig::kConfigWrite) ||
        pWanted == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (nOperation == billingconfig::kConfigRead)
        billingconfig::ReadConfig(*pWanted, *pAnswer, error);
    else
        billingconfig::WriteConfig(pListener, pDispatcher, *pWanted);
    return 0;
}

int BillingOnTovTools(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                      int nOperation)
{
    auto* pAnswer = MessageHeader<TovToolsResp>(pResponse);
    if (nOperation != billingconfig::kToolsRead || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    // Taken once and used for both the block and the response field. Two clock reads could fall in
    // different seconds, and the stamp would then not fit the block.
    const uint16_t nStamp = ToolsStamp(time(nullptr));
    unsigned char block[TovToolsResp::kToolsBytes] = {};
    MakeToolsBlock(BillingServerToolMask(), nStamp, block);
    // Copies the size of the local block, so m_Tools must hold at least kToolsBytes bytes.
    std::memcpy(pAnswer->m_Tools, block, sizeof block);
    pAnswer->m_nStamp = nStamp;
    int64_t nCapacity = 0;
    int64_t nFree = 0;
    // Without a manager both figures stay 0, and the response reports zeros and not an error.
    if (extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS()) {
        // Each figure is cut to whole units before the subtraction. A total of 4096 and 1000 free
        // give 4 and 0, so 4 is reported as used, although 3096 / 1024 would give 3.
        nCapacity = pFS->GetTotalCapacity() / 1024;
        nFree = pFS->GetTotalFree() / 1024;
    }
    pAnswer->m_dCapacity = static_cast<double>(nCapacity);
    pAnswer->m_dUsed = static_cast<double>(nCapacity - nFree);
    return 0;
}
