#include "util/settings.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "util/configids.h"

namespace {

// The answers without an installed store: the list's defaults.
class CDefaultSettings : public ISettings {
public:
    long GetLong(int nId) const override { return ConfigDefaultLong(nId); }
    bool GetBool(int nId) const override { return GetLong(nId) != 0; }
    std::string GetString(int nId) const override { return ConfigDefaultText(nId); }
    std::string GetTempDir() const override
    {
        std::string sDir = DefaultTempRoot();
        std::error_code ec;
        std::filesystem::create_directories(sDir, ec);
        return sDir;
    }
    std::string GetUpgradeDir() const override { return "Upgrade/"; }
};

std::atomic<ISettings*> g_pInstalledSettings{nullptr};

}  // namespace

ISettings* InstallSettings(ISettings* pSettings)
{
    return g_pInstalledSettings.exchange(pSettings);
}

ISettings* InstalledSettings()
{
    return g_pInstalledSettings.load();
}

const ISettings& Settings()
{
    const ISettings* pSettings = g_pInstalledSettings.load();
    if (pSettings != nullptr)
        return *pSettings;
    // Made on first use, so that readers during static initialisation find it.
    static const CDefaultSettings s_Defaults;
    return s_Defaults;
}

std::string DefaultTempRoot()
{
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::temp_directory_path(ec);
    std::string sRoot = ec ? std::string("/tmp") : path.string();
    if (sRoot.empty() || sRoot.back() != '/')
        sRoot += '/';
    return sRoot;
}
