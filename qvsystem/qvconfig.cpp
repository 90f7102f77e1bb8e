#include "qvsystem/qvconfig.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "platform/logger.h"
#include "platform/platformfs.h"
#include "util/configids.h"

CQvConfig g_Configure;

namespace {

std::string WithTrailingSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

} // namespace

// The built-in defaults of the id list; the rows of qv_config override them
// at start-up.
CQvConfig::CQvConfig()
    : m_sTempRoot(DefaultTempRoot()), m_sWorkDir(m_sTempRoot)
{
    for (const ConfigIdEntry& entry : kConfigIds)
        m_Values[entry.nId] = entry.pszDefault;
}

long CQvConfig::GetLong(int nId) const
{
    return std::atol(GetString(nId).c_str());
}

bool CQvConfig::GetBool(int nId) const
{
    return GetLong(nId) != 0;
}

int CQvConfig::GetTriState(int nId) const
{
    long n = GetLong(nId);
    return n > 0 ? 1 : (n < 0 ? 2 : 0);
}

std::string CQvConfig::GetString(int nId) const
{
    std::shared_lock lock(m_Lock);
    const auto it = m_Values.find(nId);
    return it != m_Values.end() ? it->second : std::string(ConfigDefaultText(nId));
}

void CQvConfig::SetValue(int nId, const std::string& sValue)
{
    std::unique_lock lock(m_Lock);
    m_Values[nId] = sValue;
}

long CQvConfig::GetTCPBufferSize() const
{
    long n = GetLong(configid::kSocketBufferSize);
    if (n < 0 || n >= 34752000)
        return 34752000;
    if (n < 34752)
        return 0;
    return n;
}

int CQvConfig::GetMaxCommManPerThread() const
{
    const int nId = configid::kMaxCommManPerThread;
    return static_cast<int>(ConfigValueInRange(nId, GetLong(nId)));
}

int CQvConfig::GetMaxCommManPerProcThread() const
{
    const int nId = configid::kMaxCommManPerProcThread;
    return static_cast<int>(ConfigValueInRange(nId, GetLong(nId)));
}

void CQvConfig::ApplyRuntimeSettings()
{
    platformfs::g_FileApiConfig.m_bFlag = GetBool(configid::kFileApiFlag);
    SocketSender::sm_nTCPBufSize = static_cast<int>(GetTCPBufferSize());
    CManagerHandler::m_nMaxCommManPerThread = GetMaxCommManPerThread();
    CManagerHandler::m_nMaxCommManPerProcThread = GetMaxCommManPerProcThread();
    if (GetBool(configid::kAllowUnencrypted)) {
        // Plain connections carry logins and data unprotected: the operator
        // is told at every start.
        CApiError warning;
        SetKeyError(warning, 0x301, "QVMSG_PLAIN_CONNECTIONS_ALLOWED");
        g_PlatformLogger.LogMessage(warning.m_sText.c_str(), static_cast<long>(warning.m_nNumber),
                                    1);
    }
}

std::string CQvConfig::GetTempRoot() const
{
    std::shared_lock lock(m_Lock);
    return m_sTempRoot;
}

std::string CQvConfig::GetTempDir() const
{
    std::string sDir;
    {
        std::shared_lock lock(m_Lock);
        sDir = m_sWorkDir;
    }
    std::error_code ec;
    std::filesystem::create_directories(sDir, ec);
    return sDir;
}

void CQvConfig::SetTempRoot(const std::string& sPath)
{
    std::unique_lock lock(m_Lock);
    m_sTempRoot = WithTrailingSlash(sPath);
    m_sWorkDir = m_sTempRoot + "Qv-System/";
}
