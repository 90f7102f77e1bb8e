// Test support for the install packages of standby-VM servers: a fresh
// directory installed as the upgrade directory, with the automatic upgrade
// switched on, while the object lives.
//
//   CVuvUpgradeDir packages;
//   const std::string sPath = packages.Add("app_rvdr_14.1_1_0_inst.lin64");
//   packages.Add("Default/app_rvdr_14.1_0_0_inst.win64", Bytes(100));
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/bytes.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "util/configids.h"

class CVuvUpgradeDir {
public:
    CVuvUpgradeDir() : m_Dir("qvvuvupgrade_")
    {
        m_Settings.SetUpgradeDir(m_Dir.Dir() + "/");
        m_Settings.SetLong(configid::kVuvAutoUpgrade, 1);
    }
    CVuvUpgradeDir(const CVuvUpgradeDir&) = delete;
    CVuvUpgradeDir& operator=(const CVuvUpgradeDir&) = delete;

    // The upgrade directory with its trailing slash.
    std::string Dir() const { return m_Dir.Dir() + "/"; }
    // Writes the file sName (below the directory; "Default/..." creates that
    // folder) with the bytes; its path.
    std::string Add(const std::string& sName, const Bytes& bytes = Bytes())
    {
        const std::string sPath = Dir() + sName;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path(), ec);
        std::ofstream(sPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return sPath;
    }
    // The automatic upgrade on or off.
    void SetEnabled(bool bOn) { m_Settings.SetLong(configid::kVuvAutoUpgrade, bOn ? 1 : 0); }

private:
    CTestDir m_Dir;
    COverrideSettings m_Settings;
};
