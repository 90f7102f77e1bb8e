// Test support: the process's settings with a few values replaced while the
// object lives (the upgrade directory, configuration ids); everything else
// is answered by the settings installed before.
#pragma once

#include <map>
#include <string>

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

    bool CheckBackupAllowed(CApiError& error) const override
    {
        return m_pPrevious != nullptr ? m_pPrevious->CheckBackupAllowed(error) : true;
    }
    LoginScramblerKey GetLoginScramblerKey() const override
    {
        return m_pPrevious != nullptr ? m_pPrevious->GetLoginScramblerKey() : kDefaultLoginScramblerKey;
    }

private:
    ISettings* m_pPrevious;
    std::map<int, long> m_Values;
    std::string m_sUpgradeDir;
};
