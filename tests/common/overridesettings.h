// Test support: the process's settings with a few values replaced while the
// object lives (the upgrade directory, the backup root, the snapshot agent
// roots, configuration ids); everything else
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
    // Replaces the snapshot agent roots (empty: any folder).
    void SetSnapshotAgentRoots(std::vector<std::string> roots) { m_AgentRoots = std::move(roots); }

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
    std::vector<std::string> GetSnapshotAgentRoots() const override
    {
        if (m_AgentRoots)
            return *m_AgentRoots;
        return m_pPrevious != nullptr ? m_pPrevious->GetSnapshotAgentRoots() : std::vector<std::string>();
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
    std::optional<std::vector<std::string>> m_AgentRoots;
};
