#include "qvsystem/application.h"

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvsystem/programoptions.h"
#include "qvsystem/versiontexts.h"

CQvSystemApplication g_Application;

const char* QvBuildVersionText()
{
    return verQV_SYSTEM_VERSION;
}

CQvSystemApplication::CQvSystemApplication()
    : m_sHostName(::GetHostName()), m_sVersionText(QvBuildVersionText())
{
}

std::string CQvSystemApplication::GetHostName() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_sHostName;
}

void CQvSystemApplication::SetHostName(const std::string& sHostName)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_sHostName = sHostName;
}

std::string CQvSystemApplication::GetVersionText() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_sVersionText;
}

void CQvSystemApplication::SetVersionText(const std::string& sVersionText)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_sVersionText = sVersionText;
}

bool CQvSystemApplication::Initialize(CApiError& error)
{
    return m_ConfigFile.LoadFile(g_pchConfigurationFileName, error);
}

bool CQvSystemApplication::Start(CApiError&)
{
    std::unique_lock<std::mutex> lock(m_StopLock);
    m_StopChanged.wait(lock, [this] { return GetStopState() == kStopStateFinal; });
    return true;
}

void CQvSystemApplication::SetStopState(int nState)
{
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        if (m_nStopState.load(std::memory_order_acquire) != kStopStateFinal)
            m_nStopState.store(nState, std::memory_order_release);
    }
    m_StopChanged.notify_all();
}
