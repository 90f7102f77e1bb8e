// The configuration store: the settings taken from the server's
// configuration file (external address, listening ports, upgrade path,
// login scrambler key).
#include "qvsystem/config/qvconfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvsystem/config/loginscramblersetting.h"
#include "system/arrays/arraydirs.h"
#include "util/config/configfile.h"

namespace {

constexpr int kDefaultClientPort = 4401;
constexpr int kDefaultOperatorPort = 4404;
constexpr int kDefaultBillingPort = 4415;

// Takes a long so that a number is checked before it is narrowed to int; 0 and negative numbers
// are refused.
bool IsValidPort(long nPort)
{
    return nPort > 0 && nPort <= 65535;
}

// Has the form of a ServicePortLookup; ReadConfigFile uses it when no other lookup was set.
bool SystemServicePort(const char* pszService, int& nPort)
{
    return PlatformGetPortbyName(pszService, 1, nPort);
}

bool IsPortSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|';
}

// Adds the numbers of a port list ("4401, 4402;0x1133|4401") to the set,
// up to the first item that is no number.  Each number is read as strtol
// with base 0 reads it; numbers outside the port range are skipped.
void AddPortList(const char* pszList, std::set<int>& ports)
{
    const char* p = pszList;
    for (;;) {
        // Runs of separators count as one, so "4401, ;4402" has no empty item.
        while (IsPortSeparator(*p))
            ++p;
        if (*p == '\0')
            return;
        char* pEnd = nullptr;
        // strtol sets errno on overflow but does not reset it, so an old error would wrongly drop
        // a good number.
        errno = 0;
        const long nPort = std::strtol(p, &pEnd, 0);
        // Nothing was converted, so the list ends here; going on would loop for ever at the same
        // character. In "4401 x 4402" just 4401 is taken.
        if (pEnd == p)
            return;
        // Base 0 reads "0x1133" as 4403 and "010" as 8. A number that overflows or is no port is
        // passed over and the list goes on.
        if (errno == 0 && IsValidPort(nPort))
            ports.insert(static_cast<int>(nPort));
        p = pEnd;
    }
}

// The port of the service when the services database lists it (the default
// when its port is not valid); otherwise the key's number (the default when
// missing or not valid).
int ServiceOrKeyPort(CQvConfig::ServicePortLookup pfnLookup, const char* pszService,
                     const CConfigFile& file, const char* pszKey, int nDefault)
{
    int nPort = 0;
    // A service that is listed settles the matter: if its port is not valid the result is the
    // default, and the key is not looked at.
    if (pfnLookup(pszService, nPort))
        return IsValidPort(nPort) ? nPort : nDefault;
    const long nKeyPort = file.GetLongValue(pszKey);
    return IsValidPort(nKeyPort) ? static_cast<int>(nKeyPort) : nDefault;
}

// The key's value when present and not empty, else null.
const char* NonEmptyValue(const CConfigFile& file, const char* pszKey)
{
    // The pointer is handed on without a copy, so it must not be used after the file object's
    // values change or go away.
    const char* pszValue = file.GetValue(pszKey);
    return pszValue != nullptr && *pszValue != '\0' ? pszValue : nullptr;
}

// The folders of a ';'-separated list: blanks around each and trailing
// slashes dropped (a lone "/" stays), empty items skipped.
std::vector<std::string> FolderList(const char* pszList)
{
    std::vector<std::string> folders;
    const std::string sList = pszList != nullptr ? pszList : "";
    size_t nPos = 0;
    // The "<=" lets the last item, which has no ';' after it, pass through the same steps. " /a/
    // ;;/b" gives "/a" and "/b".
    while (nPos <= sList.size()) {
        size_t nEnd = sList.find(';', nPos);
        if (nEnd == std::string::npos)
            nEnd = sList.size();
        std::string sItem = sList.substr(nPos, nEnd - nPos);
        const size_t nFirst = sItem.find_first_not_of(" \t");
        const size_t nLast = sItem.find_last_not_of(" \t");
        // An item of blanks alone has no first character to cut from and becomes empty, to be
        // skipped below.
        sItem = nFirst == std::string::npos ? std::string() : sItem.substr(nFirst, nLast - nFirst + 1);
        while (sItem.size() > 1 && sItem.back() == '/')
            sItem.pop_back();
        if (!sItem.empty())
            folders.push_back(std::move(sItem));
        // At the last item nEnd is the list's size, so this step goes past it and ends the loop.
        nPos = nEnd + 1;
    }
    return folders;
}

} // namespace

// Takes effect at the next ReadConfigFile, as ports already read are not looked up again. Null
// brings back SystemServicePort.
void CQvConfig::SetServicePortLookup(ServicePortLookup pfnLookup)
{
    std::unique_lock lock(m_Lock);
    m_pfnServicePort = pfnLookup;
}

// Works in two stages: everything is read and checked in local variables, then stored under one
// exclusive lock, so a reader never sees half of a new configuration. The scrambler setting is the
// one step that can fail, and it comes before any member is changed.
bool CQvConfig::ReadConfigFile(const CConfigFile& file, CApiError& error)
{
    LoginScramblerKey scramblerKey;
    if (!ReadLoginScramblerSetting(file, scramblerKey, error))
        return false;

    ServicePortLookup pfnLookup;
    {
        std::shared_lock lock(m_Lock);
        // The function pointer is copied under the lock and called after it is released, so a slow
        // services lookup does not hold up writers.
        pfnLookup = m_pfnServicePort != nullptr ? m_pfnServicePort : &SystemServicePort;
    }

    // External address.
    std::string sAddress;
    // Stays false when neither the file nor the host gives an address; the address known before is
    // then kept.
    bool bAddress = false;
    if (const char* pszAddress = NonEmptyValue(file, "External IP Addr")) {
        sAddress = pszAddress;
        bAddress = true;
    } else {
        // Room for every address a host may have ("a.b.c.d," each).
        std::string sBuffer(16384, '\0');
        if (PlatformHostIpAddr(sBuffer.data())) {
            // Taken up to the first zero byte; copying the string itself would carry all 16384
            // characters along.
            sAddress = sBuffer.c_str();
            bAddress = true;
        }
    }

    // Client ports.
    std::set<int> ports;
    int nServicePort = 0;
    // The service's port is added to the key's list and does not replace it, unlike the operator
    // and billing ports below.
    if (pfnLookup("qv-srvr", nServicePort) && IsValidPort(nServicePort))
        ports.insert(nServicePort);
    // The singular key wins; the plural one is read when the first is missing or empty, and the
    // two lists are not joined.
    const char* pszList = NonEmptyValue(file, "Qv-Client Port");
    if (pszList == nullptr)
        pszList = NonEmptyValue(file, "Qv-Client Ports");
    if (pszList != nullptr)
        AddPortList(pszList, ports);

    const int nOperatorPort = ServiceOrKeyPort(pfnLookup, "qv-admin", file, "Qv-Operator Port",
                                               kDefaultOperatorPort);
    const int nBillingPort = ServiceOrKeyPort(pfnLookup, "qv-sys-billing", file,
                                              "Qv-System Billing Port", kDefaultBillingPort);

    // Upgrade path.
    std::string sUpgrade;
    // Without a path of its own the upgrade folder is placed below the backup root: "/backup"
    // becomes "/backup/" and then "/backup/Upgrade/" where the separator is a slash.
    if (const char* pszUpgrade = NonEmptyValue(file, "Upgrade Path")) {
        sUpgrade = pszUpgrade;
        platformfs::NormalizePathSeparators(sUpgrade);
        platformfs::AddLastSlash(sUpgrade);
    } else if (const char* pszBackupRoot = NonEmptyValue(file, "Backup Root")) {
        sUpgrade = pszBackupRoot;
        platformfs::NormalizePathSeparators(sUpgrade);
        platformfs::AddLastSlash(sUpgrade);
        sUpgrade += std::string("Upgrade") + platformfs::GetStringSeparator();
    }

    // The one directory snapshot and mount scripts run from (empty: the
    // install root's "scripts/").
    std::string sScripts;
    if (const char* pszScripts = NonEmptyValue(file, "Snapshot Script Directory")) {
        sScripts = pszScripts;
        platformfs::NormalizePathSeparators(sScripts);
    }

    std::string sExportRoot;
    if (const char* pszExportRoot = NonEmptyValue(file, "Export Root")) {
        sExportRoot = pszExportRoot;
        platformfs::NormalizePathSeparators(sExportRoot);
        platformfs::AddLastSlash(sExportRoot);
    }

    std::string sReportRoot;
    if (const char* pszReportRoot = NonEmptyValue(file, "Report Root")) {
        sReportRoot = pszReportRoot;
        platformfs::NormalizePathSeparators(sReportRoot);
        platformfs::AddLastSlash(sReportRoot);
    }

    // The same key as in the fallback above, now kept as a setting in its own right, even when an
    // upgrade path is given.
    std::string sBackupRoot;
    if (const char* pszBackupRoot = NonEmptyValue(file, "Backup Root")) {
        sBackupRoot = pszBackupRoot;
        platformfs::NormalizePathSeparators(sBackupRoot);
        platformfs::AddLastSlash(sBackupRoot);
    }
    std::vector<std::string> agentRoots = FolderList(NonEmptyValue(file, "Snapshot Agent Roots"));
    // From here on mostly pointers into the file's values are collected; they are copied into the
    // members under the lock below, so file must stay unchanged until then.
    const char* pszSmtpCaFile = NonEmptyValue(file, "SMTP CA File");
    const char* pszSmtpPlainLogin = NonEmptyValue(file, "SMTP Plain Login");

    const char* pszGroupAddress = NonEmptyValue(file, "Group Listen Address");
    const char* pszGroupKey = NonEmptyValue(file, "Group Public Key File");
    const char* pszZekModulus = NonEmptyValue(file, "Zek RSA Public Key Modulus");
    const char* pszZekExponent = NonEmptyValue(file, "Zek RSA Public Key Exponent");
    const char* pszPlainZek = NonEmptyValue(file, "Allow Plain Archiver Link");
    const char* pszInvoiceRun = NonEmptyValue(file, "Invoice Run");
    const char* pszZekKeyFile = NonEmptyValue(file, "Zek Public Key File");
    const char* pszVuvModulus = NonEmptyValue(file, "VUV RSA Public Key Modulus");
    const char* pszVuvExponent = NonEmptyValue(file, "VUV RSA Public Key Exponent");
    const char* pszVuvKeyFile = NonEmptyValue(file, "VUV Public Key File");
    const char* pszVuvPlain = NonEmptyValue(file, "Allow Plain VUV Link");
    const char* pszNativeArchiveKeyFile = NonEmptyValue(file, "Native Archive Public Key File");
    const char* pszNativeArchivePlain = NonEmptyValue(file, "Native Archive Plain Link");
    // Any number other than zero allows it, while a text such as "yes" reads as 0 and does not.
    // Most other switches here want exactly "1".
    const bool bVuvPlain = pszVuvPlain != nullptr && std::strtol(pszVuvPlain, nullptr, 10) != 0;
    const char* pszSoapKey = NonEmptyValue(file, "SOAP Password Key");
    const char* pszLdapCaFile = NonEmptyValue(file, "LDAP CA File");
    const char* pszSoapCaFile = NonEmptyValue(file, "SOAP CA File");
    const char* pszLdapPlain = NonEmptyValue(file, "LDAP Plain Binds");
    int nLdapTimeout = 10;
    if (const char* pszLdapTimeout = NonEmptyValue(file, "LDAP Timeout")) {
        char* pszEnd = nullptr;
        const long nSeconds = std::strtol(pszLdapTimeout, &pszEnd, 10);
        // The whole text must be a number from 1 to 300; "30s", "0" and "301" all leave the 10
        // seconds in place.
        if (pszEnd != pszLdapTimeout && *pszEnd == '\0' && nSeconds >= 1 && nSeconds <= 300)
            nLdapTimeout = static_cast<int>(nSeconds);
    }
    int nSnmpTrapPort = kDefaultSnmpTrapPort;
    if (const char* pszTrapPort = NonEmptyValue(file, "SNMP Trap Port")) {
        char* pszEnd = nullptr;
        const long nPort = std::strtol(pszTrapPort, &pszEnd, 10);
        // Checked as strictly as the timeout: text after the number or a number outside the port
        // range keeps the default.
        if (pszEnd != pszTrapPort && *pszEnd == '\0' && IsValidPort(nPort))
            nSnmpTrapPort = static_cast<int>(nPort);
    }

    // From here to the unlock there are just assignments, so readers wait a short time. Keep
    // lookups and file access above this line.
    std::unique_lock lock(m_Lock);
    m_sGroupListenAddress = pszGroupAddress != nullptr ? pszGroupAddress : "";
    m_sGroupPublicKeyFile = pszGroupKey != nullptr ? pszGroupKey : "";
    m_sZekKeyModulus = pszZekModulus != nullptr ? pszZekModulus : "";
    m_sZekKeyExponent = pszZekExponent != nullptr ? pszZekExponent : "";
    // Just the text "1" switches this on; "01" or "true" leaves it off, as does a missing key.
    m_bAllowPlainArchiverLink = pszPlainZek != nullptr && std::string(pszPlainZek) == "1";
    m_bInvoiceRun = pszInvoiceRun != nullptr && std::string(pszInvoiceRun) == "1";
    m_sZekPublicKeyFile = pszZekKeyFile != nullptr ? pszZekKeyFile : "";
    m_sLdapCaFile = pszLdapCaFile != nullptr ? pszLdapCaFile : "";
    m_sSoapCaFile = pszSoapCaFile != nullptr ? pszSoapCaFile : "";
    m_bLdapPlainBinds = pszLdapPlain != nullptr && std::string(pszLdapPlain) == "1";
    m_nLdapTimeoutSeconds = nLdapTimeout;
    m_sVuvKeyModulus = pszVuvModulus != nullptr ? pszVuvModulus : "";
    m_sVuvKeyExponent = pszVuvExponent != nullptr ? pszVuvExponent : "";
    m_sVuvPublicKeyFile = pszVuvKeyFile != nullptr ? pszVuvKeyFile : "";
    m_bVuvPlainLinkAllowed = bVuvPlain;
    m_sNativeArchivePublicKeyFile = pszNativeArchiveKeyFile != nullptr ? pszNativeArchiveKeyFile : "";
    m_bNativeArchivePlainLink = pszNativeArchivePlain != nullptr && std::string(pszNativeArchivePlain) == "1";
    m_sSoapPasswordKey = pszSoapKey != nullptr ? pszSoapKey : "";
    m_nSnmpTrapPort = nSnmpTrapPort;
    // The address, the upgrade path and the backup root keep their earlier value when this reading
    // found none. The other settings are replaced, by an empty text or their default if the key is
    // gone.
    if (bAddress)
        m_sExternalAddress = std::move(sAddress);
    // Replaced, not appended to: a second reading must not list a port twice.
    m_ClientPorts.assign(ports.begin(), ports.end());
    // The list is never left empty, so there is a client port to listen on even without a service
    // entry or key.
    if (m_ClientPorts.empty())
        m_ClientPorts.push_back(kDefaultClientPort);
    m_nOperatorPort = nOperatorPort;
    m_nBillingPort = nBillingPort;
    if (!sUpgrade.empty())
        m_sUpgradePath = std::move(sUpgrade);
    m_sExportRoot = std::move(sExportRoot);
    m_sReportRoot = std::move(sReportRoot);
    if (!sBackupRoot.empty())
        m_sBackupRoot = std::move(sBackupRoot);
    m_SnapshotAgentRoots = std::move(agentRoots);
    m_sSmtpCaFile = pszSmtpCaFile != nullptr ? pszSmtpCaFile : "";
    m_bSmtpPlainLogin = pszSmtpPlainLogin != nullptr && std::atol(pszSmtpPlainLogin) != 0;
    m_LoginScramblerKey = scramblerKey;
    // Released first, so that the storage code is not called with m_Lock held. An empty sScripts
    // is passed on as well and takes back a directory set by an earlier reading.
    lock.unlock();
    storagearrays::SetScriptDirectory(sScripts);
    return true;
}

// Gives a copy made under the shared lock, so a later reading of the file cannot change the key in
// the caller's hands.
LoginScramblerKey CQvConfig::GetLoginScramblerKey() const
{
    std::shared_lock lock(m_Lock);
    return m_LoginScramblerKey;
}
