#include "qvsystem/app/application.h"

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "program/programoptions.h"
#include "qvsystem/versiontexts.h"

CQvSystemApplication g_Application;

const char* QvBuildVersionText()
{
    return verQV_SYSTEM_VERSION;
}

CQvSystemApplication::CQvSystemApplication() : m_sVersionText(QvBuildVersionText())
{
    m_bHostNameRead = ::GetHostName(m_sHostName);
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
    m_bHostNameRead = !sHostName.empty();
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

bool CQvSystemApplication::ReadConfiguration(CApiError& error)
{
    return m_ConfigFile.LoadFile(g_pchConfigurationFileName, error);
}

