// Reading every stored generation of one file for the self-healing: the
// generation files of the directory (LoadDiskGenerations) and the entries
// of its file store (LoadStoreGenerations), each through getFileInfo
// (healingread.h).  A generation that proves invalid is deleted; one that
// failed for a reason that may pass is kept and sets the retry flag, so
// that the caller deletes and rebuilds nothing of the file in this run.
// A good generation's m_nDiskSize is what it counts (CountedDiskSize,
// healinggeninfo.h).  The activity's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/healing/healinggeninfo.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"

class CBasicPathManager;
class CFileStore;
class IStoppableErrorHolder;

namespace healing {

// Memory the loaders reuse from one read to the next.
struct HealingReadBuffers {
    std::vector<unsigned char> image;  // a small generation file read whole
    std::vector<char> work;            // names and block-index chunks (getFileInfo)
};

// What the loaders need of the healing activity.
struct HealingReadContext {
    // Receives open failures and corrections; its stop flag ends the loads.
    IStoppableErrorHolder* pActivity = nullptr;
    // The storage the generation files are opened on (null: the live one).
    CBasicPathManager* pPathManager = nullptr;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nCheckLevel = 0;            // 1: no block index
    bool bWindowsClient = true;         // the client's system is Windows or unknown
    bool bRecycledDeltasFree = false;   // recycled deltas count no stored bytes
    extendfs::ScanModeInfo scanMode;    // the activity's scan mode for every open
    std::function<bool()> stopPending;  // a pending stop request (may be empty)
    std::function<void()> pace;         // between two generations (may be empty)
    std::function<void()> checkMounts;  // after a failed read (empty: the storage monitor)
    // Whether every storage location answers its probe (empty: the mount
    // markers of the storage view, a failure reported to the activity).
    std::function<bool()> probeLocations;
    // Non-null: every read goes through these buffers, and a generation
    // file of up to kImageLimit bytes is read whole and, while the list's
    // kept images stay within kKeptImageBudget, its bytes are kept with the
    // generation for the block check (healingimage.h).  Null: every file is
    // read from disk as its reads come, into memory of each read's own.
    HealingReadBuffers* pBuffers = nullptr;

    bool StopRequested() const;
};

// One generation that failed to read.
struct HealingReadError {
    int64_t nGenId = 0;
    CApiError error;
    std::string sPath;
    // The stream bytes its removal took off the set's protected size at the
    // director (0 when it was kept, its id is not above 0 or its header
    // did not decode); a partner's copy gives them back.
    int64_t nProtectedRemoved = 0;
};

// Reads the generation files of the ids, in their order: good ones are
// appended to vList; a proven invalid one is deleted (its size taken off the
// set's stored size at the director and, when its id is above 0 and its
// header decoded, its stream off the protected size) and its id added to
// deleted; every
// failure goes on vErrors; bRetry is set (never cleared) when a failure may
// pass.  A file that cannot be opened is reported to the activity and
// left; unless it is absent and a probe of every location passes (asked
// once a call), it sets bRetry too: its location may be away.  False when a
// stop ended the loop.
bool LoadDiskGenerations(const HealingReadContext& context, int64_t nApplicationId, int64_t nDirectoryId,
                         int64_t nFileId, const std::vector<int64_t>& vGenIds, std::vector<HealingGenInfoPtr>& vList,
                         std::set<int64_t>& deleted, bool& bRetry, std::vector<HealingReadError>& vErrors);

// The same over the entries of the directory's file store (may be empty:
// nothing is read).  Good entries are marked GEN_IN_FILE_STORE; a proven
// invalid one, or one whose stored record fails its check, is deleted from
// the store (no stored-size report: the store file's size is accounted with
// the store; the protected size loses its stream as for a generation file).
// An entry that cannot be read for want of its store file or of
// memory is kept and sets bRetry.
bool LoadStoreGenerations(const HealingReadContext& context, const std::shared_ptr<CFileStore>& pStore,
                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                          const std::vector<int64_t>& vGenIds, std::vector<HealingGenInfoPtr>& vList,
                          std::set<int64_t>& deleted, bool& bRetry, std::vector<HealingReadError>& vErrors);

}  // namespace healing
