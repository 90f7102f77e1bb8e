// Taking one generation out of its delta chain for a caller that puts a
// file of its own at the generation's place by a commit that may fail (the
// library worker's link stubs).  The steps of FollowDeltaLinkChain
// (cqvrecycle.h), split around the caller's commit so that every
// generation restores at every moment, also when the commit fails or the
// server dies between the steps:
//
//   Prepare   before the commit.  Recycling (a dependent needs G, setting
//             1 on, no -G yet): G's stored file is COPIED to -G and the
//             dependent and the live base are relinked to -G; G itself
//             stays whole at its place.  Otherwise the dependent is
//             rebuilt as a master (committed: it restores on its own
//             either way) and the recycled generations behind G are noted.
//   Complete  after the caller's commit replaced G's stored file: the
//             recycled generations behind G are deleted and the first live
//             base's forward link cleared (only the old file needed them).
//   Undo      after the caller's commit failed: the neighbours name G
//             again and the copy at -G goes.  A relink that fails keeps
//             the copy (the neighbour that still names -G finds G's data
//             there).
//
// Size changes (the caller's to account): SizeChange() after Complete is
// FollowDeltaLinkChain's change for the same chain; after a failed Prepare
// or after Undo it is what stays done (a rebuilt master), 0 otherwise.
//
// Works on the live storage (g_sPathManager) on the caller's thread,
// reports to the activity; the caller holds the backup set's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvdelta/cqvrecycle.h"
#include "qvdelta/restorer.h"

class IStoppableErrorHolder;

class CDeltaChainRelease {
public:
    CDeltaChainRelease(const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                       const RecycleCreateHint& hint = {});

    // header and delta as the caller read them from G; header.userValue is
    // G's stored size.  False: reported, every generation as it was.
    bool Prepare(const extendfs::CDataHeader& header, const extendfs::CDeltaHeader& delta);
    void Complete();
    void Undo();

    int64_t SizeChange() const { return m_nSizeChange; }
    // True when Prepare recycled G (a copy under -G).
    bool Recycled() const { return m_bRecycled; }

private:
    bool PrepareRecycle(const extendfs::CDataHeader& header, const extendfs::CDeltaHeader& delta);
    bool CopyToRecycled(const std::string& sFrom, const std::string& sTo);
    void NoteBehind(int64_t nStart, bool bCountDeltas);
    std::string PathOf(int64_t nGeneration) const;

    StoredFileKey m_Key;
    IStoppableErrorHolder* m_pActivity;
    RecycleCreateHint m_Hint;

    bool m_bRecycled = false;
    // Recycling: what was relinked, to put back on Undo.
    int64_t m_nDependent = 0;
    int64_t m_nBackupTime = 0;
    int64_t m_nBase = 0;              // the live base relinked, 0 none
    int64_t m_nBasePreviousTime = 0;
    // Rebuild: what Complete releases.
    std::vector<std::string> m_Behind;
    int64_t m_nLiveBase = 0;          // its forward link cleared, 0 none
    int64_t m_nBehindChange = 0;
    int64_t m_nDone = 0;              // done already (the rebuilt master)
    int64_t m_nAtComplete = 0;        // the change once Complete ran
    int64_t m_nSizeChange = 0;
};
