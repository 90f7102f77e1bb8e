// Single steps of the entry operations (creating, importing, renaming and
// moving stored entries): each changes one thing on one location and charges
// or credits that location at once.
#pragma once

#include <string>

class CApiError;

namespace extendfs {

class CStorageLocation;

// Creates root(location) + sRelDir with its missing parents.  Every
// directory made counts as one entry of the location, those made before a
// failure too.  An empty sRelDir names the root.
bool CreateLocationDirectories(CStorageLocation& location, const std::string& sRelDir, CApiError& error);

// Writes the link file root(holder) + sRelLinkPath naming target (its id and
// root path) with CLinkFile::Write: whole or not at all, charged to holder.
// bFlush: as CLinkFile::Write's.
bool WriteLinkTo(CStorageLocation& holder, const std::string& sRelLinkPath, const CStorageLocation& target,
                 CApiError& error, bool bFlush = true);

// Deletes the link file at the physical path sLinkPath (never following a
// symbolic link) and credits its size and one entry to holder, the location
// that held it.  A failure (of the stat or the deletion) leaves the file and
// the usage as they were.
bool DeleteLinkAndCredit(const std::string& sLinkPath, CStorageLocation& holder, CApiError& error);

// As DeleteLinkAndCredit, but a link that is not there counts as deleted.
bool DeleteLinkIfPresent(const std::string& sLinkPath, CStorageLocation& holder, CApiError& error);

// Deletes the link file root(holder) + sRelLinkPath and credits its size and
// one entry to holder.  A failure (of the stat or the deletion) leaves the
// file and the usage as they were.
bool DeleteLinkFrom(CStorageLocation& holder, const std::string& sRelLinkPath, CApiError& error);

// Moves the file or directory sSource to sDestination (rename, or copy and
// delete for a file across file systems).  A copy whose source could not be
// deleted afterwards is deleted again, so a failure leaves the source alone
// and nothing new at the destination.
bool MoveEntry(const std::string& sDestination, const std::string& sSource, CApiError& error);

// The logical path without its one allowed trailing separator.
std::string WithoutTrailingSeparator(const std::string& sPath);

// Whether sInner lies below sOuter (both without trailing separators):
// "a/b/c" lies below "a/b", "a/bc" does not.
bool LiesBelow(const std::string& sInner, const std::string& sOuter);

}  // namespace extendfs
