// The operator's VUVRestore (5234 v4): the standby-VM restore of a backup
// set of virtual machines (set types 24 and 32: Hyper-V; 29: VMware).
//
//   0  list the set's restorable generations, always answered by the
//      receiving server: a VMware set's (its vuv_vbs row made first when it
//      has none, flags 0) every stored generation (loose
//      files above 0, then each machine directory's file store) as (dir id
//      in the list's first field, file id, generation); a Hyper-V set's
//      stored backup documents the same way (CHyperVBackupSet::
//      ListBackupDocuments; a database error reading its standby
//      configuration is the answer's error); another set type nothing,
//      without an error
//   1  start the restore (StartVUVActivity, vuv/vuvstart.h) on
//      the node m_nNodeId names; for a standby-VM set the set's vuv_vbs row
//      (for a VMware set made first when it has none) must have the value
//      2 in flags ("ERR_VUV_VBS_CONFIG"), checked on the
//      receiving server before any routing; another set type answers
//      without an error
//   other: "QVERR_INVALID_OPERATION"
//
// The set must belong to the request's account (CheckVUVSetAccount,
// opervuvsets.h): "QVERR_BACKUPSET_NOT_IN_DB" otherwise, nothing done.
#pragma once

#include <cstdint>

#include "ombrixapi/records/noderequestrecords.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

// Whether the set type is one of the standby-VM sets (24, 29, 32).
bool IsStandbyVMSetType(int64_t nType);

// What runs before routing: for operation 1 the account check, the set's
// type and for a standby-VM set the vuv_vbs check.  False with the error when the
// request ends here.  Otherwise bElsewhere tells whether m_nNodeId must run
// it (operation 1 on a clustered node, nOwnNode above 0, whose m_nNodeId is
// not nOwnNode; the route refuses an id outside the cluster); never for
// operation 0.
bool PrepareVUVRestore(const VUVRestore_Request_Msg& request, int nOperation, int64_t nOwnNode, bool& bElsewhere,
                       CApiError& error);

// Runs the operation here (after PrepareVUVRestore): operation 0 lists
// (no items for another set type), operation 1 calls StartVUVActivity.
// Always 0.
int RunVUVRestore(VUVRestore_Request_Msg& request, VUVRestore_Response_Msg& response, int nOperation);

// The handler of the operator table and of the cluster workers:
// PrepareVUVRestore, the node route for a start another node must run (an
// id of 0 or less is no node) or a request that came over a node link, then
// RunVUVRestore.  Always 0.
int OperOnVUVRestore(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
