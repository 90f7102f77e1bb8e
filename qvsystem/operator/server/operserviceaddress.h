// The operator's ServiceAddress request (4200, version 1): under which
// address each server of the installation is reached from outside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ombrixapi/operator/serverfactsmessages.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The answer's rows.  A server that is no cluster node (nOwnNodeId below 1):
// one row (nOwnNodeId, sOwnAddress).  A node: the ids of linked (in their
// order, without nOwnNodeId) and then nOwnNodeId, each once, as a row (id, address) when
// addresses holds the id; an id without an address gives no row.  Pure.
std::vector<ServiceAddressList> ServiceAddressRows(int64_t nOwnNodeId, const std::string& sOwnAddress,
                                                   const std::vector<int64_t>& linked,
                                                   const std::map<int64_t, std::string>& addresses);

// Always 0.  Operation 0: ServiceAddressRows over this server's cluster id,
// the configured external address (CQvConfig::GetExternalAddress: "External
// IP Addr", else the host's addresses), the nodes whose link is connected
// now (CClusterManager::GetConnectedNodeIds, ascending) and the addresses
// the nodes reported to this node's director (CLocalQvDirector::
// GetExternalAddresses).  A join that cannot tell its links lists only this
// node.  Another operation: "QVERR_INVALID_OPERATION" (0x301), no rows.
// Rights are the dispatcher's (any operator); needs neither listener nor
// dispatcher.  Takes the director's and the cluster manager's locks only
// inside those calls.  Any thread.
int OperOnServiceAddress(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
