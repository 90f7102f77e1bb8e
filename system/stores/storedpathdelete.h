// Deleting stored files and trees of the live storage (g_sPathManager), and
// cutting the last component off a path text.  The activity that deletes
// is the error holder of the extended file system's operations (none: their
// errors go to the event log).  No state; any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiErrorHolder;

// Deletes one stored file and its link file (CExtendFSManager::DeleteFile);
// a missing file counts as deleted.
bool DeleteStoredFile(const std::string& sPath, CApiErrorHolder* pActivity);

// Deletes a stored file or a whole stored directory tree after bad stored
// data was found: first raises notification event 0x80 (trap "8") and
// records service-level event 112 (no client, no account), then looks the
// path up (GetFileStat; a failure, with the path appended, goes to
// pActivity when there is one and gives false), then removes the tree
// (RemoveTree) or the file (DeleteFile), whose result is the result.
bool DeleteStoredPath(const std::string& sPath, CApiErrorHolder* pActivity);

// Removes the account's whole data directory ("data/<bucket>/<account>")
// on every storage location (RemoveTree); errors go to pHolder (the event
// log without one).  An account id of 0 or below is refused (EINVAL): its
// path would be the storage root.
bool RemoveAccountTree(int64_t nAccountId, CApiErrorHolder* pHolder);

// Cuts the last component off the path text in place, with the platform's
// separator: trailing separators are stepped over, then the component;
// when a separator stands before it, that separator and every separator
// directly before it become zero bytes; otherwise (no separator before the
// component) the text stays unchanged.  "a/b/c" and "a/b/c/" become "a/b",
// "/abc" becomes "", "abc" stays.  pszPath may be null (nothing done).
void CutLastPathComponent(char* pszPath);
// The same on a string, which ends at the first zero byte afterwards.
void CutLastPathComponent(std::string& sPath);
