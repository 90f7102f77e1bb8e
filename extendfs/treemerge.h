// Inside the extended file system: the merge of one logical tree into
// another by the links that lead to their parts, the step of MoveTree's
// merge mode.  Not for callers outside this library.
//
// A logical directory lies on one location; each child is either there or
// behind a link "<child>.lnk" there naming the location that holds it (the
// link wins, as in resolution).  The merge goes by those children, never by
// the physical trees of one location alone: a child of the old directory
// whose name the new directory lacks is renamed on the location that holds
// it, and linked from the new directory's location when that is another; a
// directory that both sides hold is merged child by child, wherever each
// side's lies; a file, a symbolic link or any other entry present on both
// sides stays on both, the old one where it was and reported
// ("QVERR_FILE_ALREADY_EXISTS" with its physical path).
//
// Order of each child's move: the new link first (a link of the new side
// that leads nowhere is replaced), then the rename, then the old link's
// deletion.  Until the rename the child is reached by its old path, from
// then on by its new one; a failed rename deletes the link it wrote.  An
// old link that leads nowhere is deleted.  An emptied old directory is
// removed once its children have moved.  Nothing is put back after a
// failure: what moved stays moved, the rest stays at the old path, and a
// second merge finishes the first.  Every directory made, link written or
// deleted and directory removed is charged or credited where it lies.
#pragma once

#include <string>

#include "extendfs/extendfsmanager.h"

class CApiErrorHolder;

namespace extendfs {

class CTreeMerge {
public:
    // Errors go to the holder (the event log without one).
    CTreeMerge(const LocationMap& map, CApiErrorHolder* pHolder) : m_Map(map), m_pHolder(pHolder) {}

    // Merges the children of the logical directory sOld, lying on oldDir,
    // into the logical directory sNew, lying on newDir (both real
    // directories there).  The old directory itself stays, emptied when
    // everything moved (empty directories left below it by the moves, the
    // parents that deeper parts needed there, are removed).  True when
    // nothing stayed behind.
    bool MergeChildren(CStorageLocation& oldDir, const std::string& sOld, CStorageLocation& newDir,
                       const std::string& sNew);
    // Whether a location other than home holds something at root + sPath
    // (a part of the tree, or a location that cannot be examined).
    bool SpansLocations(const std::string& sPath, const CStorageLocation& home) const;
    // Removes root(location) + sPath and the directories below it when they
    // hold no file, link or other entry, bottom up (symbolic links are never
    // followed): Gone when nothing is left there (or nothing was),
    // NotEmpty when something other than directories is, Failed when an
    // examination, a listing or a removal failed (reported).
    enum class Removal { Gone, NotEmpty, Failed };
    Removal RemoveEmptyTree(CStorageLocation& location, const std::string& sPath);

private:
    struct Child;
    // The child sName of the logical directory sDir lying on dir.  False
    // with the error when its link cannot be read or names no location of
    // the map, or an entry cannot be examined.
    bool FindChild(CStorageLocation& dir, const std::string& sDir, const std::string& sName, Child& child,
                   CApiError& error) const;
    bool MergeChild(CStorageLocation& oldDir, const std::string& sOld, CStorageLocation& newDir,
                    const std::string& sNew, const std::string& sName);
    // The old directory sOld on holder merged into the new one sNew on
    // newHolder, then removed.
    bool MergeDirectory(CStorageLocation& holder, const std::string& sOld, CStorageLocation& newHolder,
                        const std::string& sNew);
    bool Fail(const CApiError& error);

    const LocationMap& m_Map;
    CApiErrorHolder* m_pHolder;
};

}  // namespace extendfs
