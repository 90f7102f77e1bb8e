/*
 * Gives client-driven activities their defaults: client messages are declined, session values
 * ignored, and a stop is turned into a wake-up of the body's wait, without which the body would
 * not notice the stop while blocked.
 */
#include "system/chain/clientactivity.h"

#include "api/apimanager.h"
#include "ombrixapi/records/filetransferrecords.h"

CClientActivity::CClientActivity(int nConstructionType) : CGenericSystemActivity(nConstructionType)
{
    m_pMonitor = &m_StatusMonitor;
}

CClientActivity::~CClientActivity() = default;

void CClientActivity::OnStop()
{
    WakeIO();
}

int CClientActivity::HandleClientMessage(Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* /*pResponse*/,
                                         int /*nOperation*/)
{
    return -1;
}

void CClientActivity::SetSessionValue(int /*nValue*/)
{
}

void CClientActivity::SendErrorReport(const std::shared_ptr<Api_Manager>& pConnection, const CApiError& error)
{
    if (!pConnection)
        return;
    // Handed over to PostRequest below and neither used nor deleted here afterwards.
    auto* pReport = new ErrorReport_Request_Msg();
    pReport->m_Items.push_back(ErrorReportList::FromError(error));
    pConnection->PostRequest(pReport, 0, 0);
}
