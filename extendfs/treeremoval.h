// Removal of one entry of a stored tree on one location, recursively,
// following link files to the location that holds the linked entry.
#pragma once

#include <string>

#include "extendfs/extendfsmanager.h"

class CApiErrorHolder;

namespace extendfs {

// Removes root(location) + sRelPath:
// - "<x>.lnk" (a link file): first x on the location the link names (the
//   link's id must be in the map, else "QVERR_INVALID_STORAGE_LOCATION_ID"
//   with the link's path), then the link file, credited to the location;
// - a directory: its entries in directory order, then "_dirdesc",
//   "_dir_store" and "_id_cache" in the order met, then the directory
//   itself (one entry credited), except the location's root (empty path),
//   whose "tmp" and "trash" directories are left alone too;
// - a file: DeleteOrTrashFile on the location.
// A missing path is done.  Symbolic links are never followed: one is
// removed as a file.  Every error goes to the holder (the event log without
// one) and ends the walk with false; what was removed before stays removed
// and accounted.
bool RemoveTreeEntry(CExtendFSManager& manager, const LocationMap& map, CStorageLocation& location,
                     const std::string& sRelPath, CApiErrorHolder* pHolder);

}  // namespace extendfs
