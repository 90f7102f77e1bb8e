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
// ("RODOZIRIZ_DIR_NOT_FOUND_ERR" with the path); both are checked before
// the operation code.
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

// One item per entry of the folder whose name is a decimal number of 1 or
// more, in listing order: the set folder's number, the name of its
// directory description (CDirDesc::LoadFromEncStream, no key) and the key
// kind of its "reg.qv" (0 for a file without the registration magic).  A
// set folder that is missing or resolves outside the import roots, a
// missing or unreadable registration, a registration of another version
// ("QVERR_VERSION_MISMATCH") or a description that cannot be read stops
// the listing with that error; items listed before stay.
bool ListInitialImportSets(const std::string& sPath, ApiItems<StartInitImportList>& items, CApiError& error);

// Writes the "reg.qv" of each row's set folder under the folder for the
// client: its number and 16-byte cookie (qvbox; empty and zero without a
// row) and the row's key: kind 1 the client's cookie, kind 2 the stored
// secret of m_sKey decoded (CEncryptedValue, "aes-256-cbc$"), any other
// kind none.  Every row is checked before the first file is written: a set
// number below 1 ("QVERR_INIT_IMPORT_SET_NUMBER_INVALID"), a set folder
// missing or outside the import roots ("RODOZIRIZ_DIR_NOT_FOUND_ERR",
// "QVERR_PATH_OUTSIDE_ROOTS"), a kind-2 key that does not decode (the
// decoder's error), decodes to nothing ("QVERR_MISSING_PARAMETER") or to
// more than 32 bytes ("QVERR_INVALID_DATA_LEN") refuse the request with
// nothing written.  A failed write stops at that set (files written before
// stay; each file is replaced whole).  Decoded keys and the cookie are
// wiped and never reach an error text.  No rows: true.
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
