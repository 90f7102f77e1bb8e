/*
 * Turns stop and status calls on the local object into ActivityManagement requests to the node
 * that runs the activity. SendCommand packs a code and a text, IsStopRequested reads a value back,
 * and both go through SendRequest, which checks the link, sets the activity id, waits and logs a
 * failure. SendCommand drops the result, so its callers cannot tell whether the node took the
 * command.
 */
#include "cluster/remoteactivity.h"

#include <utility>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/xdrarchive.h"
#include "cluster/activitymanagement.h"
#include "cluster/noderoute.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "qvlocale/keyerror.h"

CRemoteActivity::CRemoteActivity(int nType, const char* pszDescription, std::shared_ptr<Api_Manager> pConnection,
                                 int64_t nNodeId, int nSubType, const char* pszClientNumber)
    : CGenericActivity(nType), m_pConnection(std::move(pConnection))
{
    SetNodeId(nNodeId);
    SetActivityType(nType);
    SetSubType(nSubType);
    SetDescription(pszDescription);
    SetOwner(kSystemOwnerId, pszClientNumber);
}

CRemoteActivity::~CRemoteActivity() = default;

bool CRemoteActivity::SendRequest(ActivityManagement_Request_Msg& request, int nOperation, int64_t* pnValue1)
{
    if (!m_pConnection)
        return false;
    const std::shared_ptr<XDRArchive> pArchive = m_pConnection->GetArchive();
    if (!pArchive || !pArchive->IsConnected())
        return false;
    request.m_Header.m_nActivityId = GetActivityId();
    ActivityManagement_Response_Msg response;
    const int64_t nTimeoutMs = NodeRequestTimeoutMs();
    // The seconds in the message are rounded up: 1500 ms gives (1500 + 999) / 1000 = 2, and a
    // limit below one second does not read as 0.
    if (!m_pConnection->CallOperationWithin(&request, &response, nOperation, 0, nTimeoutMs))
        SetKeyError(response.m_Error, 0x301, "QVERR_N1_NODE_CALL_TIMEOUT", GetNodeId(), (nTimeoutMs + 999) / 1000);
    if (response.m_Error.m_nNumber == 0) {
        // Written on success alone; after a failure the caller's variable keeps its earlier value.
        if (pnValue1 != nullptr)
            *pnValue1 = response.m_Header.m_nStateOrNewId;
        return true;
    }
    CApiError error = response.m_Error;
    error.AddErrorText("Failed remote activity request");
    AddEventLog(error.Severity() - 1, error.Category(), error.m_nNumber, error.m_sText.c_str(), "", GetActivityId(),
                "");
    return false;
}

void CRemoteActivity::SendCommand(int nOperation, int32_t nCode, const char* pszText)
{
    ActivityManagement_Request_Msg request;
    request.m_Header.m_nTypeOrCommand = nCode;
    // A null text is sent as an empty one, which Stop and RefreshStatusTexts rely on.
    request.m_Header.m_sText = pszText != nullptr ? pszText : "";
    SendRequest(request, nOperation);
}

void CRemoteActivity::Abort(const char* pszText, bool bInterrupt)
{
    SendCommand(kActivityAbort, bInterrupt ? kAbortAfterEnd : kAbortAtOnce, pszText);
}

void CRemoteActivity::RefreshStatusTexts()
{
    SendCommand(kActivityStopCommand, kCommandRefreshTexts, nullptr);
}

bool CRemoteActivity::IsStopRequested()
{
    ActivityManagement_Request_Msg request;
    int64_t nState = 0;
    // An error answer or a time-out counts as a stop request too, so a loop that polls this ends
    // when its node is lost.
    if (!SendRequest(request, kActivityState, &nState))
        return true;
    // The lowest bit alone decides: a state of 3 gives true, a state of 2 gives false.
    return (nState & 1) != 0;
}

void CRemoteActivity::ReportStopReason(const char* pszName)
{
    SendCommand(kActivityStopCommand, kCommandReportStop, pszName);
}

void CRemoteActivity::Stop()
{
    SendCommand(kActivityStopCommand, kCommandStop, nullptr);
}

void CRemoteActivity::StopWithReason(int nCode, const char* pszText)
{
    SendCommand(kActivityStopCommand, StopWithReasonCommand(nCode), pszText);
}
