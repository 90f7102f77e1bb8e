// The notice of a lost node link: a mail to the administrators
// (notification type 8) and the trap of event bit 0x4000.  The director
// sends it for every leaf whose link closes; a leaf for the loss of its
// director's link.
#pragma once

#include <cstdint>
#include <string>

class CClusterManager;

struct SLinkLossNotice {
    std::string sBody;     // "QVERR_N1_LEAF_CONN_LOST_FD" (director), "..._FL" (leaf)
    std::string sSubject;  // "QVERR_N1_LEAF_CONN_LOST_SUBJ"
};

// The notice's texts: the machine's host name, this node's host in the node
// list and its id, the lost node's id and host (a node outside the list has
// the text of "STATUS_UNKNOWN" as host; hosts are cut to 127 bytes).
SLinkLossNotice MakeLinkLossNotice(bool bDirector, const std::string& sMachine, const std::string& sOwnHost,
                                   int nOwnId, int64_t nLostId, const std::string& sLostHost);

// Event bit of the trap.
constexpr int64_t kSnmpEventNodeLinkLost = 0x4000;

// Sends the notice for node nLostId as this node (director or leaf) of the
// cluster sees it: the mail (CQvNotifyManager::SendNotification, type 8)
// and the trap (CQvSnmpManager::SendTrap).  Any thread; holds no lock of
// the manager while it sends.
void AnnounceNodeLinkLost(const CClusterManager& cluster, bool bDirector, int64_t nLostId);
