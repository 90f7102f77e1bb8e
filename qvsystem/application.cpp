#include "qvsystem/application.h"

#include "platform/platform.h"

#ifndef QV_VERSION_TEXT
#define QV_VERSION_TEXT "0.0.0"
#endif

CQvSystemApplication g_Application;

const char* QvBuildVersionText()
{
    return QV_VERSION_TEXT;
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
