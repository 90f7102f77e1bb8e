// The cluster protocol's messages: what the nodes of a cluster send one
// another over their links, beside the transport's own (KeepAlive,
// MessageStatus).  Rows are added as the cluster's requests are built.
#pragma once

#include <span>

#include "process/apimessagetable.h"

// ActivityManagement (608, version 6: operations 0-5, header records only),
// SysMonitorLog (4640, version 2: operation 2, a leaf's batch of status
// lines) and ExtFSLink (4326, version 1: operation 0, items only, a leaf's
// link-cache entries), and SpecialKeepAlive (4236, version 1: operation 0,
// the link's keep-alive probe), dispatched by CNodeDispatcher
// (cluster/nodedispatcher.h) to the request workers.
std::span<const ApiMessageEntry> NodeMessageRows();
// The transport's rows and the rows above: the factory, classifier and
// dispatch table of every node link.
CApiMessageTable& NodeMessages();
