// Placeholders of the healing operations not yet written; each goes when
// its own file defines it.
#include "activity/qvhealing.h"

#include "system/stores/idcache.h"













// == split merge
void CQvHealing::FixSplitFile(DirGenerationMap&, const healing::RepairItem&) {}
void CQvHealing::FixMergeFile(const healing::RepairItem&, DirGenerationMap&) {}
bool CQvHealing::ReadGenHeader(const std::shared_ptr<CFileStore>&, int64_t, int64_t, int64_t, int64_t, HealingGenInfo&,
                               CApiError&, bool)
{
    return false;
}
bool CQvHealing::RenameGeneration(const std::shared_ptr<CFileStore>&, int64_t, int64_t, int64_t, int64_t, int64_t,
                                  int64_t, uint64_t)
{
    return false;
}
void CQvHealing::DeleteGeneration(const std::shared_ptr<CFileStore>&, int64_t, int64_t, int64_t, HealingGenInfo&) {}
// == split merge end
