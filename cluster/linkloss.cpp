/*
 * Builds and sends the notice that a node link was lost. AnnounceNodeLinkLost gathers the machine
 * name, this node's id and the node list, turns ids into host texts, and passes them to
 * MakeLinkLossNotice, which only composes the localized texts. The mail goes out first, then the
 * trap, which carries none of those texts.
 */
#include "cluster/linkloss.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "cluster/clustermanager.h"
#include "qvlocale/localizedstring.h"
#include "system/notify/notifymanager.h"
#include "system/notify/snmpmanager.h"

namespace {

constexpr size_t kHostTextLimit = 127;

std::string HostText(const std::vector<std::string>& hosts, int64_t nNodeId)
{
    // Ids are 1-based: in a list of three hosts, id 3 reads index 2, while 0 and 4 give the
    // unknown text. Testing for less than 1 first keeps a negative id from becoming a huge
    // unsigned value in the cast.
    if (nNodeId < 1 || static_cast<size_t>(nNodeId) > hosts.size())
        return CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    return hosts[static_cast<size_t>(nNodeId) - 1].substr(0, kHostTextLimit);
}

} // namespace

SLinkLossNotice MakeLinkLossNotice(bool bDirector, const std::string& sMachine, const std::string& sOwnHost,
                                   int nOwnId, int64_t nLostId, const std::string& sLostHost)
{
    SLinkLossNotice notice;
    // The two texts take their values in different orders, so each argument list has to stay in
    // step with its own localized string. The director's names the lost node by id and host; the
    // leaf's gives the lost host and this node's own id, and leaves nLostId unused.
    if (bDirector)
        notice.sBody = CTranslatedLocalizedString("QVERR_N1_LEAF_CONN_LOST_FD", CFormattableData(sMachine),
                                                  CFormattableData(sOwnHost), CFormattableData(nLostId),
                                                  CFormattableData(sLostHost))
                           .m_sText;
    else
        notice.sBody = CTranslatedLocalizedString("QVERR_N1_LEAF_CONN_LOST_FL", CFormattableData(sLostHost),
                                                  CFormattableData(int32_t{nOwnId}), CFormattableData(sMachine),
                                                  CFormattableData(sOwnHost))
                           .m_sText;
    notice.sSubject = CTranslatedLocalizedString("QVERR_N1_LEAF_CONN_LOST_SUBJ", CFormattableData(sMachine),
                                                 CFormattableData(sOwnHost))
                          .m_sText;
    return notice;
}

void AnnounceNodeLinkLost(const CClusterManager& cluster, bool bDirector, int64_t nLostId)
{
    char szHost[HOST_NAME_MAX + 1] = {};
    // The length passed is one less than the buffer, so the last byte stays zero even if a long
    // name is cut without a terminator. On failure the machine name is empty and the notice is
    // still sent.
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        szHost[0] = '\0';
    const int nOwnId = cluster.GetClusterID();
    // One copy of the list serves both lookups, so the own and the lost host come from the same
    // state of it.
    const std::vector<std::string> hosts = cluster.GetNodeList();
    const SLinkLossNotice notice =
        MakeLinkLossNotice(bDirector, std::string(szHost).substr(0, kHostTextLimit), HostText(hosts, nOwnId), nOwnId,
                           nLostId, HostText(hosts, nLostId));
    g_NotifyManager.SendNotification(CQvNotifyManager::kTypeNodeLost, notice.sBody, notice.sSubject, 0);
    g_SnmpManager.SendTrap(kSnmpEventNodeLinkLost, 0);
}
