// The scan behind RetireStorageAdd: the pieces of a retired storage location
// that are still to be moved, one RetireStorageRequest per folder that holds
// entries physically on the location, found by walking its folders with the
// relocation walk (extendfs::RelocateDirectoryTree), which moves each walked
// folder's presence off the location as it goes.  The account folders of a
// bucket are walked together (extendfs::RelocateDirectories, up to a
// thousand at a time), then their client folders, so that one forcing to
// disk covers many folders; the pieces are those of a walk folder by folder,
// in its order.
//
// The walk, in this order (names in the order the walk returns them; a
// name is a number only as the canonical decimal text of a number above 0):
//   "data/" (group 0)            -> (L,0,0,0) when it holds entries; then
//     "pub"                      -> (L,-6,0,0)
//     a bucket number            -> walked (group 0); for each account A:
//       the account folder (A's storage group) -> (L,A,0,0); then
//         "acc"                  -> (L,A,-6,0)
//         a client number B      -> the client folder (B's group):
//                                   (L,A,B,0); "cln" (L,A,B,-6), a set S
//                                   (L,A,B,S)
// Other names are skipped, and so is a folder that holds nothing on the
// location.  The walk never stops early; every error it meets is written to
// the event log (extra text "RetireStorageAdd", extra number the location).
// A folder whose own walk fails keeps its piece ("data/", an account, a
// client: its activity walks it again), with nothing below it.
//
// Threads: the caller's, on the location map of that moment (see
// relocation.h); takes the storage-group cache's lock and the database's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/director/directorrecords.h"

namespace extendfs {
class CExtendFSManager;
}

// Appends the pieces of location nLocationId to pieces.
void ScanRetiredLocation(extendfs::CExtendFSManager& manager, int64_t nLocationId,
                         std::vector<RetireStorageRequest>& pieces);

// The id a folder name stands for: the canonical decimal text of a number
// above 0 (no sign, no leading zero, at most 18 digits); 0 otherwise.
int64_t RetireFolderNumber(const std::string& sName);
