// The extended file system's link message between the nodes of a cluster
// (ExtFSLink, 4326 version 1, ombrixapi/records/extfslinkrecords.h): a
// leaf's link-cache flush posts its batch to the director, which merges the
// items into its own link cache; the director's next flush writes them to
// extfs_root_cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "extendfs/linkcache.h"

class Abstract_Api_Structure;
class Api_Manager;
class CClusterManager;

// Posts one ExtFSLink request (operation 0, items in the batch's order) on
// the director link and returns without waiting.  Entries with a value
// outside the 32 bits an item carries are left out (they would reach the
// director as other keys or locations).  False, nothing sent, when there is
// no link, it is not connected, or nothing is left to send.
bool PostExtFSLink(const std::shared_ptr<Api_Manager>& pDirector, const std::vector<extendfs::LinkCacheEntry>& entries);

// The link-cache sender of a leaf node: posts each batch on the cluster
// manager's director connection of that moment; without a connected one it
// answers false and the flush keeps the batch pending (the director's merge
// takes an entry twice without harm).  The manager must outlive the sender.
extendfs::LinkCacheSender DirectorLinkSender(CClusterManager& cluster);

// The items of a received ExtFSLink request as link-cache entries, of two
// items with one key the later one; items whose location id is not in
// knownLocations are left out.  Empty for another message.
std::map<extendfs::LinkCacheKey, int64_t> ExtFSLinkEntries(Abstract_Api_Structure& request,
                                                           const std::vector<int64_t>& knownLocations);
