// Where path resolution and listing meet the process-wide link cache, which
// knows the locations of account, client and backup-set directories of the
// stored-data layout ("data/<bucket>/<account>/<client>/<set>").  Only paths
// that begin with "data" and are numeric up to their numeric depth take part.
#pragma once

#include <cstdint>

namespace extendfs {

class CExtFSPath;

// The location id known for the level above the path's last numeric
// component, from which a walk may start at that component: the account
// directory (key account, 0, 0) for numeric depth 4, the client directory
// (account, client, 0) for depth 5.  0 when nothing is known, for other
// depths and for paths outside the layout.
int64_t CachedWalkStart(const CExtFSPath& path);

// Teaches the cache the location of a found entry of 3, 4 or 5 components
// that are the layout's own (key (account, 0, 0), (account, client, 0) or
// (account, client, set)); other paths teach nothing.
void LearnFoundEntry(const CExtFSPath& path, int64_t nLocationId);

}  // namespace extendfs
