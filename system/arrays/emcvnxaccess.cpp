// EMC VNX arrays: snapshots of shares, mounted through the mount scripts.
#include "system/arrays/emcvnxaccess.h"

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "system/arrays/arraydirs.h"

namespace {

// Stricter than the component check for script names: ".." is refused anywhere in the word, so a
// snapshot called "a..b" cannot be mounted. An empty word passes.
bool IsRefusedMountWord(const std::string& sWord)
{
    if (sWord.find("..") != std::string::npos)
        return true;
    for (char c : sWord) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return true;
    }
    return false;
}

std::string MapKey(const std::string& sShare, const std::string& sSnapshot)
{
    return sShare + ":" + sSnapshot;
}

}  // namespace

CEMCVNXAccess::CEMCVNXAccess(std::string sAddress, std::string sUser, std::string sStoredPassword,
                             bool bConnectionFlag, int32_t nPort)
    : CPluginStorageAccess(3, "EMC VNX", storagearrays::EmcKind(), std::move(sAddress), std::move(sUser),
                           std::move(sStoredPassword)),
      m_bConnectionFlag(bConnectionFlag),
      m_nPort(nPort)
{
}

// Extends the base class's list with the calls that only this array type needs. Each pair joins a
// function name to the address of the m_Fn slot that the methods below call through, so a new
// plug-in call needs both a slot and an entry here.
std::vector<storagearrays::SNasBinding> CEMCVNXAccess::Bindings()
{
    std::vector<storagearrays::SNasBinding> bindings = LeadingBindings();
    bindings.insert(bindings.end(), {
        {"ParseShare", reinterpret_cast<void**>(&m_Fn.ParseShare)},
        {"ConstructSnapPath", reinterpret_cast<void**>(&m_Fn.ConstructSnapPath)},
        {"ListShares", reinterpret_cast<void**>(&m_Fn.ListShares)},
        {"GetShareVolume", reinterpret_cast<void**>(&m_Fn.GetShareVolume)},
        {"NAS_String_List_Free", reinterpret_cast<void**>(&m_Fn.StringListFree)},
    });
    return bindings;
}

storagearrays::SConnectArgs CEMCVNXAccess::ConnectArgs() const
{
    return {m_nPort, m_bConnectionFlag ? 2 : 1, 0};
}

// The plug-in call fills two texts and only the first is used. On failure sFileSystem is left
// unchanged and no error is set, so the caller has to report it while the handle is still open.
bool CEMCVNXAccess::ShareFileSystem(void* pHandle, const std::string& sShare, std::string& sFileSystem)
{
    char szFileSystem[kNasTextSize] = {};
    char szOther[kNasTextSize] = {};
    if (!m_Fn.GetShareVolume(pHandle, sShare.c_str(), szFileSystem, kNasTextSize, szOther, kNasTextSize))
        return false;
    sFileSystem = NasText(szFileSystem);
    return true;
}

// Built from its inputs alone, so another object with the same address gets the same directory for
// unmounting: address "nas1", file system "fs2" and snapshot "snap3" give
// "/emc_snap_mount/nas1_fs2_snap3". Changing the pattern would cut off snapshots mounted under the
// old one.
std::string CEMCVNXAccess::MountDirectory(const std::string& sFileSystem, const std::string& sSnapshot) const
{
    return "/emc_snap_mount/" + m_sAddress + "_" + sFileSystem + "_" + sSnapshot;
}

bool CEMCVNXAccess::RunMountScript(const char* pszScript, const std::vector<std::string>& words, CApiError& error)
{
    // All words are checked before the script starts, so a refused second word cannot leave a
    // half-done mount. The words include share and snapshot names as well as the address, since
    // these are part of the mount directory.
    for (const std::string& sWord : words) {
        if (IsRefusedMountWord(sWord)) {
            SetKeyError(error, 0x301, "QVERR_SNAPSHOT_MOUNT_WORD_REFUSED", sWord);
            return false;
        }
    }
    std::vector<std::string> argv{storagearrays::ScriptDirectory() + pszScript};
    argv.insert(argv.end(), words.begin(), words.end());
    return storagearrays::RunScript(argv, error);
}

bool CEMCVNXAccess::CreateSnapshot(const std::string& sShare, const std::string& sSnapshot, CApiError& error)
{
    // The whole sequence runs inside RunLocked, which also covers the write to m_MountMap at the
    // end.
    return RunLocked(error, [&] {
        void* pHandle = Connect(error);
        if (pHandle == nullptr)
            return false;
        std::string sFileSystem;
        if (!ShareFileSystem(pHandle, sShare, sFileSystem) ||
            !m_Fn.CreateSnapshot(pHandle, sFileSystem.c_str(), sSnapshot.c_str()))
            return FailCall(pHandle, error);

        // From here on the array snapshot exists: a failure removes it.
        auto undo = [&] {
            // Needs the handle still open, so the snapshot is deleted before the connection ends.
            // The delete result is dropped to keep the error of the step that failed, and the
            // false lets callers return undo() directly.
            m_Fn.DeleteSnapshot(pHandle, sFileSystem.c_str(), sSnapshot.c_str());
            m_Fn.EndConnection(pHandle);
            return false;
        };
        char szFirst[kNasTextSize] = {};
        char szServer[kNasTextSize] = {};
        char szPath[kNasTextSize] = {};
        // Both calls write szPath: ParseShare supplies the server name, and ConstructSnapPath then
        // replaces the path with that of the snapshot. The order matters, as the reverse would
        // mount the path of the share.
        if (!m_Fn.ParseShare(pHandle, sShare.c_str(), szFirst, kNasTextSize, szServer, kNasTextSize, szPath,
                             kNasTextSize) ||
            !m_Fn.ConstructSnapPath(pHandle, sShare.c_str(), sSnapshot.c_str(), szPath, kNasTextSize)) {
            // The plug-in's error is fetched before undo makes further calls on the handle and
            // closes it.
            ReportPluginError(pHandle, error);
            return undo();
        }
        const std::string sMountDirectory = MountDirectory(sFileSystem, sSnapshot);
        // With server "srv1" and path "/fs2/snap3" the first word is "srv1:/fs2/snap3".
        // RunMountScript fills the error itself, so only the undo is left to do.
        if (!RunMountScript("mountfs", {NasText(szServer) + ":" + NasText(szPath), sMountDirectory}, error))
            return undo();
        m_Fn.EndConnection(pHandle);
        // Recorded only after the mount succeeded, so an entry never names a directory that
        // mountfs failed to mount.
        m_MountMap[MapKey(sShare, sSnapshot)] = sMountDirectory;
        return true;
    });
}

bool CEMCVNXAccess::DeleteSnapshot(const std::string& sShare, const std::string& sSnapshot, CApiError& error)
{
    return RunLocked(error, [&] {
        void* pHandle = Connect(error);
        if (pHandle == nullptr)
            return false;
        std::string sFileSystem;
        // The file system is needed even when the mount directory is recorded, because the array
        // deletes by file system and not by share.
        if (!ShareFileSystem(pHandle, sShare, sFileSystem))
            return FailCall(pHandle, error);
        std::string sMountDirectory;
        auto known = m_MountMap.find(MapKey(sShare, sSnapshot));
        if (known != m_MountMap.end() && !known->second.empty())
            sMountDirectory = known->second;
        else
            sMountDirectory = MountDirectory(sFileSystem, sSnapshot);
        // The unmount precedes the delete so that the snapshot is not removed beneath a live
        // mount; when it fails, the delete is skipped and the call can be repeated.
        if (!RunMountScript("umountfs", {sMountDirectory}, error)) {
            m_Fn.EndConnection(pHandle);
            return false;
        }
        if (!m_Fn.DeleteSnapshot(pHandle, sFileSystem.c_str(), sSnapshot.c_str()))
            return FailCall(pHandle, error);
        m_Fn.EndConnection(pHandle);
        return true;
    });
}

bool CEMCVNXAccess::ConstructSnapPath(std::string& sOut, const std::string& sLocationPath,
                                      const std::string& sVolumeName, const std::string& sSnapshot,
                                      const std::string& sVolumePath, const std::string& sSnapshotPath,
                                      CApiError& error)
{
    (void)sSnapshotPath;
    std::string sRoot;
    const bool bRoot = RunLocked(error, [&] {
        // Here the volume name is the share, so the key matches the one CreateSnapshot stored. A
        // hit avoids connecting to the array, but the lookup still needs the lock that guards the
        // map.
        auto known = m_MountMap.find(MapKey(sVolumeName, sSnapshot));
        if (known != m_MountMap.end() && !known->second.empty()) {
            sRoot = known->second;
            return true;
        }
        return CallConnected(error, [&](void* pHandle) {
            std::string sFileSystem;
            if (!ShareFileSystem(pHandle, sVolumeName, sFileSystem))
                return false;
            sRoot = MountDirectory(sFileSystem, sSnapshot);
            return true;
        });
    });
    // sRoot is a local copy, so the path is put together after the lock has been released, and
    // only when a root was found.
    return bRoot && RelativeToVolume(sOut, sRoot, sLocationPath, sVolumePath, error);
}
