// Placeholders of the healing operations not yet written; each goes when
// its own file defines it.
#include "activity/qvhealing.h"

#include "system/stores/idcache.h"

// == walk
healing::HealingReadContext CQvHealing::MakeReadContext() { return {}; }
bool CQvHealing::ListEntries(const std::string&, int, std::vector<healing::ListedEntry>&) { return false; }
bool CQvHealing::ProcessShare(int64_t) { return false; }
bool CQvHealing::ProcessExtraDir(int64_t, int64_t) { return false; }
bool CQvHealing::ProcessDirectory(int64_t, int64_t) { return false; }
void CQvHealing::ProgressStep() {}
// == walk end


// == file
bool CQvHealing::CheckFile(const std::shared_ptr<CFileStore>&, int64_t, int64_t, int64_t, const std::vector<int64_t>&,
                           const std::vector<int64_t>&, bool)
{
    return !ShouldLeaveWork();
}
// == file end


// == chain check
bool CQvHealing::CheckDeltaChain(std::vector<HealingGenInfoPtr>&, size_t, CApiError&) { return true; }
bool CQvHealing::CheckDeltaBlocks(HealingGenInfo&, CApiError&) { return true; }
// == chain check end


// == chain repair
void CQvHealing::FixOrphanedRecycledGens(std::vector<HealingGenInfoPtr>&, healing::FixActions&) {}
bool CQvHealing::RewriteGenHeader(const std::shared_ptr<CFileStore>&, int64_t, HealingGenInfo&) { return true; }
void CQvHealing::OptimizeGen(int64_t, int64_t, int64_t, std::vector<HealingGenInfoPtr>&, size_t, bool) {}
void CQvHealing::CutChainsAtNameChange(std::vector<HealingGenInfoPtr>&) {}
// == chain repair end


// == library
bool CQvHealing::CheckLibraryLink(HealingGenInfo&) { return true; }
bool CQvHealing::CheckLibraryChain(uint64_t, int64_t, int64_t, int64_t) { return true; }
int CQvHealing::FindLibraryLocation(int64_t) { return 0; }
// == library end


// == stubs
bool CQvHealing::CheckArchiveStubs(int64_t, int64_t, CApiError&) { return true; }
// == stubs end


// == recovery
bool CQvHealing::RecoverFromPartner(int64_t, int64_t, int64_t, int64_t, std::vector<HealingGenInfoPtr>&, bool&,
                                    int64_t&, CApiError&)
{
    return false;
}
void CQvHealing::UpdateIdCache(int64_t, int64_t, int64_t, const std::set<int64_t>&, bool, bool) {}
void CQvHealing::UpdateIdCacheForGen(int64_t, int64_t, int64_t, int64_t, bool, bool) {}
CBackupIDCache* CQvHealing::GetBackupSetCache() { return nullptr; }
// == recovery end


// == dir repair
void CQvHealing::RenumberDirectory(int64_t, int64_t, int64_t) {}
void CQvHealing::MergeDirectory(const healing::RepairItem&) {}
void CQvHealing::RenumberFile(int64_t, int64_t, int64_t, int64_t, DirGenerationMap&, extendfs::CStorageLocation*) {}
void CQvHealing::MarkDirectoryChanged(int64_t, int64_t) {}
// == dir repair end


