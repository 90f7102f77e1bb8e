// The status words a leaf node reports to its director every two seconds
// (the director keeps them with the leaf's link for the operators' cluster
// view): bytes per second sent and received, the activity count, then the
// private library thread's start time and figures, which this node does
// not keep yet (zero).
#pragma once

#include <cstdint>

#include "qvsystem/director/directorrecords.h"

LeafStatusReport MakeLeafStatusReport(uint64_t nSentRate, uint64_t nReceivedRate, int64_t nActivities);
// On a joined leaf: the report of this node now, through the remote
// director; nothing on any other node.
void SendLeafStatus(int64_t nActivities);
