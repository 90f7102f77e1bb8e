#include "main/morvacommand.h"

#include "main/cmdrequestserver.h"
#include "main/commandmanager.h"
#include "ombrixapi/records/commandlinkrecords.h"

std::vector<std::string> SplitOutputLines(const std::string& sOutput)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = sOutput.find('\n', nStart);
        if (nEnd == std::string::npos) {
            lines.push_back(sOutput.substr(nStart));
            return lines;
        }
        lines.push_back(sOutput.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
}

int OnMorvaCommand(CApiServer* pListener, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int)
{
    auto& request = static_cast<MorvaCommand_Request_Msg&>(*pRequest);
    auto& reply = static_cast<MorvaCommand_Response_Msg&>(*pResponse);
    const CCommandManager& commands = static_cast<CCommandServiceSYSServer*>(pListener)->Commands();

    std::vector<std::string> arguments;
    arguments.reserve(request.m_Items.size());
    for (const MorvaCommandList& item : request.m_Items)
        arguments.push_back(item.m_sValue);
    std::string sOutput;
    if (commands.RunCommand(request.m_Header.m_nCommand, arguments, &request.m_Header.m_sInput, sOutput,
                            reply.m_Header.m_sErrorOutput, reply.m_Error)) {
        for (std::string& sLine : SplitOutputLines(sOutput))
            reply.m_Items.push_back({std::move(sLine)});
    }
    return 0;
}
