// The storage-location usage between a leaf and its director (ExtendFSSync,
// 626 version 2, ombrixapi/records/clusterrecords.h).  A leaf takes the
// changes its extended file system counted since the last sync and sends
// them (operation 0); the director adds them to its own figures, counts
// them as its own pending changes (so its usage flush writes them into the
// hour's history) and answers with the used size and files of every
// location it holds, which the leaf takes over.  Operation 1 tells a node
// to reload its storage locations from the system database; it is posted
// and never answered.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "extendfs/storagelocation.h"

class Abstract_Api_Structure;
class Api_Manager;
class CApiError;
class CClusterManager;

namespace extendfs {
class CExtendFSManager;
}

// The operations of ExtendFSSync.
constexpr int kUsageSyncOperation = 0;
constexpr int kLocationReloadOperation = 1;

// How a leaf's sync ended.
enum class UsageSyncOutcome {
    kDone,          // the director answered; its used figures taken over
    kNotSent,       // no connected director link: the changes went back to
                    // the pending ones and wait for the next sync
    kFailed,        // sent, but the exchange failed or was refused: the
                    // director may have applied the changes, so they are
                    // not given back (error says why)
};

// One leaf sync over pDirector: every location's changes are taken from fs
// (an item for each location with a change; none at all still sends the
// request, which fetches the totals), sent as operation 0 and answered
// within nTimeoutMs (0: no limit).  On the answer each item's location
// known to fs takes its used size (truncated) and used files; the trash
// figures stay the leaf's own.  Any thread; blocks
// until the answer, the time-out or the link's end.
UsageSyncOutcome SyncLocationUsage(extendfs::CExtendFSManager& fs, const std::shared_ptr<Api_Manager>& pDirector,
                                   int64_t nTimeoutMs, CApiError& error);

// The director's side of operation 0 on fs: the request's items (sizes
// truncated to integers) added to its figures and pending changes (an item
// without a change or for an unknown location is skipped); the response
// gets one item per location of fs (m_dAddedSize its used size,
// m_nAddedFiles its used files, the rest 0).  False, nothing applied, for
// messages that are not ExtendFSSync.
bool ApplyUsageSync(extendfs::CExtendFSManager& fs, Abstract_Api_Structure& request, Abstract_Api_Structure& response);

// Posts operation 1 on every node link connected now; returns how many
// were posted.  Never waits.
size_t BroadcastLocationReload(const CClusterManager& cluster);
