// EMC VNX arrays (filer_type 3, "EMC VNX") through libqvstore_emc.so.  The
// volumes are shares; a snapshot is made on the share's file system and
// mounted by the script "mountfs" of the snapshot script directory on
// /emc_snap_mount/<address>_<file system>_<snapshot>, and unmounted by
// "umountfs" before it is deleted.  Both scripts get argument vectors (no
// shell); a mount argument holding a blank or ".." is refused
// ("QVERR_SNAPSHOT_MOUNT_WORD_REFUSED") and the scripts are not run.
//
// The mount map (share + ":" + snapshot -> mount directory) is the object's
// own and is read and written only under the EMC lock.  An object that did
// not make a snapshot derives its mount directory from the share's file
// system, so any object can find and delete it.
#pragma once

#include <map>

#include "system/arrays/pluginaccess.h"

class CEMCVNXAccess : public CPluginStorageAccess {
public:
    CEMCVNXAccess(std::string sAddress, std::string sUser, std::string sStoredPassword, bool bConnectionFlag,
                  int32_t nPort);

    // GetShareVolume, CreateSnapshot on the file system, ParseShare (the
    // server), ConstructSnapPath (the export path), then mountfs with
    // "server:path" and the mount directory.  Once the array snapshot exists
    // every later failure deletes it again (its result ignored); a mountfs
    // exit status other than 0 gives "QVERR_SCRIPT_EXECUTION_ERROR" with
    // the status and the command.  Success records the mount directory.
    bool CreateSnapshot(const std::string& sShare, const std::string& sSnapshot, CApiError& error) override;
    // GetShareVolume, umountfs with the mount directory (recorded, or
    // derived from the file system), then DeleteSnapshot on the file
    // system.  An unmount that fails leaves the array snapshot in place.
    bool DeleteSnapshot(const std::string& sShare, const std::string& sSnapshot, CApiError& error) override;
    // The root is the mount directory of the share's snapshot (recorded,
    // or derived through the plug-in when this object did not make it).
    bool ConstructSnapPath(std::string& sOut, const std::string& sLocationPath, const std::string& sVolumeName,
                           const std::string& sSnapshot, const std::string& sVolumePath,
                           const std::string& sSnapshotPath, CApiError& error) override;

protected:
    std::vector<storagearrays::SNasBinding> Bindings() override;
    storagearrays::SConnectArgs ConnectArgs() const override;
    NasListFn ListFunction() const override { return m_Fn.ListShares; }

private:
    // The share's file system through GetShareVolume; false as a failed
    // call (not reported yet).
    bool ShareFileSystem(void* pHandle, const std::string& sShare, std::string& sFileSystem);
    std::string MountDirectory(const std::string& sFileSystem, const std::string& sSnapshot) const;
    // Runs mountfs or umountfs with the words; false with the error when a
    // word is refused, the script cannot be run or exits other than 0.
    bool RunMountScript(const char* pszScript, const std::vector<std::string>& words, CApiError& error);

    bool m_bConnectionFlag;
    int32_t m_nPort;
    std::map<std::string, std::string> m_MountMap;
};
