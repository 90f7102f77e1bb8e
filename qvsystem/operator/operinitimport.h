// The operator's StartInitImport (4398 v4): seeded initial backups in a
// folder of a node, listed, registered for a client and imported.
//
//   0  list the sets (numeric entries of m_sPath) and, when every listed set
//      has key kind 0, suggest the storage location the folder can be
//      renamed into
//   1  register the items' sets for client m_nBoxId, then start the import
//      (CInitialManager) with the request's limits
//   2  register them only
//   other: "QVERR_INVALID_OPERATION"
//
// m_sPath must lie inside a configured import root (noderoots.h; no "..",
// no link leading out), checked before anything is read, and must exist
// ("RODOZIRIZ_DIR_NOT_FOUND_ERR" with the path).
//
// A request whose m_nNodeId names another node of the cluster runs there
// (StartInitImportNode); 0 or less always runs on the receiving server.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/records/noderequestrecords.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CActivityManager;
class CApiError;
class CApiServer;

// The node that must run the request: m_nNodeId when this node is
// clustered (nOwnNode above 0) and it is above 0 and another node; else 0.
int64_t StartInitImportNode(const StartInitImport_Request_Msg& request, int64_t nOwnNode);

// The first storage location of the group (of no group for an id below 1),
// in the database's order, into whose path the folder can be renamed
// (platformfs::CanRename); 0 when none; -1 with the database error.
int64_t FindRenameTargetLocation(int64_t nGroupId, const std::string& sPath, CApiError& error);

// One item per entry of the folder whose name is a decimal number, in
// listing order.  Reading a seeded set's registration and description is
// not part of this server yet: the first such entry stops the listing with
// "QVERR_INITIAL_IMPORT_UNAVAILABLE" and its number.  False with the error.
bool ListInitialImportSets(const std::string& sPath, ApiItems<StartInitImportList>& items, CApiError& error);

// Rewrites the registration of each row's set under the folder for the
// client.  Not part of this server yet: the first row fails with
// "QVERR_INITIAL_IMPORT_UNAVAILABLE" and its set number; no rows: true.
bool RegisterImportSets(const std::string& sPath, int64_t nClientId, const ApiItems<StartInitImportList>& rows,
                        CApiError& error);

// Runs the operation here; the outcome is in the response's error.
// Always 0.
int RunStartInitImport(CActivityManager& activities, StartInitImport_Request_Msg& request,
                       StartInitImport_Response_Msg& response, int nOperation);

// The handler of the operator table and of the cluster workers: the node
// route (m_nNodeId, 0 or less: the receiving server), then
// RunStartInitImport with the caller's activities.  Always 0.
int OperOnStartInitImport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
