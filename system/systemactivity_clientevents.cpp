// CGenericSystemActivity::LogClientEvent: the client's event records of its
// Complete message, one clients_event_log row each.
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/clienteventlog.h"
#include "system/systemactivity.h"

namespace {

constexpr int32_t kClientEventErrorType = 0x301;
// The completion field of a Complete request that carries no code.
constexpr int32_t kNoCompletion = -3;

// Inserts the records in order; false with the database error at the first
// that fails.
bool StoreClientEvents(const std::vector<ClientEventRecord>& records, const std::string& sUser, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    for (const ClientEventRecord& record : records) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO clients_event_log (type, ev_time, category, error, ev_text, userid, ex_long, "
                        "client_ex_long, ex_text) VALUES (:Type, :Time, :Category, :Error, :Text, :User, :ExLong, "
                        ":ClientId, :ExText)";
        insert.SetLong(":Type", record.m_nType);
        insert.SetLong(":Time", record.m_nTime);
        insert.SetLong(":Category", record.m_nCategory);
        insert.SetLong(":Error", record.m_nError);
        insert.SetText(":Text", record.m_sText);
        insert.SetText(":User", sUser);
        insert.SetLong(":ExLong", record.m_nExLong);
        insert.SetLong(":ClientId", record.m_nClientActivityId);
        insert.SetText(":ExText", record.m_sExText);
        if (!sysdb::Execute(*pDatabase, insert, error))
            return false;
    }
    return true;
}

} // namespace

int CGenericSystemActivity::LogClientEvent(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                           int nOperation)
{
    CApiError& result = pResponse->m_Error;
    if (nOperation != 0) {
        SetKeyError(result, kClientEventErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    auto* pComplete = dynamic_cast<Complete_Request_Msg*>(pRequest);
    if (pComplete == nullptr) {
        SetKeyError(result, kClientEventErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (pComplete->m_Header.m_nValue != kNoCompletion)
        SetResultCode(pComplete->m_Header.m_nValue);
    for (size_t i = 0; i < pComplete->m_Items.size(); ++i) {
        const CompleteList& block = pComplete->m_Items[i];
        if (block.m_nDataLength > kClientEventBlockMax || block.m_nDataLength < 2) {
            SetKeyError(result, kClientEventErrorType, "QVERR_INVALID_DATA_LEN");
            break;
        }
        std::vector<ClientEventRecord> records;
        const bool bWhole =
            ParseClientEventBlock(reinterpret_cast<const unsigned char*>(block.m_Data), block.m_nDataLength, records);
        if (!StoreClientEvents(records, m_sClientNumber, result))
            continue;
        if (!bWhole)
            SetKeyError(result, kClientEventErrorType, "QVERR_INVALID_DATA_LEN");
    }
    return 0;
}
