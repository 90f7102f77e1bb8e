// The start's clean-up of the array snapshots an earlier run of this node
// left behind.
#include <cctype>
#include <list>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/directorselection.h"
#include "system/arrays/storageaccess.h"
#include "system/arrays/storagefilers.h"
#include "system/snapshots/storagesnapshotmanager.h"

namespace {

constexpr int32_t kLeftoverInfoType = 0x101;

// Consumes one decimal number and the "_" after it unless bLast.
bool TakeNumber(const std::string& sName, size_t& nAt, bool bLast)
{
    const size_t nStart = nAt;
    while (nAt < sName.size() && std::isdigit(static_cast<unsigned char>(sName[nAt])))
        ++nAt;
    if (nAt == nStart)
        return false;
    if (bLast)
        return nAt == sName.size();
    if (nAt >= sName.size() || sName[nAt] != '_')
        return false;
    ++nAt;
    return true;
}

// The snapshot's own name in a listing entry: after the "@" of a dataset's
// snapshot ("volume@name"), else the entry itself; empty for an entry of a
// dataset below the volume.
std::string EntryName(const std::string& sVolume, const std::string& sEntry)
{
    const size_t nAt = sEntry.find('@');
    if (nAt == std::string::npos)
        return sEntry;
    return sEntry.compare(0, nAt, sVolume) == 0 && nAt == sVolume.size() ? sEntry.substr(nAt + 1) : std::string();
}

}  // namespace

bool CStorageSnapshotManager::IsOwnSnapshotName(int32_t nClusterId, const std::string& sName)
{
    std::string sPrefix = "qvsys_";
    if (nClusterId >= 1)
        sPrefix += std::to_string(nClusterId) + "_";
    if (sName.compare(0, sPrefix.size(), sPrefix) != 0)
        return false;
    size_t nAt = sPrefix.size();
    return TakeNumber(sName, nAt, false) && TakeNumber(sName, nAt, true);
}

void CStorageSnapshotManager::DeleteLeftoverSnapshots(CApiErrorHolder& holder)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    CApiError error;
    std::vector<SStorageFilerRow> filerRows;
    std::vector<SStorageVolumeRow> volumeRows;
    if (!ReadStorageFilers(filerRows, error) || !ReadStorageVolumes(volumeRows, error)) {
        holder.AddError(error);
        return;
    }
    const int32_t nClusterId = g_DirectorSelection.nClusterId.load();
    for (const SStorageFilerRow& filer : filerRows) {
        std::shared_ptr<CStorageAccess> pAccess = CreateStorageAccess(filer);
        if (!pAccess || !pAccess->CanListSnapshots())
            continue;
        for (const SStorageVolumeRow& volume : volumeRows) {
            if (volume.nFilerId != filer.nFilerId)
                continue;
            std::list<std::string> entries;
            CApiError listError;
            if (!pAccess->ListSnapshots(volume.sVolumeName, entries, listError)) {
                listError.AddErrorText(volume.sVolumeName.c_str());
                holder.AddError(listError);
                continue;
            }
            for (const std::string& sEntry : entries) {
                const std::string sName = EntryName(volume.sVolumeName, sEntry);
                if (!IsOwnSnapshotName(nClusterId, sName))
                    continue;
                CApiError deleteError;
                if (!pAccess->DeleteSnapshot(volume.sVolumeName, sName, deleteError)) {
                    deleteError.AddErrorText(volume.sVolumeName.c_str());
                    deleteError.AddErrorText(sName.c_str());
                    holder.AddError(deleteError);
                    continue;
                }
                CApiError info;
                SetKeyError(info, kLeftoverInfoType, "QVERR_SNAPSHOT_LEFTOVER_DELETED", volume.sVolumeName, sName);
                holder.AddError(info);
            }
        }
    }
}
