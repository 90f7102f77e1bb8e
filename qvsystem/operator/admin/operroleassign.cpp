// The operator's RoleAssign request.
#include "qvsystem/operator/admin/operroleassign.h"

#include <string>
#include <vector>

#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "platform/platform.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/login/unixauthenticator.h"

namespace operroleassign {

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;
constexpr int kOwnRoles = 5;
// Bits never given through this request: 0x4 and the administrator's 0x8.
constexpr int64_t kNeverGiven = 0x04 | 0x08;

int32_t CallerRoles(Api_Server_Manager* pDispatcher)
{
    auto* pOperator = dynamic_cast<COperatorServerManager*>(pDispatcher);
    return pOperator != nullptr ? pOperator->GetRoleBits() : 0;
}

RoleAssignList ToItem(const UserRoleEntry& entry, const std::string& sHost)
{
    RoleAssignList item;
    item.m_sUserName = entry.m_sUserName;
    item.m_sDomain = entry.m_sDomain == "." ? sHost : entry.m_sDomain;
    item.m_nRoleIds = entry.m_nRoleIds;
    item.m_nIsGroup = entry.m_bIsGroup ? 1 : 0;
    return item;
}

void Change(Api_Server_Manager* pDispatcher, const RoleAssign_Request_Msg& request, int nOperation,
            CApiError& error)
{
    if ((CallerRoles(pDispatcher) & COperatorServerManager::kRoleAdministrator) == 0) {
        operframe::SetKeyFailure(error, "QVERR_USER_NOT_ALLOWED_OPERATION");
        return;
    }
    if (request.m_Items.empty()) {
        operframe::SetMissingParameter(error);
        return;
    }
    const RoleAssignList& item = request.m_Items.front();
    UserRoleEntry entry;
    entry.m_sUserName = item.m_sUserName;
    entry.m_sDomain = ".";
    entry.m_nRoleIds = item.m_nRoleIds & ~kNeverGiven;
    entry.m_bIsGroup = item.m_nIsGroup != 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (nOperation == kAdd)
        g_LoginAuthenticator.AddUserRole(entry, sUser, error);
    else if (nOperation == kDelete)
        g_LoginAuthenticator.DeleteUserRole(entry, sUser, error);
    else
        g_LoginAuthenticator.UpdateUserRole(entry, sUser, error);
}

void List(RoleAssign_Response_Msg& response)
{
    const std::string sHost = GetHostName();
    std::vector<UserRoleEntry> builtIn;
    CApiError ignored;
    g_LoginAuthenticator.GetBuiltInUserRoles(builtIn, ignored);
    for (const UserRoleEntry& entry : builtIn)
        response.m_Items.push_back(ToItem(entry, sHost));
    std::vector<UserRoleEntry> stored;
    if (!g_LoginAuthenticator.GetUserRoles(stored, response.m_Error))
        return;
    for (const UserRoleEntry& entry : stored)
        response.m_Items.push_back(ToItem(entry, sHost));
}

} // namespace operroleassign

int OperOnRoleAssign(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<RoleAssign_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<RoleAssign_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    switch (nOperation) {
    case operroleassign::kAdd:
    case operroleassign::kDelete:
    case operroleassign::kModify:
        operroleassign::Change(pDispatcher, *pAsk, nOperation, pAnswer->m_Error);
        return 0;
    case operroleassign::kList:
        operroleassign::List(*pAnswer);
        return 0;
    case operroleassign::kOwnRoles: {
        RoleAssignList own;
        own.m_nRoleIds = operroleassign::CallerRoles(pDispatcher);
        pAnswer->m_Items.push_back(own);
        return 0;
    }
    default:
        operframe::SetInvalidOperation(pAnswer->m_Error);
        return 0;
    }
}
