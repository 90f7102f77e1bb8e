// The director's notice that the cluster has formed again around it: a mail
// to the administrators (notification type 9), the trap of event 0x8000 and
// the service-level event 114.
#pragma once

#include <cstddef>
#include <string>

struct SClusterReformNotice {
    std::string sBody;     // "QVERR_N1_REFORM"
    std::string sSubject;  // "QVERR_N1_REFORM_SUBJ"
};

// The notice's texts: the host's name, this node's name (its host in the
// node list), the cluster id, the number of node links and of configured
// nodes.
SClusterReformNotice MakeClusterReformNotice(const std::string& sHostName, const std::string& sNodeName,
                                             int nClusterID, size_t nLinks, size_t nNodes);

// Sends the notice of this node, the director, with nLinks node links: the
// machine's host name, this node's name from the node list (the text of
// "STATUS_UNKNOWN" when its id is outside the list) and the configured
// node count; the mail (CQvNotifyManager::SendNotification, type 9), the
// trap (CQvSnmpManager::SendTrap, 0x8000) and the service-level event 114,
// which is written without waiting for the database (LogClusterSLAEvent).
// The director's run, once its threads have started.
void AnnounceClusterReformed(size_t nLinks);
