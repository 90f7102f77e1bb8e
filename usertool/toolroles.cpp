#include "usertool/toolroles.h"

#include <ostream>
#include <utility>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "usertool/toollink.h"

bool ParseRoleNames(const std::string& sText, int& nRoles, std::string& sUnknown)
{
    nRoles = kToolRoleBase;
    size_t nPos = 0;
    while (nPos < sText.size()) {
        const size_t nEnd = sText.find(';', nPos);
        const std::string sName = sText.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        if (sName == "EXPORT_CRI") {
            nRoles |= kToolRoleExportCri;
        } else if (sName == "DATA_OPERATOR") {
            nRoles |= kToolRoleDataOperator;
        } else if (sName == "ACCOUNT_MANAGER") {
            nRoles |= kToolRoleAccountManager;
        } else if (!sName.empty() && sName != "VIEW_LOGS") {
            sUnknown = sName;
            nRoles = 0;
            return false;
        }
        if (nEnd == std::string::npos)
            break;
        nPos = nEnd + 1;
    }
    return true;
}

void FormatRoleNames(int64_t nRoles, std::string& sOut)
{
    static constexpr std::pair<int, const char*> kShown[] = {
        {kToolRoleBase, "VIEW_LOGS"},
        {kToolRoleDataOperator, "DATA_OPERATOR"},
        {kToolRoleAccountManager, "ACCOUNT_MANAGER"},
        {kToolRoleAdministrator, "ROLE_ADMINISTRATOR"},
        {kToolRoleExportCri, "EXPORT_CRI"},
    };
    sOut.clear();
    for (const auto& [nBit, pszName] : kShown) {
        if ((nRoles & nBit) == 0)
            continue;
        if (!sOut.empty())
            sOut += ';';
        sOut += pszName;
    }
    if (sOut.empty())
        sOut = "(none)";
}

bool RunRoleCommand(CQvSysConnection& connection, ToolRoleCommand command, const std::string& sName, int nRoles,
                    bool bGroup, std::ostream& out, CApiError& error)
{
    RoleAssign_Request_Msg request;
    RoleAssign_Response_Msg response;
    int nOperation = 3;
    switch (command) {
    case ToolRoleCommand::List: nOperation = 3; break;
    case ToolRoleCommand::Add: nOperation = 0; break;
    case ToolRoleCommand::Modify: nOperation = 2; break;
    case ToolRoleCommand::Delete: nOperation = 1; break;
    }
    if (command != ToolRoleCommand::List) {
        RoleAssignList item;
        item.m_sUserName = sName;
        item.m_nRoleIds = nRoles;
        item.m_nIsGroup = bGroup ? 1 : 0;
        request.m_Items.push_back(item);
    }
    connection.Manager().CallOperation(&request, &response, nOperation, 0);
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return false;
    }
    if (command == ToolRoleCommand::List) {
        std::string sRoles;
        for (const RoleAssignList& item : response.m_Items) {
            FormatRoleNames(item.m_nRoleIds, sRoles);
            out << (item.m_nIsGroup != 0 ? "GROUP " : "USER ") << item.m_sUserName << ' ' << sRoles << '\n';
        }
    }
    return true;
}
