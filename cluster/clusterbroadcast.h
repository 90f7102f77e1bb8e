// Cluster events: a change to a setting or cache that every node keeps for
// itself is applied where it was made and then announced to every linked
// node with a ClusterBroadCast notice (4172, operation 0: the event number
// and a text; CClusterManager::BroadcastClusterEvent).  The receiving node
// applies the event on one of its request workers and sends no answer.
//
//   event  text                         what a receiving node does
//   1      operator name                SNMP settings read again (g_SnmpManager)
//   2      operator name                mail settings read again (g_SmtpSender)
//   3      operator name                notification state forgotten (g_NotifyManager)
//   4      operator name                file-system monitor list stale (g_FileSysMonitor)
//   5      operator name                storage-group cache stale (g_StorageGroup)
//   6      reloadQvConfig's text        qv_config read again (the program's action)
//   7, 8   "qvsys"                      storage locked, unlocked (the program's)
//   9      empty                        link cache emptied (g_ExtLinkCache)
//   10     operator name                StartRetireStorageActivities
//   11, 12 empty                        link cache on, off
//   13     "AddNode", "DelNode"         node list read again (the receiving manager)
//   14     archiving count, "%ld"       archiving bandwidth share (below)
//   15     "%ld\n%ld" group, count      replication group's bandwidth share
//   16     operator name                delta-chain settings stale
//   17     the value, "%d"              critical status set (the program's)
//   18     empty                        critical status refreshed (the program's)
// Any other number is dropped.  An action that fails stays on the receiving
// node.
//
// Bandwidth shares (14, 15): a node that runs c of the cluster's n
// activities of the kind gets c × 100 / n percent of the limit, clamped to
// 1..100 (n of 0 counts as 1), its limits read again first: the program's
// actions, which count its own archiving activities (type 135) or the
// group's replication senders (type 147).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CClusterManager;

namespace clusterevent {
enum : int {
    kSnmpSettings = 1,
    kMailSettings = 2,
    kNotifySettings = 3,
    kFileSysMonitor = 4,
    kStorageGroup = 5,
    kConfigReloaded = 6,
    kStorageLocked = 7,
    kStorageUnlocked = 8,
    kLinkCacheDropped = 9,
    kRetireStorage = 10,
    kLinkCacheOn = 11,
    kLinkCacheOff = 12,
    kNodeList = 13,
    kArchivingShare = 14,
    kGroupShare = 15,
    kDeltaChainSettings = 16,
    kCriticalStatus = 17,
    kCriticalRefresh = 18,
};
constexpr int kFirstEvent = 1;
constexpr int kLastEvent = 18;
constexpr int kArchivingType = 135;
constexpr int kReplicationSendType = 147;
}  // namespace clusterevent

// What a received event acts on: the node's cluster manager (event 13);
// may be null (that event then changes nothing).
struct SClusterEventTarget {
    CClusterManager* pCluster = nullptr;
};

// The program's action for an event (those the cluster cannot reach: 6, 7,
// 8, 14, 15, 17, 18), or a test's spy in place of any event's own action.  Null
// removes it.  At start-up, before the node links take requests
// (InstallClusterEventActions, qvsystem/app/clustereventactions.h, through
// InstallServerHooks); tests at any time.  Without one such an event does
// nothing here.
using ClusterEventAction = std::function<void(const std::string& sText)>;
void RegisterClusterEventAction(int nEvent, ClusterEventAction action);

// Told of every event a node link brought, once it has been applied
// (bApplied: ApplyClusterEvent's answer).  Null removes it.  At start-up,
// before the node links take requests (only the end-to-end tests' hook,
// qvsystem/app/testeventlog.h, sets one); called on the request workers,
// several at once, with no lock of this file held.
using ClusterEventObserver = std::function<void(int64_t nEvent, const std::string& sText, bool bApplied)>;
void SetClusterEventObserver(ClusterEventObserver observer);

// Applies one received event: the registered action when there is one,
// else the event's own; true when something was done (false for a number
// outside 1..18 and for an event without an action).  Any thread; several
// at once.
bool ApplyClusterEvent(int64_t nEvent, const std::string& sText, const SClusterEventTarget& target);

// The texts of events 14 and 15 read as the receivers read them: leading
// decimal digits (a text without any reads 0); event 15's group before its
// first line feed, the count after it.
int64_t ParseEventNumber(const std::string& sText);
void ParseGroupShareText(const std::string& sText, int64_t& nGroupId, int64_t& nCount);

// The workers' handler of ClusterBroadCast: applies the event of a request
// that came over a cluster link (the dispatcher's node service gives the
// target) and never answers (0x200).
class CApiServer;
class Api_Server_Manager;
class Abstract_Api_Structure;
int NodeClusterBroadcast(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
