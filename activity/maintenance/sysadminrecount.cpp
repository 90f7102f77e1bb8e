// The stored-size recount of one set (the administration's stored-size
// option): every stored generation and file-store entry of the set, by the
// sizes that lie on the storage, into the director's set size.
#include "activity/maintenance/sysadminactivity.h"

#include <string>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Reports to the activity and remembers a failure of a listing: a count
// that missed something may raise the recorded size, never lower it.
class CRecountHolder : public CApiErrorHolder {
public:
    explicit CRecountHolder(CApiErrorHolder& owner) : m_Owner(owner) {}
    void AddError(const CApiError& error) override
    {
        // Errors below severity 3 are passed on and do not mark the count as partial.
        if (error.Severity() >= 3)
            m_bFailed = true;
        m_Owner.AddError(error);
    }
    bool Failed() const { return m_bFailed; }

private:
    CApiErrorHolder& m_Owner;
    bool m_bFailed = false;
};

}  // namespace

// Lists shares, directories and files level by level with ids, adds up the file sizes and then the
// entries of each directory's file store. ProcessBackupSet calls it before the walk; if a full
// walk follows and completes, that walk's SetBackupSize comes later and its figure stands.
void CQvSysAdmin::RecountStoredSize()
{
    const std::string sSetPath = SetPath();
    SetStatusText(kMonitorKindTitle, CFixedLocalizedString(sSetPath));
    const bool bRecycledDeltasCount = Settings().GetLong(configid::kSizeAccounting) == 0;
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    CRecountHolder holder(*this);
    int64_t nTotal = 0;
    int64_t nCount = 0;
    // Serves three levels: ids(0, 0, false) gives the shares, ids(share, 0, false) the directories
    // of one share, and ids(share, directory, true) its files with their generations. A stop ends
    // the list early and a missing iterator gives an empty one, so the loops can run over the
    // result as it is.
    auto ids = [&](int64_t nShare, int64_t nDirectory, bool bFiles) {
        std::vector<std::pair<int64_t, int64_t>> out;
        std::unique_ptr<extendfs::CIDIterator> pIds =
            bFiles ? g_sPathManager.NewDirectoryIterator(&holder, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare,
                                                         nDirectory)
            : nShare == 0
                ? g_sPathManager.NewDirectoryIterator(&holder, m_nAccountID, m_nBoxId, m_nCurrentSet)
                : g_sPathManager.NewDirectoryIterator(&holder, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare);
        int64_t nId = 0;
        int64_t nGeneration = 0;
        // Shares and directories have no generation; for them the second number stays 0.
        while (pIds && !StoppedOrRevoked() && pIds->Next(&nId, bFiles ? &nGeneration : nullptr))
            out.emplace_back(nId, nGeneration);
        return out;
    };
    for (const auto& share : ids(0, 0, false)) {
        for (const auto& directory : ids(share.first, 0, false)) {
            if (StoppedOrRevoked())
                break;
            {
                // The monitor's fields are written under m_StatusMutex; the lock is held just for
                // the two figures, which cover the directories finished so far.
                std::lock_guard<std::mutex> lock(m_StatusMutex);
                m_StatusMonitor.m_dCounter4 = static_cast<double>(nTotal);
                m_StatusMonitor.m_nValue2 = nCount;
            }
            std::string sDirectory;
            g_sPathManager.GetSetPath(sDirectory, m_nAccountID, m_nBoxId, m_nCurrentSet, share.first,
                                      directory.first);
            SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirectory));
            for (const auto& [nFile, nGeneration] : ids(share.first, directory.first, true)) {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, share.first,
                                          directory.first, nFile, nGeneration);
                extendfs::CExtendFSManager::EntryStat stat;
                CApiError statError;
                if (!fs.GetFileStat(sPath.c_str(), stat, statError))
                    continue;
                // Generation 7 counts whatever the setting; -7 counts whole when kSizeAccounting
                // is 0, and otherwise needs the header check below.
                bool bCounts = nGeneration >= 0 || bRecycledDeltasCount;
                if (!bCounts) {
                    // A recycled generation counts only as a chain master.
                    extendfs::CDataHeader header;
                    // The flags are tested only once the header was read, so the default flags of
                    // an unread header decide nothing.
                    bCounts = ReadFileHeaderByPath(sPath, header, 0, extendfs::g_DefaultScanModeInfo, nullptr) &&
                              (header.fileFlags & extendfs::kFileFlagMasterDelta) != 0;
                }
                if (bCounts)
                    nTotal += stat.nSize;
                ++nCount;
            }
            CFileStore store(&g_sPathManager);
            CApiError storeError;
            // Success of Open alone is not enough, the store must also be open. When that fails
            // and no error number is set, the directory passes without a report.
            if (store.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, share.first, directory.first, storeError,
                           CFileStore::MODE_READ) &&
                store.IsOpen()) {
                std::vector<std::pair<int32_t, int32_t>> entries;
                store.ListEntries(entries);
                for (const auto& entry : entries) {
                    CApiError entryError;
                    std::unique_ptr<QvBufferReader> pEntry = store.OpenEntry(entry.first, entry.second, entryError);
                    if (!pEntry)
                        continue;
                    nTotal += static_cast<int64_t>(pEntry->GetSize());
                    ++nCount;
                }
                store.Close();
            } else if (storeError.m_nNumber != 0) {
                holder.AddError(storeError);
            }
        }
    }
    CQvDirector& director = GetQvDirector();
    // The protected size is not counted here; SetBackupSize takes both figures, so the recorded
    // one is read first and written back unchanged.
    const int64_t nProtected = director.GetSetProtSize(m_nBoxId, m_nCurrentSet);
    // A count that was cut short only ever raises the recorded size.
    const bool bPartial = StoppedOrRevoked() || holder.Failed();
    // With 900 recorded, a complete count of 700 is written, a partial 700 is dropped, and a
    // partial 1000 is written because at least that much was found.
    if (!bPartial || director.GetSetQvSize(m_nBoxId, m_nCurrentSet) < nTotal)
        director.SetBackupSize(m_nBoxId, m_nCurrentSet, nTotal, nProtected, __FILE__, __LINE__);
}
