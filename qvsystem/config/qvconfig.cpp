// The configuration store: values, getters, paths and derived answers.  The
// configuration file is read in qvconfig_file.cpp, the database in
// qvconfig_db.cpp.
#include "qvsystem/config/qvconfig.h"

#include <ctime>
#include <cstdlib>
#include <mutex>

#include "api/managerhandler.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"

// Holds the server's settings in memory and answers questions derived from them. Numbered settings
// live as text in one map and are converted on each read, so the typed getters all go through
// GetString, while paths, ports and link settings are separate members. Both kinds sit behind the
// same reader/writer lock, which getters hold just long enough to copy a value out. Setters build
// their new value first and take the lock exclusively to store it. Some values are also pushed
// into other layers' static variables, and these follow a change only when the runtime settings
// are applied again.
CQvConfig g_Configure;

namespace {

// Takes its argument by value because AddLastSlash edits in place; the caller's string stays as it
// was.
std::string WithLastSlash(std::string sPath)
{
    platformfs::AddLastSlash(sPath);
    return sPath;
}

} // namespace

// Members are initialised in the order the class declares them, and m_sTempRoot comes first there,
// so the work directory and delete root can copy it. Moving its declaration below theirs would
// make them copy an unconstructed string. Until SetTempRoot runs, the work directory is the
// temporary root itself, without "Qv-System/".
CQvConfig::CQvConfig()
    : m_sTempRoot(DefaultTempRoot()),
      m_sWorkDir(m_sTempRoot),
      m_sDeleteRoot(m_sTempRoot),
      m_nOperatorPort(4404),
      m_nBillingPort(4415),
      m_sUpgradePath(std::string("Upgrade") + platformfs::GetStringSeparator()),
      m_pfnServicePort(nullptr)
{
    for (const ConfigIdEntry& entry : kConfigIds)
        m_Values[entry.nId] = entry.pszDefault;
}

// ---- values by id

long CQvConfig::GetLong(int nId) const
{
    // atol stops at the first character that is not part of a number: "12abc" reads as 12 and
    // "abc" as 0. The temporary string lives until the full expression ends, so the pointer stays
    // valid during the call.
    return std::atol(GetString(nId).c_str());
}

bool CQvConfig::GetBool(int nId) const
{
    // Only numbers count as true: a text such as "true" or "yes" converts to 0 and reads as false.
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
    // find is used because operator[] would insert a missing id, and changing the map under a
    // shared lock would race with other readers.
    const auto it = m_Values.find(nId);
    return it != m_Values.end() ? it->second : std::string(ConfigDefaultText(nId));
}

void CQvConfig::SetValue(int nId, const std::string& sValue)
{
    std::unique_lock lock(m_Lock);
    // An override mark set earlier on this id is left in place.
    m_Values[nId] = sValue;
}

void CQvConfig::SetOverrideValue(int nId, const std::string& sValue)
{
    std::unique_lock lock(m_Lock);
    m_Values[nId] = sValue;
    // Value and mark change under one exclusive lock, so no reader sees the new text without its
    // mark.
    m_OverrideIds.insert(nId);
}

int CQvConfig::CompareValue(int nId, const std::string& sText) const
{
    std::shared_lock lock(m_Lock);
    const auto it = m_Values.find(nId);
    // Looked up here instead of through GetString, which would take m_Lock a second time on this
    // thread. With a writer waiting in between, the second shared lock would never be granted.
    // Holding one lock also makes the value and the override mark belong to the same moment.
    const std::string sStored = it != m_Values.end() ? it->second : ConfigDefaultText(nId);
    // The texts are compared, not the numbers, so "1" and "01" count as different.
    if (sStored != sText)
        return 1;
    return m_OverrideIds.count(nId) != 0 ? 2 : 0;
}

// ---- values with their rules

long CQvConfig::GetTCPBufferSize() const
{
    long n = GetLong(configid::kSocketBufferSize);
    // Negative values must be caught before the lower limit is tested, or -1 would give 0 instead
    // of the maximum. Examples: -1 gives 34752000, 34751 gives 0, 34752 stays 34752.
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

long CQvConfig::GetClientDataBufferSize() const
{
    const int nId = configid::kClientDataBufferKB;
    // The range is applied to the kilobytes before multiplying, so the largest result is 32768 *
    // 1024 = 33554432, which fits a 32-bit long.
    return ConfigValueInRange(nId, GetLong(nId)) * 1024;
}

long CQvConfig::GetVdrMachineThreads() const
{
    return GetLong(configid::kVdrMachineThreads);
}

long CQvConfig::GetVdrMachineWaitSeconds() const
{
    return GetLong(configid::kVdrMachineMinutes) * 60;
}

long CQvConfig::GetClientRecordSetting() const
{
    return GetLong(configid::kClientRecordSetting);
}

long CQvConfig::GetVdrConfigSetting() const
{
    return GetLong(configid::kVdrConfigSetting);
}

long CQvConfig::GetScheduleSetting() const
{
    return GetLong(configid::kScheduleSetting);
}

// ---- paths and addresses

std::string CQvConfig::GetTempRoot() const
{
    std::shared_lock lock(m_Lock);
    return m_sTempRoot;
}

std::string CQvConfig::GetTempDir() const
{
    const std::string sDir = GetWorkDir();
    CApiError ignored;
    // Runs on every call, after GetWorkDir has released m_Lock, so slow file system work never
    // holds up other users of the store.
    CreatePathDirectories(sDir, ignored);
    return sDir;
}

std::string CQvConfig::GetWorkDir() const
{
    std::shared_lock lock(m_Lock);
    return m_sWorkDir;
}

// The configured root is kept even when it is not local; only the work directory moves. A local
// "/srv/tmp" gives root "/srv/tmp/" and work directory "/srv/tmp/Qv-System/". The delete root is
// not touched.
void CQvConfig::SetTempRoot(const std::string& sPath)
{
    std::string sRoot = WithLastSlash(sPath);
    std::string sWork = sRoot;
    // A temporary directory on a network file system would make every
    // temporary file a network round trip.
    if (!platformfs::IsLocalPath(sRoot)) {
        const std::string sSystem = platformfs::GetTemporaryPath();
        // When the system names no temporary directory, the work directory stays below the
        // configured root, local or not.
        if (!sSystem.empty())
            sWork = WithLastSlash(sSystem);
    }
    sWork += "Qv-System/";
    // Taken only now, because the path checks above ask the system. Both members are then replaced
    // together.
    std::unique_lock lock(m_Lock);
    m_sTempRoot = std::move(sRoot);
    m_sWorkDir = std::move(sWork);
}

std::string CQvConfig::GetDeleteRoot() const
{
    std::shared_lock lock(m_Lock);
    return m_sDeleteRoot;
}

void CQvConfig::SetDeleteRoot(const std::string& sPath)
{
    std::string sRoot = WithLastSlash(sPath);
    std::unique_lock lock(m_Lock);
    m_sDeleteRoot = std::move(sRoot);
}

std::string CQvConfig::GetExternalAddress() const
{
    std::shared_lock lock(m_Lock);
    return m_sExternalAddress;
}

int CQvConfig::GetOperatorPort() const
{
    std::shared_lock lock(m_Lock);
    return m_nOperatorPort;
}

int CQvConfig::GetBillingPort() const
{
    std::shared_lock lock(m_Lock);
    return m_nBillingPort;
}

std::vector<int> CQvConfig::GetClientPorts() const
{
    std::shared_lock lock(m_Lock);
    // Returns a copy; a reference would still be in use after the lock is released.
    return m_ClientPorts;
}

std::string CQvConfig::GetGroupListenAddress() const
{
    std::shared_lock lock(m_Lock);
    return m_sGroupListenAddress;
}

std::string CQvConfig::GetGroupPublicKeyFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sGroupPublicKeyFile;
}

bool CQvConfig::GetAllowPlainArchiverLink() const
{
    std::shared_lock lock(m_Lock);
    return m_bAllowPlainArchiverLink;
}

bool CQvConfig::GetInvoiceRun() const
{
    std::shared_lock lock(m_Lock);
    return m_bInvoiceRun;
}

void CQvConfig::SetInvoiceRun(bool bOn)
{
    std::unique_lock lock(m_Lock);
    // Changes the flag in memory only; the configuration file is not written.
    m_bInvoiceRun = bOn;
}

std::string CQvConfig::GetLdapCaFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sLdapCaFile;
}

bool CQvConfig::GetLdapPlainBinds() const
{
    std::shared_lock lock(m_Lock);
    return m_bLdapPlainBinds;
}

int CQvConfig::GetLdapTimeoutSeconds() const
{
    std::shared_lock lock(m_Lock);
    return m_nLdapTimeoutSeconds;
}

std::string CQvConfig::GetSoapCaFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sSoapCaFile;
}

std::string CQvConfig::GetZekPublicKeyFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sZekPublicKeyFile;
}

void CQvConfig::SetZekStoredTotal(double dBytes)
{
    std::unique_lock lock(m_Lock);
    m_dZekStoredTotal = dBytes;
}

double CQvConfig::GetZekStoredTotal() const
{
    std::shared_lock lock(m_Lock);
    return m_dZekStoredTotal;
}

std::string CQvConfig::GetZekKeyModulusText() const
{
    std::shared_lock lock(m_Lock);
    return m_sZekKeyModulus;
}

std::string CQvConfig::GetZekKeyExponentText() const
{
    std::shared_lock lock(m_Lock);
    return m_sZekKeyExponent;
}

std::string CQvConfig::GetVuvKeyModulusText() const
{
    std::shared_lock lock(m_Lock);
    return m_sVuvKeyModulus;
}

std::string CQvConfig::GetVuvKeyExponentText() const
{
    std::shared_lock lock(m_Lock);
    return m_sVuvKeyExponent;
}

std::string CQvConfig::GetVuvPublicKeyFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sVuvPublicKeyFile;
}

std::string CQvConfig::GetNativeArchivePublicKeyFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sNativeArchivePublicKeyFile;
}

bool CQvConfig::GetNativeArchivePlainLink() const
{
    std::shared_lock lock(m_Lock);
    return m_bNativeArchivePlainLink;
}

int CQvConfig::GetSnmpTrapPort() const
{
    std::shared_lock lock(m_Lock);
    return m_nSnmpTrapPort;
}

bool CQvConfig::GetVuvPlainLinkAllowed() const
{
    std::shared_lock lock(m_Lock);
    return m_bVuvPlainLinkAllowed;
}

std::string CQvConfig::GetSoapPasswordKeyText() const
{
    std::shared_lock lock(m_Lock);
    return m_sSoapPasswordKey;
}

std::string CQvConfig::GetExportRoot() const
{
    std::shared_lock lock(m_Lock);
    if (!m_sExportRoot.empty())
        return m_sExportRoot;
    // A copy, since AddLastSlash changes its argument and only the shared lock is held. The path
    // is worked out on each call and so follows a changed backup root.
    std::string sRoot = m_sBackupRoot;
    if (!sRoot.empty())
        platformfs::AddLastSlash(sRoot);
    return sRoot + "export/";
}

std::string CQvConfig::GetReportRoot() const
{
    std::shared_lock lock(m_Lock);
    if (!m_sReportRoot.empty())
        return m_sReportRoot;
    // Without a backup root the answer is empty, not a relative "reports/".
    if (m_sBackupRoot.empty())
        return std::string();
    std::string sRoot = m_sBackupRoot;
    platformfs::AddLastSlash(sRoot);
    return sRoot + "reports/";
}

std::string CQvConfig::GetUpgradePath() const
{
    std::shared_lock lock(m_Lock);
    return m_sUpgradePath;
}

std::string CQvConfig::GetBackupRoot() const
{
    std::shared_lock lock(m_Lock);
    return m_sBackupRoot;
}

std::vector<std::string> CQvConfig::GetSnapshotAgentRoots() const
{
    std::shared_lock lock(m_Lock);
    return m_SnapshotAgentRoots;
}

std::string CQvConfig::GetSmtpCaFile() const
{
    std::shared_lock lock(m_Lock);
    return m_sSmtpCaFile;
}

bool CQvConfig::GetSmtpPlainLogin() const
{
    std::shared_lock lock(m_Lock);
    return m_bSmtpPlainLogin;
}

std::string CQvConfig::GetDBDumpPath() const
{
    return GetString(configid::kDbDumpPath);
}

void CQvConfig::StoreDBDumpPath(const std::string& sPath)
{
    if (sPath.empty())
        return;
    // Goes through SetValue, so the id does not become an override id.
    SetValue(configid::kDbDumpPath, WithLastSlash(sPath));
}

// ---- runtime settings

void CQvConfig::ApplyRuntimeSettings()
{
    // Always taken before m_Lock, which the getters below acquire for themselves. The mutex is not
    // recursive: code that already holds it must call ApplyRuntimeSettingsUnlocked directly.
    std::lock_guard<std::mutex> reload(m_ReloadLock);
    ApplyRuntimeSettingsUnlocked();
}

// Expects m_ReloadLock to be held and m_Lock not to be, since each getter locks m_Lock itself. The
// targets receive copies, so a later SetValue on one of these ids reaches them only at the next
// call.
void CQvConfig::ApplyRuntimeSettingsUnlocked()
{
    platformfs::g_FileApiConfig.m_bFlag = GetBool(configid::kFileApiFlag);
    SocketSender::sm_nTCPBufSize = static_cast<int>(GetTCPBufferSize());
    CManagerHandler::m_nMaxCommManPerThread = GetMaxCommManPerThread();
    CManagerHandler::m_nMaxCommManPerProcThread = GetMaxCommManPerProcThread();
    if (GetBool(configid::kAllowUnencrypted)) {
        // Plain connections carry logins and data unprotected: the operator
        // is told at every start.
        CApiError warning;
        // The error object only carries the message text and number to the logger; nothing fails
        // here.
        SetKeyError(warning, 0x301, "QVMSG_PLAIN_CONNECTIONS_ALLOWED");
        g_PlatformLogger.LogMessage(warning.m_sText.c_str(), static_cast<long>(warning.m_nNumber),
                                    1);
    }
}

// ---- derived answers

bool CQvConfig::CheckBackupAllowed(CApiError& error) const
{
    int nDisabledType = 0;
    bool bDisabled = false;
    {
        std::shared_lock lock(m_Lock);
        // The map runs in ascending order, and types enabled again stay in it as false, so the
        // flag has to be tested. With 3 false, 5 true and 8 true, type 5 is reported.
        for (const auto& [nType, bTypeDisabled] : m_DisabledActivities) {
            if (bTypeDisabled) {
                nDisabledType = nType;
                bDisabled = true;
                break;
            }
        }
    }
    // The message is made outside the lock: formatting is slow.
    if (bDisabled)
        SetKeyError(error, 0x301, "RODOZIRIZ_BACKUP_ACTIVITY_DISABLE_ERR", nDisabledType);
    return !bDisabled;
}

void CQvConfig::SetActivityDisabled(int nActivityType, bool bDisabled)
{
    std::unique_lock lock(m_Lock);
    m_DisabledActivities[nActivityType] = bDisabled;
}

bool CQvConfig::DatabaseBackupBlocked() const
{
    struct tm now;
    PlatformLocalTime(static_cast<long>(std::time(nullptr)), &now);
    return DatabaseBackupBlockedAtHour(now.tm_hour);
}

bool CQvConfig::DatabaseBackupBlockedAtHour(int nHour) const
{
    if (GetBool(configid::kDbBackupDisabled))
        return true;
    const long nStart = GetLong(configid::kDbBackupStartHour);
    const long nEnd = GetLong(configid::kDbBackupEndHour);
    // The end hour counts in full: with 8 to 17, a backup at 17:59 is allowed and hour 18 is
    // blocked. With 22 to 4 the wrapped test applies: 23 and 3 are allowed, 12 is blocked. Equal
    // hours also take the wrapped test, where every hour passes.
    if (nStart < nEnd)
        return !(nStart <= nHour && nHour <= nEnd);
    // The window wraps past midnight.
    return !(nHour >= nStart || nHour <= nEnd);
}

long CQvConfig::GetDeltaChainLength(int64_t nCustomerId, int64_t nClientId,
                                    int64_t nBackupSetId) const
{
    // Called without m_Lock: the manager may read settings back while holding its own locks, so
    // holding m_Lock across this call could deadlock.
    return g_DeltaChainManager.GetChainLength(nCustomerId, nClientId, nBackupSetId);
}

long CQvConfig::GetDeltaChainInterval(int64_t nCustomerId, int64_t nClientId,
                                      int64_t nBackupSetId) const
{
    return g_DeltaChainManager.GetDeltaChainInterval(nCustomerId, nClientId, nBackupSetId);
}

long CQvConfig::GetRetryTableValue(int nIndex)
{
    switch (nIndex) {
    case 1:
        return 120;
    case 2:
        return 30;
    case 3:
        return 300;
    case 4:
        return 1;
    default:
        // Any other index, zero and negative ones included, means no pause.
        return 0;
    }
}

// The result is a point in time, not a duration. A loop that waits repeatedly should get it once
// beforehand, since calling again moves the deadline on.
xtime CQvConfig::GetScheduleTime(int nSeconds)
{
    xtime deadline;
    SetBoostXTime(deadline, nSeconds);
    return deadline;
}
