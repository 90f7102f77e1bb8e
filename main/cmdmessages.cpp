#include "main/cmdmessages.h"

#include "api/apimanager.h"
#include "main/morvacommand.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apiservermanager.h"

namespace {

constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
constexpr int kAllParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;

// The link's own rows, the parts as the server's end of the link has them:
// KeepAlive carries nothing, MessageStatus its headers, MorvaCommand all.
const ApiMessageEntry kCommandRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(MessageStatus, {{0, kHeaders}}, ApiAccess::kAny, &Api_Server_Manager::OnMessageStatus),
    QV_MESSAGE_ROW(MorvaCommand, {{0, kAllParts}}, ApiAccess::kAny, &OnMorvaCommand),
};

bool IsServed(int nId, int nVersion)
{
    return (nId == Api_Server_Manager::kKeepAliveId && nVersion == 1) ||
           (nId == Api_Server_Manager::kMessageStatusId && nVersion == 1) ||
           (nId == MorvaCommand_Request_Msg::MESSAGE_ID && nVersion == MorvaCommand_Request_Msg::MESSAGE_VERSION);
}

} // namespace

CSYSCreator g_SYSCreator;
CSYSOperationManager g_SYSOperationManager;

CSYSCreator::CSYSCreator() : CApiMessageTable({kCommandRows})
{
}

Abstract_Api_Structure* CSYSCreator::Create(int nId, int nVersion, int nDirection)
{
    return IsServed(nId, nVersion) ? CApiMessageTable::Create(nId, nVersion, nDirection) : nullptr;
}

int CSYSCreator::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation)
{
    if (!IsServed(nId, nVersion) || nOperation != 0)
        return -1;
    return CApiMessageTable::GetOperationFlags(pServerManager, nId, nVersion, nOperation);
}

int CSYSOperationManager::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                            int nOperation)
{
    const int nFlags = g_SYSCreator.GetOperationFlags(pServerManager, nId, nVersion, nOperation);
    if (nFlags >= 0)
        return nFlags;
    return pServerManager != nullptr && pServerManager->IsLoggedIn() ? -1 : -2;
}
