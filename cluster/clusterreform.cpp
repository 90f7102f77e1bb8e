/*
 * Takes one snapshot of the host name, cluster id and node list, builds a translated mail body and
 * subject from it, then sends the mail, the trap and the service-level event in that order.
 */
#include "cluster/clusterreform.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "cluster/clustereventlog.h"
#include "cluster/clustermanager.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/slaevent.h"
#include "system/notify/notifymanager.h"
#include "system/notify/snmpmanager.h"

SClusterReformNotice MakeClusterReformNotice(const std::string& sHostName, const std::string& sNodeName,
                                             int nClusterID, size_t nLinks, size_t nNodes)
{
    SClusterReformNotice notice;
    // The braces make the compiler refuse a narrowing id; the unsigned counts need an explicit
    // cast to the signed type.
    notice.sBody = CTranslatedLocalizedString("QVERR_N1_REFORM", CFormattableData(sHostName),
                                              CFormattableData(sNodeName), CFormattableData(int32_t{nClusterID}),
                                              CFormattableData(static_cast<int64_t>(nLinks)),
                                              CFormattableData(static_cast<int64_t>(nNodes)))
                       .m_sText;
    notice.sSubject =
        CTranslatedLocalizedString("QVERR_N1_REFORM_SUBJ", CFormattableData(sHostName), CFormattableData(sNodeName))
            .m_sText;
    return notice;
}

void AnnounceClusterReformed(size_t nLinks)
{
    char szHost[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed buffer is never offered, so even a cut-off name stays
    // terminated; a failed call leaves an empty name.
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        szHost[0] = '\0';
    const int nClusterID = g_ClusterManager.GetClusterID();
    const std::vector<std::string> hosts = g_ClusterManager.GetNodeList();
    // Ids count from 1: with three hosts, id 3 takes hosts[2], while 0 or 4 takes the unknown text
    // instead of indexing outside the list.
    const std::string sNodeName = nClusterID >= 1 && static_cast<size_t>(nClusterID) <= hosts.size()
                                      ? hosts[static_cast<size_t>(nClusterID) - 1]
                                      : CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    const SClusterReformNotice notice = MakeClusterReformNotice(szHost, sNodeName, nClusterID, nLinks, hosts.size());
    g_NotifyManager.SendNotification(CQvNotifyManager::kTypeClusterFormed, notice.sBody, notice.sSubject, 0);
    g_SnmpManager.SendTrap(kSnmpEventClusterReformed, 0);
    LogClusterSLAEvent(slaevent::kStartedAsDirector, 0);
}
