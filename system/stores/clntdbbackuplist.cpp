#include "system/stores/clntdbbackuplist.h"

#include <algorithm>
#include <map>
#include <set>

#include "extendfs/dataheader.h"
#include "extendfs/diriterator.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/storedrecordio.h"
#include "util/configids.h"
#include "util/datetime.h"
#include "util/settings.h"

namespace {

// Open flags of a copy read for its header (read, default scan mode).
constexpr int kClntDBOpenFlags = 12;

// Releases the caller's reference of an opened stored file.
struct ClntDBFileHold {
    extendfs::ExtendBinaryFile* p = nullptr;
    ~ClntDBFileHold()
    {
        if (p != nullptr)
            p->Release();
    }
};

}  // namespace

CClntDBBackupList::CClntDBBackupList() : m_pPathManager(&g_sPathManager) {}

CClntDBBackupList::CClntDBBackupList(CBasicPathManager& pathManager) : m_pPathManager(&pathManager) {}

std::string CClntDBBackupList::DirectoryPath() const
{
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, m_nAccountID, m_nClientID, 0, 0, 0, 0, 0);
    if (!sPath.empty() && sPath.back() != '/')
        sPath += '/';
    return sPath;
}

void CClntDBBackupList::Load(int64_t nAccountId, int64_t nClientId)
{
    m_nAccountID = nAccountId;
    m_nClientID = nClientId;
    m_nNewestBackupTime = 0;
    m_Entries.clear();

    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    const std::string sDirectory = DirectoryPath();
    CApiError error;
    std::unique_ptr<extendfs::CExtDirIterator> pIterator =
        pFS->ListDirectory(sDirectory.c_str(), error, extendfs::g_DefaultScanModeInfo, nullptr);
    if (!pIterator)
        return;
    std::string sEntry;
    while (pIterator->Next(sEntry)) {
        const std::string sPath = sDirectory + sEntry;
        extendfs::CExtendFSManager::EntryStat stat;
        if (!pFS->GetFileStat(sPath.c_str(), stat, error) || stat.bIsDirectory)
            continue;
        ClntDBFileHold file;
        file.p = pFS->OpenFile(sPath.c_str(), kClntDBOpenFlags, error);
        if (file.p == nullptr)
            continue;
        extendfs::CDataHeader header;
        extendfs::InitDataHeader(header);
        if (!extendfs::ReadFileHeaderFromReader(*file.p, header, error))
            continue;
        std::string sName;
        if (!storeditems::ReadNameRecord(*file.p, header, sName, error, false))
            continue;
        m_nNewestBackupTime = std::max(m_nNewestBackupTime, header.backupTime);
        m_Entries.push_back({sName, sEntry, header.backupTime});
    }
}

bool CClntDBBackupList::FindNewest(const char* pszName, std::string& sFileName) const
{
    if (pszName == nullptr)
        return false;
    const ClntDBBackupEntry* pNewest = nullptr;
    for (const ClntDBBackupEntry& entry : m_Entries) {
        if (entry.sName == pszName && (pNewest == nullptr || entry.nBackupTime > pNewest->nBackupTime))
            pNewest = &entry;
    }
    if (pNewest == nullptr)
        return false;
    sFileName = pNewest->sFileName;
    return pNewest->nBackupTime > 0;
}

void CClntDBBackupList::CopyEntries(std::vector<ClntDBBackupEntry>& entries) const
{
    entries = m_Entries;
}

void CClntDBBackupList::Prune()
{
    const long nDays = Settings().GetLong(configid::kClientDbCopyDays);
    const size_t nNeeded = nDays < 1 ? 1 : static_cast<size_t>(nDays);

    std::map<std::string, std::set<int64_t>> daysOfName;
    for (const ClntDBBackupEntry& entry : m_Entries)
        daysOfName[entry.sName].insert(GetPeriodBoundary(PeriodUnitDay, true, entry.nBackupTime));

    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    const std::string sDirectory = DirectoryPath();
    for (const auto& [sName, days] : daysOfName) {
        if (days.size() < nNeeded)
            continue;
        // The start of the N-th newest day.
        const int64_t nCutOff = *std::next(days.rbegin(), static_cast<std::ptrdiff_t>(nNeeded - 1));
        if (nCutOff <= 0)
            continue;
        auto it = m_Entries.begin();
        while (it != m_Entries.end()) {
            if (it->sName == sName && it->nBackupTime < nCutOff) {
                CSimpleErrorHolder ignored;
                pFS->DeleteFile((sDirectory + it->sFileName).c_str(), &ignored);
                it = m_Entries.erase(it);
            } else {
                ++it;
            }
        }
    }
}
