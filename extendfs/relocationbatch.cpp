// The relocation walk's batch (relocationbatch.h): deferred directories and
// their publication.
#include "extendfs/relocationbatch.h"

#include <algorithm>

#include "extendfs/entrysteps.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkfile.h"
#include "extendfs/relocation.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/streams/stoppable.h"

namespace extendfs {

// A limit of 0 is raised to 1, because IsFull compares the count with the limit by >= and would
// otherwise report an empty batch as full.
CRelocationBatch::CRelocationBatch(CExtendFSManager& manager, int64_t nSourceId, int64_t nGroup,
                                   IStoppableErrorHolder& activity, size_t nLimit)
    : m_Manager(manager), m_nSourceId(nSourceId), m_nGroup(nGroup), m_Activity(activity),
      m_nLimit(std::max<size_t>(nLimit, 1))
{
}

// Takes the directory over unpublished. The hint's location counts as written to as well, since
// Flush puts the temporary link there and one forcing must cover both. A directory with 3 files
// adds 4 to the count; the fields are read before the move empties them.
void CRelocationBatch::AddDirectory(CStorageLocation& source, Directory directory)
{
    m_pSource = &source;
    m_Written.insert(directory.pNew);
    m_Written.insert(directory.pHint);
    m_nEntries += 1 + directory.vFiles.size();
    m_vDirectories.push_back(std::move(directory));
}

bool CRelocationBatch::HoldsDirectory(const std::string& sRel) const
{
    return FindDirectory(sRel) < m_vDirectories.size();
}

void CRelocationBatch::AddSourceCopy(const std::string& sDirRel, const std::string& sName,
                                     const platformfs::_tag_stat_struct& st)
{
    const size_t nAt = FindDirectory(sDirRel);
    // For a directory that is not held the source's file is not noted, so no flush of this batch
    // deletes it on that account.
    if (nAt < m_vDirectories.size()) {
        m_vDirectories[nAt].vFiles.emplace_back(sName, st);
        ++m_nEntries;
    }
}

size_t CRelocationBatch::FindDirectory(const std::string& sRel) const
{
    // The walk is depth first: the directory is one of the last ones held.
    for (size_t i = m_vDirectories.size(); i > 0; --i)
        if (m_vDirectories[i - 1].sRel == sRel)
            return i - 1;
    return m_vDirectories.size();
}

void CRelocationBatch::AddFinished(const std::string& sPath, CStorageLocation* pHint)
{
    m_vFinished.emplace_back(sPath, pHint);
}

bool CRelocationBatch::SyncLocations(const std::set<CStorageLocation*>& locations)
{
    CApiError error;
    if (ForceLocationsToDisk(locations, error))
        return true;
    m_Activity.AddError(error);
    return false;
}

void CRelocationBatch::RemoveSourceCopies(const Directory& directory)
{
    const std::string sSourceDir = m_pSource->GetRootPath() + directory.sRel + "/";
    // The names are kept without the link suffix, which is added here.
    for (const std::string& sLink : directory.vSourceLinks) {
        CApiError error;
        if (!DeleteLinkAndCredit(sSourceDir + sLink + kLinkSuffix, *m_pSource, error))
            m_Activity.AddError(error);
    }
    for (const auto& [sName, st] : directory.vFiles) {
        CApiError error;
        if (!m_pSource->DeleteOrTrashFile(directory.sRel + "/" + sName, error, &st))
            m_Activity.AddError(error);
    }
}

bool CRelocationBatch::Flush()
{
    // The held state moves into locals first, so that every return below, failures included,
    // leaves the batch empty and ready for new entries.
    std::vector<Directory> vDirectories;
    vDirectories.swap(m_vDirectories);
    std::vector<std::pair<std::string, CStorageLocation*>> vFinished;
    vFinished.swap(m_vFinished);
    std::set<CStorageLocation*> written;
    written.swap(m_Written);
    m_nEntries = 0;

    // 1. The parents' links, each to a temporary file of its location.
    struct Pending {
        CLinkFile link;
        std::string sLinkPath;
        std::string sTempPath;
    };
    // Runs parallel to vDirectories: index i is the same directory in both. An empty sTempPath
    // means there is nothing to delete, either because no link was needed or because step 3 has
    // already dealt with it.
    std::vector<Pending> vLinks(vDirectories.size());
    auto dropTemporaries = [&vLinks](size_t nFrom) {
        for (size_t i = nFrom; i < vLinks.size(); ++i) {
            CApiError ignored;
            if (!vLinks[i].sTempPath.empty())
                platformfs::FileDelete(vLinks[i].sTempPath.c_str(), ignored);
        }
    };
    std::set<CStorageLocation*> hints;
    for (size_t i = 0; i < vDirectories.size(); ++i) {
        const Directory& d = vDirectories[i];
        Pending& p = vLinks[i];
        p.sLinkPath = d.pHint->GetRootPath() + d.sRel + kLinkSuffix;
        hints.insert(d.pHint);
        // The parent lies on the new location itself, so the directory is found there without a
        // link. Step 3 then deletes the old link instead of publishing one.
        if (d.pHint == d.pNew)
            continue;
        p.link.SetTargetPath(d.pNew->GetRootPath());
        p.link.SetLocationId(d.pNew->GetId());
        CApiError error;
        if (!p.link.WriteTemporary(p.sLinkPath.c_str(), *d.pHint, p.sTempPath, error)) {
            AddPathText(error, d.sRel.c_str());
            m_Activity.AddError(error);
            // No link has moved yet, so dropping every temporary file leaves all paths leading to
            // the source.
            dropTemporaries(0);
            return false;
        }
    }
    // 2. The copies and links below the new directories last before any
    // path leads to them.
    if (!SyncLocations(written)) {
        dropTemporaries(0);
        return false;
    }
    // 3. The parents' links, parents first.
    size_t nPublished = 0;
    // nPublished ends as the length of the published prefix. If index 2 of 5 fails, it stays 2:
    // temporaries 3 and 4 are dropped, and step 5 clears the source copies of 0 and 1 only.
    for (; nPublished < vDirectories.size(); ++nPublished) {
        const Directory& d = vDirectories[nPublished];
        Pending& p = vLinks[nPublished];
        CApiError error;
        const bool bLinked = d.pHint == d.pNew ? DeleteLinkIfPresent(p.sLinkPath, *d.pHint, error)
                                               : p.link.Publish(p.sTempPath, p.sLinkPath.c_str(), *d.pHint, error);
        p.sTempPath.clear();
        if (!bLinked) {
            AddPathText(error, d.sRel.c_str());
            m_Activity.AddError(error);
            dropTemporaries(nPublished + 1);
            break;
        }
    }
    // 4. The links last before the copies they replace go.
    if (nPublished > 0 && !SyncLocations(hints))
        return false;
    // 5. The source's copies of what was published.
    for (size_t i = 0; i < nPublished; ++i)
        RemoveSourceCopies(vDirectories[i]);
    // The finished directories wait for a later walk, since one of them may still have an
    // unpublished directory below it.
    if (nPublished < vDirectories.size())
        return false;
    // 6. The emptied source directories, deepest first (the walk finished
    // them in that order).
    for (const auto& [sPath, pHint] : vFinished) {
        CStorageLocation* pHolder = nullptr;
        std::vector<std::string> vNames;
        int64_t nBytes = 0;
        if (!RelocateDirectoryTree(m_Manager, sPath, m_nSourceId, m_nGroup, pHint, pHolder, vNames, nBytes,
                                   m_Activity))
            return false;
    }
    return true;
}

}  // namespace extendfs
