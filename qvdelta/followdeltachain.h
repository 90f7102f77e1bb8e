// The rebuild of the delta chain that depends on a stored master or delta
// generation that is about to be deleted: the later generations built on it
// would have to be rewritten so that none of them needs it any more.
//
// This server does not rebuild such chains yet.  FollowDeltaLinkChain keeps
// the generation and every generation depending on it as they are and
// answers false, so the caller leaves the generation stored; nothing is
// written, nothing is freed.
#pragma once

#include <cstdint>
#include <string>

#include "qvdelta/restorer.h"

class CApiErrorHolder;
namespace extendfs {
struct CDataHeader;
struct CDeltaHeader;
}

// The stored generation whose dependent chain is followed, and what the
// rebuild reports back.
struct DeltaChainIdentity {
    StoredFileKey key;
    // Set when the set's root directory must be marked at the end of the
    // session because the chain changed; never set while nothing is rebuilt.
    bool bMarkSetRoot = false;
};

// sPathOut: the logical path of the generation (live storage,
// g_sPathManager).  nFreedStored: stored bytes the rebuild freed are
// subtracted (unchanged here).  header and delta: the generation's data and
// delta headers as the caller read them; sStorageGroup: the storage group
// the rebuilt files would go to.  The cause of a failure goes to pOwner
// (null: dropped) with the path.  Here: always false with
// "QVERR_DELTA_CHAIN_NOT_REBUILT"; the chain stays whole.
bool FollowDeltaLinkChain(std::string& sPathOut, DeltaChainIdentity& identity, CApiErrorHolder* pOwner,
                          int64_t& nFreedStored, const extendfs::CDataHeader& header,
                          const extendfs::CDeltaHeader& delta, const std::string& sStorageGroup);
