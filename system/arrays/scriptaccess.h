// The script kinds: Symantec (filer_type 2) and generic storage (100).  The
// filer row names a create and a delete script; each runs from the snapshot
// script directory (arraydirs.h) as an argument vector, without a shell:
//
//   Symantec:  script  address  script-argument  volume  snapshot
//   generic:   script  address  volume  snapshot
//
// Every word reaches the script whole (an empty one included, so the
// positions never shift).  A script name outside the directory is refused
// ("QVERR_SNAPSHOT_SCRIPT_REFUSED"); a script that cannot be started gives
// the execution error, an exit status other than 0
// "QVERR_SCRIPT_EXECUTION_ERROR" with the status and the command.  They
// cannot list volumes ("RODOZIRIZ_DISABLED_FEATURE_ERR" with "ListVolumes")
// and take no lock.
#pragma once

#include <vector>

#include "system/arrays/storageaccess.h"

class CScriptStorageAccess : public CStorageAccess {
public:
    bool ListVolumes(std::list<std::string>& names, CApiError& error) override;
    bool CreateSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) override;
    bool DeleteSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) override;

protected:
    CScriptStorageAccess(int32_t nFilerType, std::string sTypeName, std::string sAddress, std::string sCreateScript,
                         std::string sDeleteScript);
    // The words after the script's path.
    virtual std::vector<std::string> Arguments(const std::string& sVolume, const std::string& sSnapshot) const = 0;

    std::string m_sAddress;

private:
    bool RunScript(const std::string& sScript, const std::string& sVolume, const std::string& sSnapshot,
                   CApiError& error) const;

    std::string m_sCreateScript;
    std::string m_sDeleteScript;
};

class CSymantecAccess : public CScriptStorageAccess {
public:
    CSymantecAccess(std::string sAddress, std::string sScriptArgument, std::string sCreateScript,
                    std::string sDeleteScript);
    // The root is snap_path/volume:snapshot/.
    bool ConstructSnapPath(std::string& sOut, const std::string& sLocationPath, const std::string& sVolumeName,
                           const std::string& sSnapshot, const std::string& sVolumePath,
                           const std::string& sSnapshotPath, CApiError& error) override;

protected:
    std::vector<std::string> Arguments(const std::string& sVolume, const std::string& sSnapshot) const override;

private:
    std::string m_sScriptArgument;
};

class CGenericStorageAccess : public CScriptStorageAccess {
public:
    CGenericStorageAccess(std::string sAddress, std::string sCreateScript, std::string sDeleteScript);

protected:
    std::vector<std::string> Arguments(const std::string& sVolume, const std::string& sSnapshot) const override;
};
