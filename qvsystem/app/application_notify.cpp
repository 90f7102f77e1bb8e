// Notices of the application to the operator consoles.
#include "qvsystem/app/application.h"

#include "qvsystem/operator/operserver.h"

void CQvSystemApplication::NotifyOperatorConsoles(int32_t nType, const std::string& sText)
{
    std::shared_ptr<CQvSysOperServer> pListener;
    {
        std::lock_guard<std::mutex> lock(m_ListenerLock);
        pListener = m_pOperServer;
    }
    if (pListener)
        pListener->Notify(nType, -1, sText.c_str());
}

std::shared_ptr<CQvSysOperServer> CQvSystemApplication::GetOperatorListener()
{
    std::lock_guard<std::mutex> lock(m_ListenerLock);
    return m_pOperServer;
}
