// Test support: the process's settings with a few values replaced while the
// object lives (the upgrade directory, the backup root, the snapshot agent
// roots, the mail client's CA file and plain-login switch, configuration
// ids); everything else
// is answered by the settings installed before.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/configids.h"
#include "util/settings.h"

class COverrideSettings : public ISettings {
public:
    COverrideSettings() : m_pPrevious(InstalledSettings()) { InstallSettings(this); }
    ~COverrideSettings() override { InstallSettings(m_pPrevious); }
    COverrideSettings(const COverrideSettings&) = delete;
    COverrideSettings& operator=(const COverrideSettings&) = delete;

    // Replaces the value of a configuration id.
    void SetLong(int nId, long nValue) { m_Values[nId] = nValue; }
    // Replaces the upgrade directory (with its trailing slash).
    void SetUpgradeDir(std::string sDir) { m_sUpgradeDir = std::move(sDir); }
    // Replaces the backup root (with its trailing slash; "" reads as none).
    void SetBackupRoot(std::string sRoot) { m_BackupRoot = std::move(sRoot); }
    // Replaces the server's temporary directory (with its trailing slash).
    void SetTempDir(std::string sDir) { m_TempDir = std::move(sDir); }
    // Replaces the report root (with its trailing slash).
    void SetReportRoot(std::string sRoot) { m_ReportRoot = std::move(sRoot); }
    // Replaces the snapshot agent roots (empty: any folder).
    void SetSnapshotAgentRoots(std::vector<std::string> roots) { m_AgentRoots = std::move(roots); }
    // Replaces the mail client's CA file and its plain-login switch.
    void SetSmtpCaFile(std::string sPath) { m_SmtpCaFile = std::move(sPath); }
    void SetSmtpPlainLogin(bool bOn) { m_SmtpPlainLogin = bOn; }

    long GetLong(int nId) const override
    {
        const auto it = m_Values.find(nId);
        if (it != m_Values.end())
            return it->second;
        return m_pPrevious != nullptr ? m_pPrevious->GetLong(nId) : ConfigDefaultLong(nId);
    }
    bool GetBool(int nId) const override { return GetLong(nId) != 0; }
    std::string GetString(int nId) const override
    {
        const auto it = m_Values.find(nId);
        if (it != m_Values.end())
            return std::to_string(it->second);
        return m_pPrevious != nullptr ? m_pPrevious->GetString(nId) : ConfigDefaultText(nId);
    }
    std::string GetTempDir() const override
    {
        if (m_TempDir)
            return *m_TempDir;
        return m_pPrevious != nullptr ? m_pPrevious->GetTempDir() : DefaultTempRoot();
    }
    std::string GetUpgradeDir() const override
    {
        if (!m_sUpgradeDir.empty())
            return m_sUpgradeDir;
        return m_pPrevious != nullptr ? m_pPrevious->GetUpgradeDir() : "Upgrade/";
    }

    std::string GetBackupRoot() const override
    {
        if (m_BackupRoot)
            return *m_BackupRoot;
        return m_pPrevious != nullptr ? m_pPrevious->GetBackupRoot() : std::string();
    }
    std::string GetReportRoot() const override
    {
        if (m_ReportRoot)
            return *m_ReportRoot;
        if (m_BackupRoot)
            return ISettings::GetReportRoot();
        return m_pPrevious != nullptr ? m_pPrevious->GetReportRoot() : std::string();
    }
    std::vector<std::string> GetSnapshotAgentRoots() const override
    {
        if (m_AgentRoots)
            return *m_AgentRoots;
        return m_pPrevious != nullptr ? m_pPrevious->GetSnapshotAgentRoots() : std::vector<std::string>();
    }

    std::string GetSmtpCaFile() const override
    {
        if (m_SmtpCaFile)
            return *m_SmtpCaFile;
        return m_pPrevious != nullptr ? m_pPrevious->GetSmtpCaFile() : std::string();
    }
    bool GetSmtpPlainLogin() const override
    {
        if (m_SmtpPlainLogin)
            return *m_SmtpPlainLogin;
        return m_pPrevious != nullptr && m_pPrevious->GetSmtpPlainLogin();
    }

    bool CheckBackupAllowed(CApiError& error) const override
    {
        return m_pPrevious != nullptr ? m_pPrevious->CheckBackupAllowed(error) : true;
    }
    // Replaces the SNMP trap port.
    void SetSnmpTrapPort(int nPort) { m_nSnmpTrapPort = nPort; }
    int GetSnmpTrapPort() const override
    {
        if (m_nSnmpTrapPort > 0)
            return m_nSnmpTrapPort;
        return m_pPrevious != nullptr ? m_pPrevious->GetSnmpTrapPort() : kDefaultSnmpTrapPort;
    }

    LoginScramblerKey GetLoginScramblerKey() const override
    {
        return m_pPrevious != nullptr ? m_pPrevious->GetLoginScramblerKey() : kDefaultLoginScramblerKey;
    }

private:
    ISettings* m_pPrevious;
    int m_nSnmpTrapPort = 0;
    std::map<int, long> m_Values;
    std::string m_sUpgradeDir;
    std::optional<std::string> m_BackupRoot;
    std::optional<std::string> m_TempDir;
    std::optional<std::string> m_ReportRoot;
    std::optional<std::vector<std::string>> m_AgentRoots;
    std::optional<std::string> m_SmtpCaFile;
    std::optional<bool> m_SmtpPlainLogin;
};
