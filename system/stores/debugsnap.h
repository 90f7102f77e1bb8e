// The debug snapshot of a backup set: one line per stored generation of the
// set (its path, backup time and kind: master, delta, library stub or
// regular), written when configuration value -1002 is on to
// "<backup root>/debug/snap_<account>_<client>_<set>.<activity>-<time>".
// The backup, deletion, self-healing and delta-chain activities call
// g_DebugSnap.WriteSetSnapshot after they changed a set.
//
// Lines, tab-separated, for each generation (applications ascending, then
// directories ascending, then file ids ascending, each file's generations by
// absolute value):
//   <path>\tBackup Time: <t>\tMaster\tLinkID: <link>          flag 0x8000
//   <path>\tBackup Time: <t>\tDelta\tLinkID: <link>\tPrevID: <previous>   flag 0x4000
//   <path>\tBackup Time: <t>\tLibrary\tLibID: <link>          a library flag (0xE0000)
//   <path>\tBackup Time: <t>\tRegular
//   <path>\t<error text>                                     the headers could not be read
// <path> is the generation's logical path.  Generations packed into the
// directory's file store are not listed: the walk sees the directory's own
// entries only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CApiError;
class CBasicPathManager;

namespace extendfs {
struct CDataHeader;
struct CDeltaHeader;
}  // namespace extendfs

class CDebugSnap {
public:
    // pPathManager (not owned) gives the layout, the iterators and the
    // extended file system; it must outlive the object.
    explicit CDebugSnap(CBasicPathManager* pPathManager);

    // The backup root ("Backup Root" of the configuration file), set by the
    // application at start-up once it is read; until then nothing is
    // written.  Any thread.
    void SetBackupRoot(const std::string& sRoot);

    // Writes the snapshot of the set (see above) when value -1002 is on and
    // a backup root is set.  The file is appended to (created with mode 0600
    // when missing).  Nothing is written when the debug directory cannot be
    // made or the file cannot be opened; write errors are ignored.  The walks
    // use the path manager's id iterators, so entries of no stored
    // generation met on the way are removed as those iterators do.  Any
    // thread; several at once write files of their own.
    void WriteSetSnapshot(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nActivityId);

    // The data header of the stored file at the logical path, and for a
    // delta or master generation the delta header at the end of the file
    // (read back over its size word and, with flag 0x2000, the 16-byte
    // signature).  False with the error on failure.
    static bool ReadGenerationHeaders(CBasicPathManager& pathManager, const std::string& sPath,
                                      extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                                      CApiError& error);

private:
    CBasicPathManager* m_pPathManager;
    std::mutex m_Lock;  // guards m_sBackupRoot; a leaf
    std::string m_sBackupRoot;
};

// Over the live storage's path manager.
extern CDebugSnap g_DebugSnap;
