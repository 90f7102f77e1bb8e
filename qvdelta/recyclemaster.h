// The rebuild of a stored delta generation as a master: the delta
// restorer's new master image (output type 1) written through a
// CStoredFileWriter and committed over the generation, so that the
// generation no longer needs the older ones of its chain.  A client data
// file asks for it after its close (open option 0x4).
#pragma once

#include <cstdint>
#include <string>

#include "qvdelta/restorer.h"

class CApiErrorHolder;

struct MasterRecycleResult {
    // Stored bytes the rebuild added (positive) or freed (zero or negative).
    int64_t nSizeChange = 0;
    // Set when the session must be told that a generation could not be
    // kept as it was; the rebuild here never drops one, so it stays false.
    bool bNotify = false;
};

// Rebuilds the generation of key (live storage, g_sPathManager) when setting
// 1 (recycling, on by default) allows it.  Nothing to do (the setting off, a
// generation without the delta bit 0x4000) is success with no change.  The
// old generation stays whole until the new image is complete: any failure
// (restorer, write, commit) discards the new file and leaves the delta as it
// was.  After the commit the previous generation's link to this one is
// cleared (it no longer serves as a base); a failure there is reported and
// does not fail the rebuild.  sText is added to every error (the client's
// file name); errors go to pOwner (null: dropped).
bool RecycleMasterFile(MasterRecycleResult& result, const StoredFileKey& key, const std::string& sText,
                       CApiErrorHolder* pOwner);

namespace extendfs {
class CStorageLocation;
}
// Deletes a temporary file that a failed commit left behind (when it is
// still there) and credits its location.
void RemoveLeftTemporary(extendfs::CStorageLocation* pLocation, const std::string& sTempPath);

