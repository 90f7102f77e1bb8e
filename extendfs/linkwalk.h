// Inside the extended file system: the walk over the link files of a logical
// path that resolution and listing share, and the small steps of their
// repairs.  Not for callers outside this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extendfs/extendfsmanager.h"

class CApiError;
class CApiErrorHolder;

namespace extendfs {

// Type word of the records of recovery repairs and of unreadable links
// (information).
constexpr int32_t kRecoveryRecordType = 0x101;

// What a link that cannot be followed does to the walk.
enum class LinkWalkMode {
    // Outside recovery: a malformed link is logged, deleted (its bytes and
    // entry credited to its location) and fails the walk; a link naming an
    // id the map lacks is logged, kept and fails it; other read failures
    // fail it.
    Resolve,
    // Recovery: a link that cannot be read or names an id the map lacks
    // ends the walk as the bad link, nothing deleted yet.
    Recover,
    // Every failure fails the walk; nothing is deleted or logged.
    Strict,
};

enum class LinkWalkEnd { Walked, Failed, BadLink };

struct LinkWalkOptions {
    LinkWalkMode eMode = LinkWalkMode::Strict;
    // A link that cannot be read is recorded in the event log
    // ("QVERR_FAILED_OPEN_LINK", 0x101, link path and logical path) when
    // configuration value kLogUnreadableLinks is on.
    bool bLogUnreadable = false;
    // A link naming an id the map lacks names the logical path too.
    bool bNameLogicalPath = false;
};

struct LinkWalkState {
    // Where the walk stands: the location of the last component walked.
    CStorageLocation* pCurrent = nullptr;
    // The location whose link led to the last component of the path, or
    // null.
    CStorageLocation* pLink = nullptr;
    // The level (1-based) of the bad link when the walk ended at one.
    size_t nBadLevel = 0;
};

// Walks the levels nFrom to n of the path: at level k the link file
// root(current) + P(k) + ".lnk" moves the walk to the location it names;
// without one the component stays on current.  Each component's location is
// recorded in the path.  Failed: the error is set.  BadLink (Recover only):
// the error holds the bad link's failure, state.nBadLevel its level, and
// state.pCurrent the location holding the bad link.
LinkWalkEnd WalkLinkLevels(const LocationMap& map, CExtFSPath& path, const char* pszLogical, size_t nFrom,
                           const LinkWalkOptions& options, LinkWalkState& state, CApiError& error);

// The location with the lowest id (the map is never empty where this is
// used).
CStorageLocation* LowestLocation(const LocationMap& map);

// Writes "<text><link path>" (and " Err: <error text>" when given) to the
// debug trace when it is on.
void TraceLinkAction(const char* pszWhat, const std::string& sLinkPath, const CApiError* pError = nullptr);

// Reports an information record (0x101) of the key with the text appended:
// to the holder, else to the event log.
void ReportRecoveryRecord(CApiErrorHolder* pHolder, const char* pszKey, const std::string& sText);

// What lies at root + sRelative without following symbolic links below the
// root: every component but the last must be a real directory.  Missing
// covers a component that is absent or not a directory; Other a symbolic
// link or a special file; Error any other failure of the examination.
enum class RealEntryKind { Missing, File, Directory, Other, Error };
// Error: the errno of the failed look-up goes to *pErrno when given.
RealEntryKind ExamineBelowRoot(const std::string& sRoot, const std::string& sRelative, int* pErrno = nullptr);

}  // namespace extendfs
