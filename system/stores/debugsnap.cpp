#include "system/stores/debugsnap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/stores/deltatail.h"
#include "system/streams/pathdirectories.h"
#include "system/streams/storednames.h"
#include "util/configids.h"
#include "util/settings.h"

CDebugSnap g_DebugSnap(&g_sPathManager);

namespace {

// Releases the file's reference when the scope ends.
struct FileReference {
    extendfs::ExtendBinaryFile* p = nullptr;
    ~FileReference()
    {
        if (p)
            p->Release();
    }
};

// The ids an iterator gives, ascending; none when it cannot be made.
std::vector<int64_t> SortedIds(std::unique_ptr<extendfs::CIDIterator> pIterator)
{
    std::vector<int64_t> ids;
    int64_t nId = 0;
    while (pIterator && pIterator->Next(&nId, nullptr))
        ids.push_back(nId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void WriteText(int& fd, const std::string& sLine)
{
    CApiError ignored;
    platformfs::FileWrite(fd, sLine.data(), static_cast<unsigned>(sLine.size()), ignored);
}

std::string GenerationLine(CBasicPathManager& pathManager, const std::string& sPath)
{
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    CApiError error;
    if (!CDebugSnap::ReadGenerationHeaders(pathManager, sPath, header, delta, error))
        return sPath + "\t" + error.m_sText + "\n";
    const std::string sHead = sPath + "\tBackup Time: " + std::to_string(header.backupTime);
    const std::string sLink = std::to_string(header.libraryLinkId);
    if (header.fileFlags & extendfs::kFileFlagMasterDelta)
        return sHead + "\tMaster\tLinkID: " + sLink + "\n";
    if (header.fileFlags & extendfs::kFileFlagDelta)
        return sHead + "\tDelta\tLinkID: " + sLink + "\tPrevID: " + std::to_string(delta.previousId) + "\n";
    if (header.fileFlags & extendfs::kFileFlagsLibrary)
        return sHead + "\tLibrary\tLibID: " + sLink + "\n";
    return sHead + "\tRegular\n";
}

}  // namespace

CDebugSnap::CDebugSnap(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager) {}

void CDebugSnap::SetBackupRoot(const std::string& sRoot)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_sBackupRoot = sRoot;
}

bool CDebugSnap::ReadGenerationHeaders(CBasicPathManager& pathManager, const std::string& sPath,
                                       extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                                       CApiError& error)
{
    extendfs::InitDeltaHeader(delta);
    FileReference file;
    file.p = pathManager.GetExtendFS()->OpenFile(sPath.c_str(), extendfs::CExtendFSManager::OPEN_READ, error);
    if (!file.p || !extendfs::ReadFileHeaderFromReader(*file.p, header, error))
        return false;
    if ((header.fileFlags & extendfs::kFileFlagsDelta) == 0)
        return true;

    int64_t nInfoFromEnd = 0;
    return storeditems::ReadDeltaTail(*file.p, header, delta, nInfoFromEnd, error, true);
}

void CDebugSnap::WriteSetSnapshot(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nActivityId)
{
    // Ids of 0 or below would end the layout's paths early and list another
    // level.
    if (!Settings().GetBool(configid::kSnapshotFileNames) || nAccountId <= 0 || nBoxId <= 0 || nSetId <= 0)
        return;
    std::string sRoot;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        sRoot = m_sBackupRoot;
    }
    if (sRoot.empty())
        return;
    if (sRoot.back() != '/')
        sRoot += '/';
    const std::string sDirectory = sRoot + "debug";
    CApiError error;
    if (!CreatePathDirectories(sDirectory, error))
        return;
    char szName[160];
    std::snprintf(szName, sizeof(szName), "/snap_%" PRId64 "_%" PRId64 "_%" PRId64 ".%" PRId64 "-%ld", nAccountId,
                  nBoxId, nSetId, nActivityId, static_cast<long>(std::time(nullptr)));
    int fd = -1;
    if (!platformfs::FileOpen((sDirectory + szName).c_str(), platformfs::FileModeAppend, fd, error))
        return;

    CBasicPathManager& paths = *m_pPathManager;
    for (int64_t nApplication : SortedIds(paths.NewDirectoryIterator(nullptr, nAccountId, nBoxId, nSetId))) {
        for (int64_t nDirectory :
             SortedIds(paths.NewDirectoryIterator(nullptr, nAccountId, nBoxId, nSetId, nApplication))) {
            std::map<int64_t, std::vector<int64_t>> files;
            auto pGenerations =
                paths.NewDirectoryIterator(nullptr, nAccountId, nBoxId, nSetId, nApplication, nDirectory);
            int64_t nFile = 0;
            int64_t nGeneration = 0;
            while (pGenerations && pGenerations->Next(&nFile, &nGeneration))
                files[nFile].push_back(nGeneration);
            for (auto& [nFileId, generations] : files) {
                std::stable_sort(generations.begin(), generations.end(), is_abs_genid_less);
                for (int64_t nGen : generations) {
                    std::string sPath;
                    paths.GetSetPath(sPath, nAccountId, nBoxId, nSetId, nApplication, nDirectory, nFileId, nGen);
                    WriteText(fd, GenerationLine(paths, sPath));
                }
            }
        }
    }
    CApiError ignored;
    platformfs::FileClose(fd, ignored);
}
