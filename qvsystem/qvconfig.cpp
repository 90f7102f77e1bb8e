#include "qvsystem/qvconfig.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keyerror.h"
#include "platform/logger.h"
#include "platform/platformfs.h"

CQvConfig g_Configure;

namespace {

struct DefaultValue {
    int nId;
    const char* pszValue;
};

// Built-in defaults, overridden by the rows of qv_config at start-up.
const DefaultValue kDefaults[] = {
    {-14, "0"},  // file API configuration flag
    {10, "5"},   // slot count of the directory limiter
    // Plain (unencrypted) connections carry logins in the clear: refused
    // unless an installation sets this to 1.
    {14, "0"},
    {16, "0"},   // largest number of bytes per socket send call, 0 = no limit
    {90, "0"},   // socket send and receive buffer size
    {98, "100"}, // connections per message-handling thread
    {99, "10"},  // connections per processing thread
};

std::string WithTrailingSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

std::string SystemTempPath()
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    return WithTrailingSlash(ec ? std::string("/tmp") : p.string());
}

} // namespace

CQvConfig::CQvConfig()
    : m_sTempRoot(SystemTempPath()), m_sWorkDir(m_sTempRoot)
{
    for (const DefaultValue& d : kDefaults)
        m_Values[d.nId] = d.pszValue;
}

std::string& CQvConfig::Entry(int nId)
{
    return m_Values[nId];
}

long CQvConfig::GetLong(int nId)
{
    std::unique_lock lock(m_Lock);
    return std::atol(Entry(nId).c_str());
}

bool CQvConfig::GetBool(int nId)
{
    return GetLong(nId) != 0;
}

int CQvConfig::GetTriState(int nId)
{
    long n = GetLong(nId);
    return n > 0 ? 1 : (n < 0 ? 2 : 0);
}

std::string CQvConfig::GetString(int nId)
{
    std::unique_lock lock(m_Lock);
    return Entry(nId);
}

void CQvConfig::SetValue(int nId, const std::string& sValue)
{
    std::unique_lock lock(m_Lock);
    m_Values[nId] = sValue;
}

long CQvConfig::GetTCPBufferSize()
{
    long n = GetLong(90);
    if (n < 0 || n >= 34752000)
        return 34752000;
    if (n < 34752)
        return 0;
    return n;
}

int CQvConfig::GetMaxCommManPerThread()
{
    long n = GetLong(98);
    return (n >= 1 && n <= 100) ? static_cast<int>(n) : 100;
}

int CQvConfig::GetMaxCommManPerProcThread()
{
    long n = GetLong(99);
    return (n >= 1 && n <= 10) ? static_cast<int>(n) : 10;
}

void CQvConfig::ApplyRuntimeSettings()
{
    platformfs::g_FileApiConfig.m_bFlag = GetBool(-14);
    SocketSender::sm_nTCPBufSize = static_cast<int>(GetTCPBufferSize());
    CManagerHandler::m_nMaxCommManPerThread = GetMaxCommManPerThread();
    CManagerHandler::m_nMaxCommManPerProcThread = GetMaxCommManPerProcThread();
    if (GetBool(14)) {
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
