// Removal of one stored file of a location: into the location's trash, or
// for good, with the usage moved or credited.
#include <cstdio>
#include <ctime>

#include "extendfs/extendfsmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"
#include "util/settings.h"

namespace extendfs {

// Builds the trash root, the relative path, ".DEL_", fourteen digits of local time and the
// sequence modulo 1000, padded to three digits. Sequence 1007 ends the name in "007". The sequence
// keeps apart two removals of one path within the same second.
std::string CStorageLocation::TrashName(const std::string& sRelPath, time_t tNow, int64_t nSequence) const
{
    struct tm local {};
    PlatformLocalTime(static_cast<long>(tNow), &local);
    char szTime[32] = {};
    strftime(szTime, sizeof(szTime), "%Y%m%d%H%M%S", &local);
    char szSequence[24] = {};
    snprintf(szSequence, sizeof(szSequence), "%03ld", static_cast<long>(nSequence % 1000));
    return m_sTrashPath + sRelPath + ".DEL_" + szTime + szSequence;
}

// The size is needed for the accounting and cannot be read once the file is gone, so it is taken
// first. A caller that has already examined the file passes pStat, and its size is used as it
// stands.
bool CStorageLocation::DeleteOrTrashFile(const std::string& sRelPath, CApiError& error,
                                         const platformfs::_tag_stat_struct* pStat)
{
    const std::string sFullPath = m_sRootPath + sRelPath;
    platformfs::_tag_stat_struct st;
    if (pStat) {
        st = *pStat;
    } else if (!platformfs::FileStat(sFullPath.c_str(), st, error)) {
        return false;
    }
    const bool bTrash = Settings().GetBool(configid::kTrashRemovedFiles);
    if (bTrash) {
        const int64_t nSequence = ++m_nTrashSequence;
        const std::string sTrashName = TrashName(sRelPath, time(nullptr), nSequence);
        // FileRename takes the new name first and the existing one second.
        if (!platformfs::FileRename(sTrashName.c_str(), sFullPath.c_str(), error)) {
            // The first removal below a directory finds no trash directory
            // for it yet.
            const size_t nSlash = sTrashName.rfind(platformfs::GetCharSeparator());
            // The outcome of creating the directories is not looked at: if it failed, the second
            // rename fails too, and that error is the one returned.
            CApiError second;
            if (nSlash != std::string::npos)
                CreatePathDirectories(sTrashName.substr(0, nSlash), second);
            second.Clear();
            if (!platformfs::FileRename(sTrashName.c_str(), sFullPath.c_str(), second)) {
                error = second;
                return false;
            }
            // The first rename left its failure in error, which must not outlive a successful
            // retry.
            error.Clear();
        }
    } else if (!platformfs::FileDelete(sFullPath.c_str(), error)) {
        return false;
    }
    AccountRemoval(st.size, bTrash);
    return true;
}

// Trashing a file of 500 bytes takes 500 and one file off the used counters and puts both on the
// trash counters. The removed and added counters only accumulate.
void CStorageLocation::AccountRemoval(int64_t nSize, bool bTrash)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // One step under the mutex, so a flush never sees the file in neither
    // or both places.
    m_nUsedSize -= nSize;
    m_nUsedFiles -= 1;
    m_nSizeRemoved += static_cast<uint64_t>(nSize);
    m_nFilesRemoved += 1;
    if (bTrash) {
        m_nTrashSize += nSize;
        m_nTrashFiles += 1;
        m_nTrashSizeAdded += static_cast<uint64_t>(nSize);
        m_nTrashFilesAdded += 1;
    }
}

// A hard link gives the content a second name in the trash while the file stays at its path. False
// covers both a disabled trash and a failed link, with sTrashPath left empty. No counter changes
// here; AccountReplacedCopy does that.
bool CStorageLocation::KeepReplacedCopy(const std::string& sRelPath, std::string& sTrashPath)
{
    sTrashPath.clear();
    if (!Settings().GetBool(configid::kTrashRemovedFiles))
        return false;
    const std::string sFullPath = m_sRootPath + sRelPath;
    const std::string sTrashName = TrashName(sRelPath, time(nullptr), ++m_nTrashSequence);
    CApiError ignored;
    if (!platformfs::FileHardLink(sTrashName.c_str(), sFullPath.c_str(), ignored)) {
        // The first removal below a directory finds no trash directory for
        // it yet.
        const size_t nSlash = sTrashName.rfind(platformfs::GetCharSeparator());
        if (nSlash == std::string::npos || !CreatePathDirectories(sTrashName.substr(0, nSlash), ignored) ||
            !platformfs::FileHardLink(sTrashName.c_str(), sFullPath.c_str(), ignored))
            return false;
    }
    sTrashPath = sTrashName;
    return true;
}

void CStorageLocation::AccountReplacedCopy(int64_t nSize)
{
    AccountRemoval(nSize, true);
}

// Deletes for good, whatever the trash setting says.
bool CExtendFSManager::DeleteFileAndAccount(int64_t nLocationId, const std::string& sPhysicalPath,
                                            CApiError& error)
{
    platformfs::_tag_stat_struct st;
    if (!platformfs::FileStat(sPhysicalPath.c_str(), st, error))
        return false;
    if (!platformfs::FileDelete(sPhysicalPath.c_str(), error))
        return false;
    // The file is already gone, so an unknown location only costs the credit and does not turn the
    // result into a failure.
    if (CStorageLocation* pLocation = FindLocation(nLocationId, error))
        pLocation->UpdateData(-st.size, -1);
    else
        error.Clear();
    return true;
}

}  // namespace extendfs
