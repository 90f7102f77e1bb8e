// The status words of this node (the director keeps a leaf's with its link
// for the operators' cluster view): bytes per second sent and received,
// the activity count, the private library thread's start time and nine
// figures of that thread's monitor record.  A leaf reports them to its
// director every two seconds; the director gives its own in the same form.
#pragma once

#include <cstdint>
#include <ctime>

#include "cluster/nodestatuslist.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvsystem/director/directorrecords.h"

// The words in their order; the figures of the monitor record (none: all
// 0) are, in that order, m_nValue1, m_dCounter1, m_nValue3,
// m_dCounter3, m_nValue2, m_dCounter2, m_dCounter4, m_nValue4 and
// m_dCounter5, each decimal cut toward zero.
LeafStatusWords MakeNodeStatusWords(uint64_t nSentRate, uint64_t nReceivedRate, int64_t nActivities,
                                    time_t tStart, const SysMonitorLogList* pMonitor);
LeafStatusReport MakeLeafStatusReport(const LeafStatusWords& words);
// The words of this node now: the transfer rates, nActivities, and the
// application's private library thread (none running: start 0, figures 0).
LeafStatusWords CurrentNodeStatusWords(int64_t nActivities);
// On a joined leaf: CurrentNodeStatusWords to the director, through the
// remote director; nothing on any other node.
void SendLeafStatus(int64_t nActivities);
