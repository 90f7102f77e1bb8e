// The delta-chain configurations (tables deltachain_config and
// deltachain_detail, the deltachain_cfg_id of customer and qvbox, and the
// system default chain length, qv_config -23): DeltaChainConfig (5190
// version 2), DeltaChainDetail (5192), DeltaChainAccount (5194),
// DeltaChainClient (5196) and DeltaChainInfo (5208, the lengths in force).
//
// The bodies follow the operator frame (operframe.h): they answer 0 and
// report in the response's error; the listener is not used.  Rights are the
// dispatcher's (the default length the administrator's, the other changes a
// data operator's, lists and DeltaChainInfo any operator's).  Items are
// applied in order; the first failure ends the loop with its error and the
// items before it stay.  Only the default length is audited (table 18).
//
// Refresh: after the item loop of DeltaChainConfig 1, DeltaChainDetail 0 to
// 2 and the assignments of DeltaChainAccount and DeltaChainClient (failed
// or empty too), g_DeltaChainManager forgets its tables (Invalidate) and,
// on a node of a cluster, cluster event 16 with the operator's name tells
// every other node's manager to do the same.
//
// Database errors: type 0x304.  Another operation code:
// "QVERR_INVALID_OPERATION"; without the header or items an operation needs:
// "QVERR_MISSING_PARAMETER".  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations:
//   0 adds a configuration per item named as the item, its id from director
//     sequence 25 (used up: "QVERR_DELTA_CHAIN_CFG_ID_UNAVAILABLE"; the id
//     is not answered); a name another configuration has:
//     "QVERR_DELTA_CHAIN_CFG_DUPLICATE_NAME" ({0} the name).
//   1 deletes each item's configuration with its detail rows and the
//     customers' and clients' references to it, in one transaction: a
//     failure leaves all four tables as they were.
//   2 renames each item's configuration (its own name passes, another's is
//     the duplicate error).  No refresh.
//   3 sets the default chain length to the header's value: an audited write
//     of qv_config -23 and the director's configuration reload; the current
//     value writes and reloads nothing.
//   4 answers the default length in the header and the configurations by
//     name.
int OperOnDeltaChainConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// The header names the configuration.  Operations: 0 adds each item as a
// detail row (backup type and length, stored as sent; the database gives the
// id; a second row of a backup type is the database's error), 1 deletes, 2
// sets the length of, each item's detail row; 3 lists the configuration's
// rows.
int OperOnDeltaChainDetail(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// The header names the configuration (0: none).  Operations: 0 gives it to
// each item's account (m_lAccountID); 1 lists the customers that have it,
// 2 those that do not, by company name.
int OperOnDeltaChainAccount(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                            Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

// As DeltaChainAccount for clients (each item's m_lBoxID); the lists by
// company name and client number.
int OperOnDeltaChainClient(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0: the lengths in force for the header's account, client and
// backup set (g_DeltaChainManager.GetDeltaChainInfo): with a set id below 1
// one item per backup type the manager knows, else one for the set's type.
int OperOnDeltaChainInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
