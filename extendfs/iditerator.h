// Iterators over the numbered levels of the stored-data layout: the account
// ids of the data folder, the clients of an account, the backup sets of a
// client, the applications of a set, the directories of an application, the
// stored generations of a directory, and the library files of a client's
// library folder.  The path managers create them (CBasicPathManager's
// factories); the caller owns the iterator and deletes it through either
// base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "extendfs/pathbrowser.h"

class CApiErrorHolder;

namespace extendfs {

class CExtendFSManager;
class CLinkTargetSet;
class CStorageLocation;

// Removes a stored entry, a file or a whole directory tree, named by its
// logical path; every failure goes to the holder (which may be null).  True
// when the entry is gone.  The server installs the stored-data layer's
// deletion (a notification, a service-level event, then the removal); the
// extended file system never removes an entry of the layout by itself.
using StoredPathDeleter = std::function<bool(const std::string& sPath, CApiErrorHolder* pHolder)>;

// The level of the layout an iterator's root is.
enum SubElementsKind : int64_t {
    kKindLibraryFolder = -1,  // a client's library folder: library ids three levels down
    kKindDataRoot = 0,        // the data folder: account ids below the bucket folders
    kKindAccount = 1,         // an account: client (box) ids
    kKindBox = 2,             // a client: backup-set ids
    kKindBackupSet = 3,       // a backup set: application ids
    kKindApplication = 4,     // an application: directory ids below the bucket folders
    kKindDirectory = 5,       // a stored directory: (file id, generation) of each stored generation
    kKindFileGenerations = 6  // a stored directory with a file id as filter: that file's generations
};

// One walk over ids; there is no rewind.
class CIDIterator {
public:
    virtual ~CIDIterator() = default;
    // The next id (and generation, 0 for a name without one); false once
    // the walk is over, and on every later call.  Either pointer may be null.
    virtual bool Next(int64_t* pId, int64_t* pGeneration) = 0;
    // The current entry's name; this family names nothing: always null.
    virtual const char* GetCurrentName(bool bLink) = 0;
    // The storage location of the directory being listed; null before the
    // first Next and after the end.
    virtual CStorageLocation* GetCurrentLocation() = 0;
};

// Whether sName is a numeric name of the layout: only digits (an id), or
// digits, "." and digits, or digits, ".-" and digits (an id and a
// generation).  A name that ends right after its "." or "-" is not numeric,
// nor is one whose numbers do not fit a signed 64-bit value.  On success
// nId and nGeneration (0 without one) are set.
bool ParseStoredName(const std::string& sName, int64_t& nId, int64_t& nGeneration);
// Whether the name is one of the layout's own files at the target level of
// the kind ("_dirdesc", ":dirdesc", "_dir_store", "_id_cache",
// "_zek_timepush", "_file_store" by kind); never for kinds outside 3 to 6.
bool IsInternalStoredName(int64_t nKind, const std::string& sName);

// Walks the logical directory below the root (CPathBrowser) and reports the
// numeric names found nDepth levels down (1: the root's own entries):
// - above the target depth, names of only digits are descended into and
//   every other name is passed over;
// - at the target depth a numeric name is reported (with nFilterId above 0,
//   only when its id is the filter);
// - at the target depth a name that is not numeric is passed over without a
//   report when the kind is outside 3 to 6 or the name is one of the kind's
//   own files; any other such name at kinds 3 to 6 does not belong to the
//   layout: it is removed through the deleter (with its full logical path
//   and the holder) and, once removed, reported as
//   "QVERR_INVALID_FILENAME_MOVE_TO_TRASH" (configuration value 81 on) or
//   "QVERR_INVALID_FILENAME_DELETED" (off), type 0x201, to the holder, or to
//   the event log without one.  Without a deleter such a name is only
//   passed over.  With bReportStray nothing is ever removed: such a name is
//   passed over and reported as "QVERR_STORED_NAME_SKIPPED" (type 0x201,
//   with its path) instead.  A numeric name too large for 64 bits, or one
//   ending right after its "." or ".-" (such as "7." or "7.-"), is passed
//   over: it is neither reported nor removed.
// The order is the listers' order.  Listing failures are handled as
// CPathBrowser says (bQuiet: recovery-mode listings, no reports; with
// bReportStray as well, every directory below the root that could not be
// listed other than for its absence, and every entry left out for its
// length, is still reported to the holder: the caller's sign that the walk
// missed a part of the tree).
class CSubElementsIterator : public CIDIterator, public CPathBrowserValidator {
public:
    // pFS and the holder, the target set and what the deleter uses must
    // outlive the iterator.
    CSubElementsIterator(CExtendFSManager* pFS, std::string sRootPath, CApiErrorHolder* pHolder, int nDepth,
                         int64_t nFilterId, bool bQuiet = false, int64_t nKind = kKindLibraryFolder,
                         CLinkTargetSet* pTargetSet = nullptr, StoredPathDeleter deleter = {},
                         bool bReportStray = false);
    ~CSubElementsIterator() override;

    bool Next(int64_t* pId, int64_t* pGeneration) override;
    const char* GetCurrentName(bool bLink) override;
    CStorageLocation* GetCurrentLocation() override;
    int Validate(int nDepth, const char* pszRelative, size_t nRootLength) override;

    int64_t GetKind() const { return m_nKind; }
    int GetTargetDepth() const { return m_nDepth; }
    int64_t GetFilterId() const { return m_nFilterId; }
    bool IsQuiet() const { return m_Browser.IsQuiet(); }

private:
    // Removes the entry at m_Browser's current path and reports it.
    void RemoveInvalidEntry();

    int m_nDepth;
    int64_t m_nFilterId;
    int64_t m_nKind;
    CApiErrorHolder* m_pHolder;
    StoredPathDeleter m_Deleter;
    bool m_bReportStray;
    int64_t m_nCurrentId = 0;
    int64_t m_nCurrentGeneration = 0;
    CPathBrowser m_Browser;
};

}  // namespace extendfs
