/*
 * Stores what a client reports at the end of its session: the completion code in connection_log,
 * then its event blocks through StoreClientEventBlocks. The order matters, because a failure on
 * the code returns before any event is stored. EventClientNumber supplies the name under which the
 * events are filed.
 */
#include "serv/clnt/complete.h"

#include <cstdint>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clienttools.h"
#include "system/chain/clienteventlog.h"

namespace {

constexpr int32_t kCompleteErrorType = 0x301;
// The completion field of a Complete request that carries no code.
constexpr int32_t kCompleteNoCode = -3;

// The client's own number, under which its events are kept: a service
// login's name is its account number.  The login name when the number
// cannot be read.
std::string EventClientNumber(Api_Server_Manager& dispatcher, int64_t nClientId)
{
    // Failures of this lookup go to a local error and are dropped: the login name is a usable
    // substitute, and the client's response should not show an error for it.
    DBManager::ProcessManagerUser user;
    CApiError ignored;
    std::string sNumber;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), ignored);
    if (pDatabase == nullptr || !ReadClientNumber(*pDatabase, nClientId, sNumber, ignored) || sNumber.empty())
        return dispatcher.GetUserName();
    return sNumber;
}

}  // namespace

int SysOnComplete(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // The cast gives null for a null request or another message type, and both are refused below.
    auto* pComplete = dynamic_cast<Complete_Request_Msg*>(pRequest);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pComplete == nullptr || pSession == nullptr) {
        SetKeyError(error, kCompleteErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // With -3 the update is skipped, so a code stored earlier is not overwritten, but the events
    // are still handled.
    if (pComplete->m_Header.m_nValue != kCompleteNoCode) {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return 0;
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE connection_log SET completion = :Completion WHERE session_id = :ActID";
        update.SetLong(":Completion", pComplete->m_Header.m_nValue);
        update.SetLong(":ActID", pSession->ActivityId());
        if (!sysdb::Execute(*pDatabase, update, error))
            return 0;
    }
    // Without items the client number is not looked up, which spares a database query.
    if (!pComplete->m_Items.empty())
        StoreClientEventBlocks(pComplete->m_Items, EventClientNumber(*pDispatcher, pSession->SessionIds().nClientId),
                               error);
    return 0;
}
