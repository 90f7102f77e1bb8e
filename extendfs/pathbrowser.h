// The depth-first walker of a logical directory tree of the extended file
// system.  A validator decides for every entry met whether it is handed to
// the caller and whether the walk goes down into it.  The sub-element
// iterator (iditerator.h) is the validator that turns the entries of the
// stored-data layout into ids.
//
//   CPathBrowser browser(pFS, "data/1/5/12", &validator, pHolder, false, nullptr);
//   while (browser.Next())
//       use(browser.GetCurrentPath(), browser.GetCurrentLocation());
//
// Each directory is listed through CExtendFSManager::ListDirectory (the
// lister form): on the location its links lead to, link files shown under
// the names of the entries they stand for.  The walk keeps the order in
// which the listers give the names; nothing is sorted.
//
// No locks; one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "extendfs/diriterator.h"

class CApiErrorHolder;

namespace extendfs {

class CExtendFSManager;
class CLinkTargetSet;
class CStorageLocation;

// Bits of the validator's answer.
constexpr int kBrowseReport = 0x1;   // hand the entry to the caller
constexpr int kBrowseDescend = 0x2;  // list the entry as a directory next

// Longest logical path, in bytes, the walker builds (the root's and every
// entry's).  An entry whose path would be longer is left out of the walk and
// reported as "QVERR_STORED_PATH_TOO_LONG" (type 0x301), unless the walk is
// quiet.
constexpr size_t kBrowsePathLimit = 1023;

class CPathBrowserValidator {
public:
    virtual ~CPathBrowserValidator() = default;
    // The decision for one entry: nDepth counts 1 for the root's own
    // entries; pszRelative is the entry's path from the root path's end on
    // (beginning with "/" below a root that does not end with one);
    // nRootLength is the root path's length.
    // Returns a combination of kBrowseReport and kBrowseDescend, 0 to skip.
    virtual int Validate(int nDepth, const char* pszRelative, size_t nRootLength) = 0;
};

class CPathBrowser {
public:
    // Nothing is opened yet.  pFS, pValidator, pHolder and pTargetSet are
    // not owned and must outlive the walker.  bQuiet: the listings run in
    // recovery mode (ListDirectory repairs the links on the way and of the
    // directory itself) and a directory that cannot be listed is skipped
    // without a report.
    // pTargetSet is handed to every listing's scan mode (may be null).
    // bReportFailures: a quiet walk still reports to the holder (or the
    // event log) every directory that could not be listed for any reason
    // other than its absence (ENOENT), so that the caller can tell a walk
    // that missed a part of the tree from a complete one.
    CPathBrowser(CExtendFSManager* pFS, std::string sRootPath, CPathBrowserValidator* pValidator,
                 CApiErrorHolder* pHolder, bool bQuiet, CLinkTargetSet* pTargetSet, bool bReportFailures = false);
    ~CPathBrowser();
    CPathBrowser(const CPathBrowser&) = delete;
    CPathBrowser& operator=(const CPathBrowser&) = delete;

    // Moves to the next entry the validator reports; false once the tree is
    // walked, and on every later call.  A directory that cannot be listed
    // (the root included) is skipped; its error goes to the holder, or to
    // the event log without one, unless the walk is quiet (and, with
    // bReportFailures, the directory is only absent).
    bool Next();
    // The full logical path of the current entry (the root path, then the
    // entry's path below it).
    const std::string& GetCurrentPath() const { return m_sPath; }
    // The location of the innermost open directory's lister; null when no
    // directory is open (before the first Next, after the end).
    CStorageLocation* GetCurrentLocation() const;
    // Whether the innermost open directory's current entry is, under its
    // name on disk, a link file ("x.lnk", given to the validator as "x");
    // false when no directory is open.
    bool IsCurrentEntryLink() const;
    // Whether the walk is quiet (set at construction).
    bool IsQuiet() const { return m_bQuiet; }

private:
    // Opens m_sPath and pushes its lister; a failure is reported (unless
    // quiet) and nothing is pushed.
    void OpenPending();
    void Report(const CApiError& error) const;
    // Reports a listing failure as bReportFailures says.
    void ReportListFailure(const CApiError& error) const;

    CExtendFSManager* m_pFS;
    CPathBrowserValidator* m_pValidator;
    CApiErrorHolder* m_pErrorHolder;
    bool m_bQuiet;
    CLinkTargetSet* m_pTargetSet;
    bool m_bReportFailures;
    size_t m_nRootLength;
    // The root path, then each open level's current entry after a "/".
    std::string m_sPath;
    bool m_bOpenPending = true;
    bool m_bRootTooLong = false;
    std::vector<std::unique_ptr<CExtDirIterator>> m_Iterators;
    // For each open level, the length of m_sPath when it was opened.
    std::vector<size_t> m_PathLengths;
};

}  // namespace extendfs
