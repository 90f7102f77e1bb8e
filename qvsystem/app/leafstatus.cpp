// This node's status words, and a leaf's report of them to its director.
#include "qvsystem/app/leafstatus.h"

#include <memory>

#include "api/socketsender.h"
#include "cluster/clustermanager.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/director.h"

namespace {

// A decimal figure as a word: cut toward zero.
int64_t Whole(double dValue)
{
    // The fraction is dropped, not rounded: 2.9 gives 2 and -2.9 gives -2. The value must fit an
    // int64_t, as the conversion is undefined outside that range.
    return static_cast<int64_t>(dValue);
}

}  // namespace

LeafStatusWords MakeNodeStatusWords(uint64_t nSentRate, uint64_t nReceivedRate, int64_t nActivities,
                                    time_t tStart, const SysMonitorLogList* pMonitor)
{
    // Starts every word at 0, which is what words 4 to 12 keep when there is no monitor record.
    LeafStatusWords words{};
    words[0] = static_cast<int64_t>(nSentRate);
    words[1] = static_cast<int64_t>(nReceivedRate);
    words[2] = nActivities;
    words[3] = static_cast<int64_t>(tStart);
    if (pMonitor != nullptr) {
        const SysMonitorLogList& m = *pMonitor;
        words[4] = m.m_nValue1;
        words[5] = Whole(m.m_dCounter1);
        words[6] = m.m_nValue3;
        words[7] = Whole(m.m_dCounter3);
        // The words have no names, only positions, so this order must stay: m_nValue2 comes after
        // m_nValue3.
        words[8] = m.m_nValue2;
        words[9] = Whole(m.m_dCounter2);
        words[10] = Whole(m.m_dCounter4);
        words[11] = m.m_nValue4;
        words[12] = Whole(m.m_dCounter5);
    }
    return words;
}

LeafStatusReport MakeLeafStatusReport(const LeafStatusWords& words)
{
    LeafStatusReport report;
    // The bound is the length of words, so aWords must have at least as many elements.
    for (size_t i = 0; i < words.size(); ++i)
        report.aWords[i] = words[i];
    return report;
}

LeafStatusWords CurrentNodeStatusWords(int64_t nActivities)
{
    uint64_t nSent = 0;
    uint64_t nReceived = 0;
    SocketSender::GetTransferRates(nSent, nReceived);
    time_t tStart = 0;
    SysMonitorLogList monitor;
    const bool bLibrary = g_Application.GetLibraryThreadStatus(tStart, monitor);
    // Without a library thread a null pointer is passed, so nothing left in monitor can reach the
    // words.
    return MakeNodeStatusWords(nSent, nReceived, nActivities, tStart, bLibrary ? &monitor : nullptr);
}

void SendLeafStatus(int64_t nActivities)
{
    // Tested first, so other nodes do not even gather the figures.
    if (!g_ClusterManager.IsJoinedLeaf())
        return;
    GetQvDirector().updateLeafStatus(g_ClusterManager.GetClusterID(),
                                     MakeLeafStatusReport(CurrentNodeStatusWords(nActivities)));
}
